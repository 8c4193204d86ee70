// The main screen: start sequence, server card, news, progress line and the main button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, info, ONLINE, OFFLINE, prepared } from './support/harness.mjs';

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const INSTALL_LINE = 'Нажми «Установить»: скачаю Prism, Java и GTNH (около 1 ГБ).';
const NO_ADDRESS = 'адрес сервера появится после проверки';

test('an installed game starts with get_info, then server_status and refresh_list, and reads get_info again after a new list', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: true } },
  });
  await view.waitForCalls('get_info', 2);
  assert.deepEqual(await view.names(), ['get_info', 'server_status', 'refresh_list', 'get_info']);
  for (const call of await view.calls()) assert.equal(call.args, undefined, call.name);
  await view.waitForText('#play-text', 'ИГРАТЬ');
  await view.waitForText('#p-text', 'Готов к запуску');
  assert.equal(await view.page.locator('#open-addons').isVisible(), true);
  await view.finish();
});

test('a list refresh that stored nothing reads no further get_info', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
  assert.deepEqual(await view.names(), ['get_info', 'server_status', 'refresh_list']);
  await view.finish();
});

test('a fresh machine: install label, install line, no add-on button, disabled folders, no server address', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info({ installed: false }) }, server_status: { error: 'no manifest' } },
  });
  await view.waitForText('#srv-state', NO_ADDRESS);
  assert.deepEqual(await view.names(), ['get_info', 'server_status'], 'no refresh_list before the installation');
  assert.equal(await view.text('#play-text'), 'УСТАНОВИТЬ');
  assert.equal(await view.text('#p-text'), INSTALL_LINE);
  assert.equal(await view.page.locator('#p-fill').getAttribute('style'), 'width: 0%;');
  assert.equal(await view.page.locator('#open-addons').isHidden(), true);
  for (const selector of ['[data-folder="game"]', '[data-folder="screenshots"]', '[data-folder="logs"]', '#prism']) {
    assert.equal(await view.page.locator(selector).isDisabled(), true, selector);
  }
  assert.equal(await view.page.locator('#check').isDisabled(), false);
  assert.equal(await view.page.locator('#srv-dot').getAttribute('class'), 'status-dot');
  assert.equal(await view.text('#srv-count'), '–');
  await view.finish();
});

test('a failed get_info at start stops the sequence, and the 30-second timer still asks for the server', async () => {
  const view = await harness.open({ answers: { get_info: { error: 'broken' }, server_status: { value: ONLINE } } });
  await view.waitForCalls('get_info');
  await view.page.clock.runFor(29000);
  assert.deepEqual(await view.names(), ['get_info']);
  await view.page.clock.runFor(1000);
  await view.waitForText('#srv-state', 'онлайн · GTNH 2.7.2');
  assert.deepEqual(await view.names(), ['get_info', 'server_status']);
  assert.equal(await view.text('#play-text'), 'ИГРАТЬ', 'the markup stays');
  await view.finish();
});

test('the server card from an online answer, then an offline one, then a failure', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, refresh_list: { value: false },
      server_status: [{ value: ONLINE }, { value: OFFLINE }, { error: 'no manifest' }] },
  });
  await view.waitForText('#srv-state', 'онлайн · GTNH 2.7.2');
  assert.equal(await view.page.locator('#srv-dot').getAttribute('class'), 'status-dot on');
  assert.equal(await view.text('#srv-ping'), '42 мс');
  assert.equal(await view.text('#srv-count'), '3/20');
  assert.deepEqual(await view.page.locator('#srv-names > span').allTextContents(), ['Alex', 'Steve', 'Kai']);

  await view.page.clock.runFor(30000);
  await view.waitForText('#srv-state', 'не отвечает');
  assert.equal(await view.page.locator('#srv-dot').getAttribute('class'), 'status-dot off');
  assert.equal(await view.text('#srv-ping'), '');
  assert.equal(await view.text('#srv-count'), '–');
  assert.equal(await view.page.locator('#srv-names > span').count(), 0);

  await view.script('server_status', [{ value: ONLINE }]);
  await view.page.clock.runFor(30000);
  await view.waitForText('#srv-state', 'онлайн · GTNH 2.7.2');
  await view.script('server_status', [{ error: 'no manifest' }]);
  await view.page.clock.runFor(30000);
  await view.waitForText('#srv-state', NO_ADDRESS);
  assert.equal(await view.page.locator('#srv-dot').getAttribute('class'), 'status-dot on', 'a failure keeps the dot');
  assert.equal(await view.text('#srv-count'), '3/20');
  assert.equal(await view.text('#srv-ping'), '42 мс');
  assert.equal(await view.page.locator('#srv-names > span').count(), 3);
  assert.equal((await view.callsOf('server_status')).length, 4);
  await view.finish();
});

test('an online server without a version reads GTNH; player names are plain text', async () => {
  const hostile = '<img src=x onerror="window.hacked=1">';
  const view = await harness.open({
    answers: { get_info: { value: info({ installed: false }) },
      server_status: { value: { ...ONLINE, version: '', names: [hostile] } } },
  });
  await view.waitForText('#srv-state', 'онлайн · GTNH');
  assert.deepEqual(await view.page.locator('#srv-names > span').allTextContents(), [hostile]);
  assert.equal(await view.page.locator('#server img').count(), 0);
  await view.finish();
});

test('the server is asked every 30 seconds from load, whatever else runs', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, refresh_list: { value: false }, server_status: { value: ONLINE } },
  });
  await view.waitForCalls('refresh_list');
  assert.equal((await view.callsOf('server_status')).length, 1);
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  await view.page.clock.runFor(29999);
  assert.equal((await view.callsOf('server_status')).length, 1);
  await view.page.clock.runFor(1);
  await view.waitForCalls('server_status', 2);
  await view.page.clock.runFor(30000);
  await view.waitForCalls('server_status', 3);
  assert.equal((await view.callsOf('prepare')).length, 1, 'the check still waits');
  await view.finish();
});

test('news entries in order as plain text with their line breaks; an empty list says so', async () => {
  const hostile = '<img src=x onerror="window.hacked=1">';
  const news = [
    { date: '2026-02-01', title: hostile, text: 'line one\nline two' },
    { date: '', title: 'Second', text: '' },
    { date: hostile, title: 'Third', text: hostile },
  ];
  const view = await harness.open({
    answers: { get_info: [{ value: info({ news }) }, { value: info({ news: [] }) }], server_status: { value: ONLINE },
      refresh_list: { value: false } },
  });
  await view.waitForText('#news-list .news-item .title', hostile);
  const items = await view.page.locator('#news-list > .news-item').evaluateAll((nodes) =>
    nodes.map((node) => Array.from(node.children).map((child) => [child.className, child.textContent])));
  assert.deepEqual(items, [
    [['date', '2026-02-01'], ['title', hostile], ['text', 'line one\nline two']],
    [['date', ''], ['title', 'Second'], ['text', '']],
    [['date', hostile], ['title', 'Third'], ['text', hostile]],
  ]);
  assert.equal(await view.page.evaluate(() => window.hacked), undefined);
  assert.equal(await view.page.locator('#news-list img').count(), 0);
  const textBox = await view.page.locator('#news-list .news-item .text').first().boundingBox();
  assert.ok(textBox.height > 30, 'two lines shown');
  assert.equal(await view.text('#about'), 'TOLVEK 0.1.0 · /home/player/.local/share/TOLVEK-Game');

  await view.page.locator('#check').evaluate((button) => button.click());
  await view.resolve('prepare', prepared());
  await view.waitForText('#news-list', 'Новостей пока нет.');
  assert.equal(await view.page.locator('#news-list > .muted').count(), 1);
  await view.finish();
});

test('the first press installs and stops; the second checks and plays', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info({ installed: false }) }, server_status: { value: OFFLINE } },
  });
  await view.waitForText('#play-text', 'УСТАНОВИТЬ');
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  await view.waitForText('#p-text', 'Проверяю…');
  assert.equal(await view.page.locator('#play').isDisabled(), true);
  assert.equal(await view.page.locator('#p-fill').getAttribute('class'), 'fill busy');

  await view.script('get_info', [{ value: info() }]);
  await view.resolve('prepare', prepared({ installed: ['Prism 9.2', 'Java 21.0.5', 'GTNH 2.7.2'], updated_files: 12 }));
  await view.waitForText('#p-text', 'Готово: установлено: Prism 9.2, Java 21.0.5, GTNH 2.7.2, обновлено файлов: 12');
  assert.equal(await view.text('#play-text'), 'ИГРАТЬ');
  assert.equal(await view.page.locator('#play').isDisabled(), false);
  assert.equal(await view.page.locator('#p-fill').getAttribute('style'), 'width: 100%;');
  await view.waitForCalls('server_status', 2);
  assert.deepEqual(await view.names(), ['get_info', 'server_status', 'prepare', 'get_info', 'server_status'],
    'no play after the first installation');
  assert.equal(await view.page.locator('#open-addons').isVisible(), true);

  await view.page.locator('#play').click();
  await view.waitForCalls('prepare', 2);
  await view.resolve('prepare', prepared());
  await view.waitForCalls('play');
  await view.waitForText('#p-text', 'Запускаю игру через Prism… При первом запуске он попросит войти в Microsoft.');
  await view.finish();
});

test('a press before the first get_info answered is a first installation', async () => {
  const view = await harness.open({ answers: { server_status: { value: ONLINE } } });
  await view.waitForCalls('get_info');
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  await view.script('get_info', [{ value: info() }]);
  await view.resolve('get_info', info());
  await view.resolve('prepare', prepared());
  await view.waitForText('#p-text', 'Всё актуально');
  await view.waitForCalls('get_info', 2);
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});

test('a failed check on an installed game plays without the check until a check succeeds', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false },
      prepare: { error: 'Дождись конца текущей загрузки.' }, play: { value: null } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#play').click();
  await view.waitForText('#play-text', 'БЕЗ ОБНОВЛЕНИЯ');
  assert.equal(await view.text('#p-text'), 'Ошибка: Дождись конца текущей загрузки.');
  assert.equal(await view.page.locator('#p-fill').getAttribute('style'), 'width: 0%;');
  assert.equal((await view.callsOf('play')).length, 0);

  await view.page.locator('#play').click();
  await view.waitForCalls('play');
  assert.equal((await view.callsOf('prepare')).length, 1, 'played without a check');
  await view.page.locator('#play').click();
  await view.waitForCalls('play', 2);
  assert.equal((await view.callsOf('prepare')).length, 1, 'still without a check');

  // The settings button still checks; its success clears the state.
  await view.script('prepare', [{ value: prepared() }]);
  await view.page.locator('#open-settings').click();
  await view.page.locator('#check').click();
  await view.waitForText('#p-text', 'Всё актуально');
  assert.equal(await view.page.locator('#settings').isHidden(), true);
  assert.equal(await view.text('#play-text'), 'ИГРАТЬ');
  assert.equal((await view.callsOf('play')).length, 2, 'the check never plays');
  await view.page.locator('#play').click();
  await view.waitForCalls('play', 3);
  assert.equal((await view.callsOf('prepare')).length, 3, 'checked before playing');
  await view.finish();
});

test('a failed first installation keeps the install label and the next press installs again', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info({ installed: false }) }, server_status: { value: OFFLINE },
      prepare: { error: 'Не удалось получить список файлов: нет связи, проверь интернет' } },
  });
  await view.waitForText('#play-text', 'УСТАНОВИТЬ');
  await view.page.locator('#play').click();
  await view.waitForText('#p-text', 'Ошибка: Не удалось получить список файлов: нет связи, проверь интернет');
  assert.equal(await view.text('#play-text'), 'УСТАНОВИТЬ');
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare', 2);
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});

test('the result line of a check', async () => {
  const cases = [
    [prepared({ updated_files: 3 }), 'Готово: обновлено файлов: 3'],
    [prepared({ removed_files: 2 }), 'Готово: удалено старых: 2'],
    [prepared({ installed: ['GTNH 2.7.3'], updated_files: 1, removed_files: 4 }),
      'Готово: установлено: GTNH 2.7.3, обновлено файлов: 1, удалено старых: 4'],
    [prepared(), 'Всё актуально'],
    [prepared({ updated_files: 3, notice: 'Вышла GTNH 2.8.0, у тебя 2.7.2. Сборка обновляется отдельно, спроси владельца сервера.' }),
      'Вышла GTNH 2.8.0, у тебя 2.7.2. Сборка обновляется отдельно, спроси владельца сервера.'],
  ];
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  for (const [index, [result, line]] of cases.entries()) {
    await view.page.locator('#check').evaluate((button) => button.click());
    await view.waitForCalls('prepare', index + 1);
    await view.resolve('prepare', result);
    await view.waitForText('#p-text', line);
  }
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});

test('a notice of the last check leads the start line; a failed play shows its text', async () => {
  const offlineNotice = 'Список обновлений недоступен (нет связи, проверь интернет), играем с тем, что есть.';
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false },
      prepare: { value: prepared({ offline: true, notice: offlineNotice }) }, play: { hold: true } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#play').click();
  await view.waitForCalls('play');
  await view.waitForText('#p-text', offlineNotice + ' Игра запускается.');
  assert.equal(await view.page.locator('#play').isDisabled(), false, 'play does not make the page busy');
  await view.reject('play', 'Не удалось запустить Prism: No such file or directory');
  await view.waitForText('#p-text', 'Ошибка: Не удалось запустить Prism: No such file or directory');
  assert.equal(await view.text('#play-text'), 'ИГРАТЬ');
  await view.finish();
});

test('a press while a check runs does nothing', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#check').evaluate((button) => button.click());
  await view.waitForCalls('prepare');
  await view.page.locator('#play').evaluate((button) => { button.disabled = false; button.click(); });
  await view.page.locator('#check').evaluate((button) => button.click());
  await view.resolve('prepare', prepared());
  await view.waitForText('#p-text', 'Всё актуально');
  assert.equal((await view.callsOf('prepare')).length, 1);
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});

test('a failure of the get_info after a check is the check failing', async () => {
  const view = await harness.open({
    answers: { get_info: [{ value: info() }, { error: 'get_info broke' }], server_status: { value: ONLINE },
      refresh_list: { value: false }, prepare: { value: prepared({ updated_files: 1 }) } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#play').click();
  await view.waitForText('#p-text', 'Ошибка: get_info broke');
  assert.equal(await view.text('#play-text'), 'БЕЗ ОБНОВЛЕНИЯ');
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});

test('progress events: download shares in MB, moving bar for no total, a full bar at the end', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  const MiB = 1048576;
  const cases = [
    [{ stage: 'download', text: 'Скачиваю GTNH', done: 50 * MiB, total: 1024 * MiB },
      'Скачиваю GTNH — 50.0 из 1024.0 МБ', 'fill', 'width: 4.9%;'],
    [{ stage: 'download', text: 'Скачиваю GTNH', done: 50 * MiB, total: 2048 * MiB },
      'Скачиваю GTNH — 50.0 из 2048 МБ', 'fill', 'width: 2.4%;'],
    [{ stage: 'download', text: 'Скачиваю Java', done: 3000 * MiB, total: 2048 * MiB },
      'Скачиваю Java — 3000 из 2048 МБ', 'fill', 'width: 100%;'],
    [{ stage: 'base', text: 'Распаковываю GTNH (это пара минут)…', done: 0, total: 0 },
      'Распаковываю GTNH (это пара минут)…', 'fill busy', 'width: 100%;'],
    [{ stage: 'files', text: 'Обновляю mods/a.jar', done: 1, total: 4 }, 'Обновляю mods/a.jar', 'fill', 'width: 25%;'],
    [{ stage: 'download', text: 'Скачиваю Prism Launcher', done: 0, total: 0 }, 'Скачиваю Prism Launcher', 'fill busy', 'width: 25%;'],
    [{ stage: 'done', text: 'Всё готово', done: 1, total: 1 }, 'Всё готово', 'fill', 'width: 100%;'],
  ];
  for (const [payload, line, classes, style] of cases) {
    await view.emit('progress', payload);
    assert.equal(await view.text('#p-text'), line, JSON.stringify(payload));
    assert.equal(await view.page.locator('#p-fill').getAttribute('class'), classes, line);
    assert.equal(await view.page.locator('#p-fill').getAttribute('style'), style, line);
  }
  await view.finish();
});

test('the window buttons ask the current window', async () => {
  const view = await harness.open({ answers: { get_info: { value: info() }, server_status: { value: ONLINE } } });
  await view.page.locator('#min').click();
  await view.page.locator('#close').click();
  assert.deepEqual((await view.names()).filter((name) => name.startsWith('window.')), ['window.minimize', 'window.close']);
  await view.finish();
});

test('pages: the bottom buttons toggle, open one closes the other, Escape and the close buttons close', async () => {
  const view = await harness.open({
    answers: { get_info: { value: info() }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  const shown = async () => [await view.page.locator('#settings').isVisible(), await view.page.locator('#addons').isVisible()];
  assert.deepEqual(await shown(), [false, false]);
  await view.page.locator('#open-settings').click();
  assert.deepEqual(await shown(), [true, false]);
  await view.page.locator('#open-addons').click();
  assert.deepEqual(await shown(), [false, true]);
  await view.page.locator('#open-addons').click();
  assert.deepEqual(await shown(), [false, false]);
  await view.page.locator('#open-settings').click();
  await view.page.keyboard.press('Escape');
  assert.deepEqual(await shown(), [false, false]);
  await view.page.locator('#open-settings').click();
  await view.page.locator('#close-settings').click();
  assert.deepEqual(await shown(), [false, false]);
  await view.page.locator('#open-addons').click();
  await view.page.locator('#close-addons').click();
  assert.deepEqual(await shown(), [false, false]);
  // With a page open the bottom bar stays usable.
  await view.page.locator('#open-settings').click();
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  assert.deepEqual(await shown(), [true, false]);
  await view.finish();
});
