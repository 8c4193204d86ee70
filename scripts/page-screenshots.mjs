// Renders the launcher's page in its main states into PNG files for review, at the window's normal
// size and at its smallest. Usage: node scripts/page-screenshots.mjs [FOLDER]
// (default build/page-screenshots). Needs `npm ci` in tests/page and Debian's chromium.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, info, addon, ONLINE, OFFLINE, prepared, pictureUrl } from '../tests/page/support/harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const folder = path.resolve(process.argv[2] || path.join(root, 'build', 'page-screenshots'));
const SIZES = [{ width: 1040, height: 640 }, { width: 900, height: 560 }];
const MiB = 1048576;

const harness = await new Harness().start();
const base = harness.base;

const news = [
  { date: '2026-02-20', title: 'Сервер обновлён до 2.7.2', text: 'Перезапуск в 21:00 по Москве.\nКарту сохранили, инвентари на месте.' },
  { date: '2026-02-10', title: 'Новые наборы шейдеров', text: 'В дополнениях появились два набора шейдеров и ресурспак с иконками.' },
  { date: '2026-01-28', title: 'Вайп энда', text: 'Энд сброшен, данжи появятся заново.' },
];

const addons = [
  addon({ id: 'complementary', name: 'Complementary Shaders', text: 'Мягкий свет и тени, хорошо идут на средних видеокартах.',
    kind: 'shaderpacks', one_of: true, author: 'EminGT', page: 'https://example.org/complementary', on: true, installed: true,
    icon: pictureUrl(base, '3cf0ff', 64, 64), images: [pictureUrl(base, '3cf0ff'), pictureUrl(base, '8b5cff'), pictureUrl(base, '3dffa8')],
    size: 1.8 * MiB }),
  addon({ id: 'bsl', name: 'BSL Shaders', text: 'Яркие цвета, объёмные облака и отражения в воде.', kind: 'shaderpacks', one_of: true,
    author: 'capttatsu', icon: pictureUrl(base, '8b5cff', 64, 64), images: [pictureUrl(base, '8b5cff')], size: 2.4 * MiB }),
  addon({ id: 'icons', name: 'GTNH Icons', text: 'Перерисованные иконки машин и кабелей.', kind: 'resourcepacks',
    author: 'GTNH Team', icon: pictureUrl(base, 'ffc46b', 64, 64), images: [], size: 14.5 * MiB }),
  addon({ id: 'sounds', name: 'Тихие машины', text: 'Приглушает звуки машин в базе.', kind: 'resourcepacks', group: 'Звуки',
    author: 'server', images: [], size: 80000 }),
];

function installedInfo(changes = {}) {
  return info({ news, addons, ...changes });
}

const states = [
  {
    name: '1-first-start',
    answers: { get_info: { value: info({ installed: false }) }, server_status: { error: 'no manifest' } },
    async act(view) { await view.waitForText('#srv-state', 'адрес сервера появится после проверки'); },
  },
  {
    name: '2-installing',
    answers: { get_info: { value: info({ installed: false }) }, server_status: { error: 'no manifest' } },
    async act(view) {
      await view.waitForCalls('server_status');
      await view.page.locator('#play').click();
      await view.waitForCalls('prepare');
      await view.emit('progress', { stage: 'download', text: 'Скачиваю GTNH', done: 412 * MiB, total: 1024 * MiB });
    },
  },
  {
    name: '3-ready',
    answers: { get_info: { value: installedInfo() }, refresh_list: { value: false },
      // A full sample of names: the tallest server card.
      server_status: { value: { ...ONLINE, players: 14, names: ['Alex', 'Steve', 'Kai', 'Nadezhda_R', 'miner42', 'Oleg',
        'GregTechFan', 'Vasya', 'Lena_Z', 'xXx_Builder', 'Tim', 'Sergey'] } },
      prepare: { value: prepared({ updated_files: 3 }) } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#check').evaluate((button) => button.click());
      await view.waitForText('#p-text', 'Готово: обновлено файлов: 3');
    },
  },
  {
    name: '4-offline-notice',
    answers: { get_info: { value: installedInfo() }, server_status: { value: OFFLINE }, refresh_list: { value: false },
      prepare: { value: prepared({ offline: true,
        notice: 'Список обновлений недоступен (нет связи, проверь интернет), играем с тем, что есть.' }) } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#check').evaluate((button) => button.click());
      await view.waitForText('#srv-state', 'не отвечает');
      await view.waitUntil(() => document.getElementById('p-text').textContent.startsWith('Список'));
    },
  },
  {
    name: '5-settings',
    answers: { get_info: { value: installedInfo({ settings: { memory_mb: 10240, addons: [], join_server: true,
      after_start: 'minimize', window: '1600x900' } }) }, server_status: { value: ONLINE }, refresh_list: { value: false },
    save_settings: { value: { memory_mb: 10240, addons: [], join_server: true, after_start: 'minimize', window: '1600x900' } } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#open-settings').click();
      await view.page.locator('#set-join').click();
      await view.page.locator('#set-join').click();
      await view.waitForCalls('save_settings', 2);
      await view.waitForText('#set-message', 'Сохранено, сработает при следующем запуске игры.');
    },
  },
  {
    name: '6-addon-list',
    answers: { get_info: { value: installedInfo() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#open-addons').click();
      await view.page.locator('[data-pack="icons"] .act').click();
      await view.waitForCalls('set_addon');
      await view.emit('progress', { stage: 'download', text: 'Скачиваю GTNH Icons', done: 9 * MiB, total: 14.5 * MiB });
    },
  },
  {
    name: '7-addon-page',
    answers: { get_info: { value: installedInfo() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#open-addons').click();
      await view.page.locator('#shop-list .pack', { hasText: 'Complementary' }).locator('.pack-text').click();
    },
  },
  {
    name: '8-failed-job',
    answers: { get_info: { value: installedInfo() }, server_status: { value: ONLINE }, refresh_list: { value: false },
      set_addon: { error: 'Не удалось скачать BSL Shaders: сервер не отвечает, попробуй позже' } },
    async act(view) {
      await view.waitForCalls('refresh_list');
      await view.page.locator('#open-addons').click();
      await view.page.locator('[data-pack="bsl"] .act').click();
      await view.waitUntil(() => document.querySelector('[data-pack="bsl"] .pack-error') !== null);
      await view.waitUntil(() => !document.getElementById('play').disabled);
    },
  },
];

fs.mkdirSync(folder, { recursive: true });
try {
  for (const viewport of SIZES) {
    for (const state of states) {
      const view = await harness.open({ answers: state.answers, viewport });
      await state.act(view);
      // Wait for the pictures that are in view, so the review sees them.
      await view.page.waitForFunction(() => Array.from(document.images)
        .filter((image) => image.getBoundingClientRect().width > 0 && image.checkVisibility())
        .every((image) => image.complete), null, { timeout: 10000 }).catch(() => {});
      await view.page.evaluate(() => document.querySelectorAll('.shop-main').forEach((box) => { box.scrollTop = 0; }));
      const file = path.join(folder, `${state.name}-${viewport.width}x${viewport.height}.png`);
      await view.page.screenshot({ path: file, animations: 'disabled' });
      await view.finish();
    }
  }
} finally {
  await harness.stop();
}
console.log(folder);
