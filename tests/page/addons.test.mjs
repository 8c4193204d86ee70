// The add-on catalogue: tabs, groups, cards, an add-on's page, and the queue of set_addon jobs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, info, addon, ONLINE, pictureUrl } from './support/harness.mjs';

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const HOSTILE = '<img src=x onerror="window.hacked=1">';

const catalogue = () => [
  addon({ id: 'sh-a', name: 'Shaders A', kind: 'shaderpacks', one_of: true, on: true, installed: true }),
  addon({ id: 'sh-b', name: 'Shaders B', kind: 'shaderpacks', one_of: true, author: HOSTILE }),
  addon({ id: 'evil', name: HOSTILE, text: HOSTILE, kind: 'resourcepacks', size: 104857 }),
  addon({ id: 'sound', name: 'Sounds', group: 'Звуки', on: true, installed: false, size: 104858 }),
  addon({ id: 'misc', name: 'Misc', kind: '', size: 2147483648 }),
];

async function openAddons(addons, changes = {}) {
  const view = await harness.open({
    answers: { get_info: { value: info({ addons, ...changes }) }, server_status: { value: ONLINE },
      refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#open-addons').click();
  return view;
}

function tabs(view) {
  return view.page.locator('#shop-tabs .tab').evaluateAll((nodes) =>
    nodes.map((node) => [node.firstChild.textContent, node.querySelector('span').textContent, node.classList.contains('on')]));
}

function headings(view) {
  return view.page.locator('#shop-list .shop-title').evaluateAll((nodes) =>
    nodes.map((node) => [node.firstChild.textContent, node.querySelector('span')?.textContent ?? null]));
}

// What each action box in the list shows: [id, error text or null, [[classes, label, tooltip, disabled]...]].
function boxes(view, scope = '#shop-list') {
  return view.page.evaluate((s) => Array.from(document.querySelectorAll(`${s} .pack-actions`)).map((box) => [
    box.dataset.pack,
    box.querySelector('.pack-error')?.textContent ?? null,
    Array.from(box.children).filter((child) => !child.classList.contains('pack-error')).map((child) =>
      [child.className, child.textContent, child.title || '', child.disabled === true]),
  ]), scope);
}

function box(view, id, scope = '#shop-list') {
  return boxes(view, scope).then((all) => all.find(([boxId]) => boxId === id));
}

test('tabs, group headings and cards, with manifest texts as plain text', async () => {
  const view = await openAddons(catalogue());
  assert.deepEqual(await tabs(view), [
    ['Все', '5', true], ['Установленные', '1', false], ['Шейдеры', '2', false], ['Ресурспаки', '1', false],
    ['Звуки', '1', false], ['Другое', '1', false],
  ]);
  assert.deepEqual(await headings(view), [
    ['Шейдеры', 'работает что-то одно, новый набор заменит прежний'], ['Ресурспаки', null], ['Звуки', null], ['Другое', null],
  ]);
  const cards = await view.page.locator('#shop-list .pack').evaluateAll((nodes) => nodes.map((node) => [
    node.querySelector('.pack-name').textContent, node.querySelector('.pack-who .muted').textContent,
    node.querySelector('.pack-text').textContent, node.querySelector('.pack-foot > .mono').textContent,
    node.parentElement.previousElementSibling.firstChild.textContent]));
  assert.deepEqual(cards, [
    ['Shaders A', 'someone', 'A pack.', '5.0 МБ', 'Шейдеры'],
    ['Shaders B', HOSTILE, 'A pack.', '5.0 МБ', 'Шейдеры'],
    [HOSTILE, 'someone', HOSTILE, 'меньше 0.1 МБ', 'Ресурспаки'],
    ['Sounds', 'someone', 'A pack.', '0.1 МБ', 'Звуки'],
    ['Misc', 'someone', 'A pack.', '2048 МБ', 'Другое'],
  ]);
  assert.equal(await view.page.locator('#shop-list .pack-name img, #shop-list .pack-text img, #shop-list .pack-who img').count(), 0);
  assert.equal(await view.page.evaluate(() => window.hacked), undefined);
  // The installed add-on's size gives way to its mark.
  assert.equal(await view.page.locator('[data-pack="sh-a"]').locator('xpath=..').locator('.mono').first().isVisible(), false);
  assert.equal(await view.page.locator('[data-pack="sh-b"]').locator('xpath=..').locator('.mono').first().isVisible(), true);
  await view.finish();
});

test('buttons by state: installed, replacement with its tooltip, enabled but missing, plain', async () => {
  const view = await openAddons(catalogue());
  assert.deepEqual(await boxes(view), [
    ['sh-a', null, [['have small', '✓ Установлено', '', false], ['act drop', 'Удалить', '', false]]],
    ['sh-b', null, [['act get', 'Заменить', 'Вместо «Shaders A»', false]]],
    ['evil', null, [['act get', 'Установить', '', false]]],
    ['sound', null, [['act get', 'Установить', '', false]]],
    ['misc', null, [['act get', 'Установить', '', false]]],
  ]);
  await view.finish();
});

test('one_of partners are found by the page\'s group: empty groups of different kinds are no partners', async () => {
  const view = await openAddons([
    addon({ id: 'x', name: 'X', kind: 'shaderpacks', one_of: true, on: true, installed: true }),
    addon({ id: 'y', name: 'Y', kind: 'resourcepacks', one_of: true }),
    addon({ id: 'z', name: 'Z', kind: 'resourcepacks', group: 'Шейдеры', one_of: true }),
    addon({ id: 'w', name: 'W', kind: 'shaderpacks', one_of: false }),
  ]);
  assert.deepEqual((await boxes(view)).map(([id, , content]) => [id, content.at(-1)[1], content.at(-1)[2]]), [
    ['x', 'Удалить', ''], ['z', 'Заменить', 'Вместо «X»'], ['w', 'Установить', ''], ['y', 'Установить', ''],
  ]);
  await view.finish();
});

test('the first list empty: tabs show all with none, and no empty-list line', async () => {
  const view = await openAddons([]);
  assert.deepEqual(await tabs(view), [['Все', '0', true]]);
  assert.equal(await view.page.locator('#shop-list').evaluate((list) => list.children.length), 0);
  await view.finish();
});

test('jobs run one at a time in order; the main button waits; each ends with a refresh and its line', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('[data-pack="evil"] .act').click();
  await view.page.locator('[data-pack="misc"] .act').click();
  await view.page.locator('[data-pack="sh-a"] .act.drop').click();
  await view.waitForCalls('set_addon');
  assert.deepEqual((await view.callsOf('set_addon')).map((call) => call.args), [{ id: 'evil', on: true }]);
  assert.equal(await view.page.locator('#play').isDisabled(), true);
  assert.equal(await view.text('#p-text'), 'Готов к запуску');
  assert.deepEqual((await box(view, 'evil'))[2], [['act load', 'Готовлю…', '', true]]);
  assert.deepEqual((await box(view, 'misc'))[2], [['act wait', 'В очереди', 'Нажми, чтобы отменить', false]]);
  assert.deepEqual((await box(view, 'sh-a'))[2], [['act wait', 'В очереди', 'Нажми, чтобы отменить', false]]);

  const afterFirst = catalogue();
  afterFirst[2] = { ...afterFirst[2], on: true, installed: true };
  // The next job waits for the refresh after the first.
  await view.script('get_info', [{ hold: true }]);
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitForCalls('get_info', 2);
  assert.equal((await view.callsOf('set_addon')).length, 1);
  await view.script('get_info', [{ value: info({ addons: afterFirst }) }]);
  await view.resolve('get_info', info({ addons: afterFirst }));
  await view.waitForCalls('set_addon', 2);
  await view.waitForText('#p-text', HOSTILE + ': установлено и включено, увидишь при запуске игры');
  assert.equal(await view.page.locator('#p-fill').getAttribute('style'), 'width: 100%;');
  const calls = await view.names();
  assert.deepEqual(calls.slice(calls.indexOf('set_addon')), ['set_addon', 'get_info', 'set_addon']);
  assert.deepEqual((await box(view, 'evil'))[2].map(([classes]) => classes), ['have small', 'act drop']);
  assert.equal(await view.page.locator('#play').isDisabled(), true, 'still disabled between jobs');

  await view.resolve('set_addon', 'установлено. Включи в игре: Настройки → Пакеты ресурсов');
  await view.waitForCalls('set_addon', 3);
  assert.deepEqual((await box(view, 'sh-a'))[2], [['act load', 'Удаляю…', '', true]]);
  await view.resolve('set_addon', 'удалено');
  await view.waitForText('#p-text', 'Shaders A: удалено');
  await view.waitUntil(() => !document.getElementById('play').disabled, null, 'main button enabled after the last job');
  assert.deepEqual((await view.callsOf('set_addon')).map((call) => call.args),
    [{ id: 'evil', on: true }, { id: 'misc', on: true }, { id: 'sh-a', on: false }]);
  assert.equal((await view.callsOf('get_info')).length, 4);
  await view.finish();
});

test('a waiting job is cancelled by its button and never runs', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('[data-pack="evil"] .act').click();
  await view.page.locator('[data-pack="misc"] .act').click();
  await view.page.locator('[data-pack="sound"] .act').click();
  await view.waitForCalls('set_addon');
  await view.page.locator('[data-pack="misc"] .act.wait').click();
  assert.deepEqual((await box(view, 'misc'))[2], [['act get', 'Установить', '', false]]);
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitForCalls('set_addon', 2);
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitForText('#p-text', 'Sounds: установлено и включено, увидишь при запуске игры');
  await view.waitUntil(() => !document.getElementById('play').disabled);
  assert.deepEqual((await view.callsOf('set_addon')).map((call) => call.args.id), ['evil', 'sound']);
  await view.finish();
});

test('a failed job shows its text and "Повторить"; the queue goes on; ordering again clears the text', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('[data-pack="misc"] .act').click();
  await view.page.locator('[data-pack="evil"] .act').click();
  await view.reject('set_addon', 'Дождись конца текущей загрузки.');
  await view.waitForCalls('set_addon', 2);
  await view.waitForText('#p-text', 'Misc: Дождись конца текущей загрузки.');
  assert.deepEqual(await box(view, 'misc'),
    ['misc', 'Дождись конца текущей загрузки.', [['act get', 'Повторить', '', false]]]);
  assert.equal(await view.page.locator('[data-pack="misc"] .pack-error').getAttribute('class'), 'pack-error small');
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitUntil(() => !document.getElementById('play').disabled);
  assert.equal((await box(view, 'misc'))[1], 'Дождись конца текущей загрузки.', 'the text stays until ordered again');

  await view.page.locator('[data-pack="misc"] .act').click();
  await view.waitForCalls('set_addon', 3);
  assert.deepEqual((await box(view, 'misc'))[1], null);
  assert.deepEqual((await view.callsOf('set_addon'))[2].args, { id: 'misc', on: true });
  await view.finish();
});

test('a switch-on whose partner stayed: installed with the text, and "Повторить" removes it', async () => {
  const view = await openAddons(catalogue());
  const partial = 'Новый набор установлен, а прежний пока не удалён. Файл занят другой программой.';
  const after = catalogue();
  after[1] = { ...after[1], on: true, installed: true };
  await view.script('get_info', [{ value: info({ addons: after }) }]);
  await view.page.locator('[data-pack="sh-b"] .act').click();
  await view.reject('set_addon', partial);
  await view.waitForText('#p-text', 'Shaders B: ' + partial);
  await view.waitUntil(() => !document.getElementById('play').disabled);
  const [, text, content] = await box(view, 'sh-b');
  assert.equal(text, partial);
  assert.deepEqual(content, [['have small', '✓ Установлено', '', false], ['act drop', 'Повторить', '', false]]);
  await view.page.locator('[data-pack="sh-b"] .act.drop').click();
  await view.waitForCalls('set_addon', 2);
  assert.deepEqual((await view.callsOf('set_addon'))[1].args, { id: 'sh-b', on: false });
  await view.finish();
});

test('a running job shows its download share, and "Готовлю…" for other records', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('[data-pack="misc"] .act').click();
  await view.waitForCalls('set_addon');
  const cases = [
    [{ stage: 'files', text: 'Обновляю shaderpacks/x.zip', done: 1, total: 3 }, 'Готовлю…', '0%'],
    [{ stage: 'download', text: 'Скачиваю Misc', done: 389, total: 1000 }, '38 %', '38%'],
    [{ stage: 'download', text: 'Скачиваю Misc', done: 1000, total: 1000 }, '100 %', '100%'],
    [{ stage: 'download', text: 'Скачиваю Misc', done: 0, total: 0 }, 'Готовлю…', '0%'],
  ];
  for (const [payload, label, done] of cases) {
    await view.emit('progress', payload);
    const state = await view.page.locator('[data-pack="misc"] .act.load').evaluate((button) =>
      [button.textContent, button.style.getPropertyValue('--done')]);
    assert.deepEqual(state, [label, done], JSON.stringify(payload));
  }
  await view.finish();
});

test('a job ordered during a check waits for it, and starts also when the check failed', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('#play').click();
  await view.waitForCalls('prepare');
  await view.page.locator('[data-pack="misc"] .act').click();
  assert.deepEqual((await box(view, 'misc'))[2].map(([classes, label]) => [classes, label]), [['act wait', 'В очереди']]);
  assert.equal((await view.callsOf('set_addon')).length, 0);
  await view.reject('prepare', 'нет связи, проверь интернет');
  await view.waitForCalls('set_addon');
  assert.equal(await view.page.locator('#play').isDisabled(), true, 'the queue holds the main button');
  assert.equal((await view.callsOf('play')).length, 0);
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitUntil(() => !document.getElementById('play').disabled);
  await view.finish();
});

test('the installed tab lists installed add-ons and falls back to all when none is left', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('#shop-tabs .tab', { hasText: 'Установленные' }).click();
  assert.deepEqual(await view.page.locator('#shop-list .pack-name').allTextContents(), ['Shaders A']);
  assert.deepEqual((await tabs(view)).filter(([, , on]) => on).map(([name]) => name), ['Установленные']);
  const none = catalogue().map((a) => ({ ...a, on: false }));
  await view.script('get_info', [{ value: info({ addons: none }) }]);
  await view.page.locator('[data-pack="sh-a"] .act.drop').click();
  await view.resolve('set_addon', 'удалено');
  await view.waitForText('#shop-tabs .tab.on', 'Все5');
  assert.deepEqual((await tabs(view)).map(([name]) => name), ['Все', 'Шейдеры', 'Ресурспаки', 'Звуки', 'Другое']);
  assert.equal(await view.page.locator('#shop-list .pack').count(), 5);
  await view.finish();
});

test('a new list differing only in size or group keeps the cards; a new name rebuilds them', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('#shop-list .pack').first().evaluate((card) => { card.dataset.marked = 'yes'; });
  const changed = catalogue().map((a) => ({ ...a, size: 42 }));
  changed[4] = { ...changed[4], group: 'Звуки' };
  await view.script('get_info', [{ value: info({ addons: changed }) }]);
  await view.page.locator('#check').evaluate((button) => button.click());
  await view.resolve('prepare', { installed: [], updated_files: 0, removed_files: 0, offline: false, notice: '' });
  await view.waitForText('#p-text', 'Всё актуально');
  assert.equal(await view.page.locator('#shop-list .pack[data-marked="yes"]').count(), 1);
  assert.equal(await view.text('#shop-list .pack:has([data-pack="misc"]) .pack-foot > .mono'), '2048 МБ', 'the card stays as it was');
  assert.deepEqual((await tabs(view)).map(([name, count]) => [name, count]),
    [['Все', '5'], ['Установленные', '1'], ['Шейдеры', '2'], ['Ресурспаки', '1'], ['Звуки', '2']]);

  const renamed = changed.map((a) => (a.id === 'misc' ? { ...a, name: 'Misc 2' } : a));
  await view.script('get_info', [{ value: info({ addons: renamed }) }]);
  await view.page.locator('#check').evaluate((button) => button.click());
  await view.waitForCalls('prepare', 2);
  await view.resolve('prepare', { installed: [], updated_files: 0, removed_files: 0, offline: false, notice: '' });
  await view.waitForText('#shop-list .pack-grid:last-of-type .pack:last-child .pack-name', 'Misc 2');
  assert.equal(await view.page.locator('#shop-list .pack[data-marked="yes"]').count(), 0);
  await view.finish();
});

test('a chosen group that left the list stays chosen with the empty line; a group named "Все" counts all', async () => {
  const view = await openAddons(catalogue());
  await view.page.locator('#shop-tabs .tab', { hasText: 'Звуки' }).click();
  assert.deepEqual(await view.page.locator('#shop-list .pack-name').allTextContents(), ['Sounds']);
  const gone = catalogue().filter((a) => a.id !== 'sound');
  await view.script('get_info', [{ value: info({ addons: gone }) }]);
  await view.page.locator('[data-pack="sound"] .act').click();
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitForText('#shop-list', 'Пока пусто. Наборы добавит владелец сервера.');
  assert.equal(await view.page.locator('#shop-list > p.muted').count(), 1);
  assert.equal(await view.page.locator('#shop-tabs .tab.on').count(), 0);
  await view.finish();

  const named = await openAddons([addon({ id: 'a', name: 'A', group: 'Все' }), addon({ id: 'b', name: 'B', group: 'Другая' }),
    addon({ id: 'c', name: 'C', group: HOSTILE })]);
  assert.deepEqual(await tabs(named), [['Все', '3', true], ['Все', '3', true], ['Другая', '1', false], [HOSTILE, '1', false]]);
  assert.deepEqual(await headings(named), [['Все', null], ['Другая', null], [HOSTILE, null]]);
  assert.equal(await named.page.locator('#addons img').count(), 0);
  await named.finish();
});

test('an add-on\'s page: contents, screenshots, hint, author page; back and Escape return to the list where it was', async () => {
  const many = Array.from({ length: 14 }, (_, index) => addon({ id: `filler-${index}`, name: `Filler ${index}`, group: 'Разное' }));
  const base = harness.base;
  const images = [pictureUrl(base, '3cf0ff'), pictureUrl(base, '8b5cff'), `${base}/pictures/missing.png`];
  const star = addon({ id: 'star', name: HOSTILE, kind: 'shaderpacks', group: '', author: HOSTILE, page: 'https://example.org/ann',
    icon: pictureUrl(base, 'ffc46b', 64, 64), images, size: 3 * 1048576, text: `${HOSTILE}\nLine two` });
  const view = await openAddons([...many, star]);

  // A press inside the action box does not open the page; one elsewhere on the card does. Both
  // are made in one step with the scrolling, so the list's position is the one the page keeps.
  const { scrolled, openedByBox } = await view.page.evaluate(() => {
    const box = document.getElementById('shop-main');
    box.scrollTop = 400;
    const actions = document.querySelector('#shop-list [data-pack="star"]');
    actions.click();
    const result = { scrolled: box.scrollTop, openedByBox: !document.getElementById('shop-page').hidden };
    actions.closest('.pack').querySelector('.pack-text').click();
    return result;
  });
  assert.ok(scrolled > 100, `the list scrolls (${scrolled})`);
  assert.equal(openedByBox, false);
  await view.waitUntil(() => !document.getElementById('shop-page').hidden);
  assert.equal(await view.page.locator('#shop-list').isHidden(), true);
  assert.equal(await view.page.locator('#shop-main').evaluate((box) => box.scrollTop), 0);

  const structure = await view.page.locator('#shop-page').evaluate((page) => Array.from(page.children).map((child) =>
    child.tagName.toLowerCase() + '.' + child.className));
  assert.deepEqual(structure, ['button.back', 'div.pack-head big', 'p.pack-text', 'div.shot', 'div.thumbs', 'p.muted small', 'button.ghost']);
  // The head holds the picture, the name block and, at its right, the action box.
  const head = await view.page.locator('#shop-page .pack-head').evaluate((element) => {
    const tags = (node) => Array.from(node.children).map((child) => child.tagName.toLowerCase() + '.' + child.className);
    const right = (node) => node.getBoundingClientRect().right;
    return { children: tags(element), who: tags(element.querySelector('.pack-who')),
      actionsAtRight: Math.abs(right(element.querySelector('.pack-actions > .act')) - right(element)) < 1 };
  });
  assert.deepEqual(head, { children: ['div.pack-icon', 'div.pack-who', 'div.pack-actions'], who: ['h2.', 'div.muted small'],
    actionsAtRight: true });
  assert.equal(await view.text('#shop-page .back'), '← К списку');
  assert.equal(await view.text('#shop-page h2'), HOSTILE);
  assert.equal(await view.text('#shop-page .pack-who > .muted'), `${HOSTILE} · Шейдеры · 3.0 МБ`);
  assert.equal(await view.text('#shop-page .pack-text'), `${HOSTILE}\nLine two`);
  assert.equal(await view.page.locator('#shop-page img[src="x"]').count(), 0, 'no markup from the list');
  assert.equal(await view.text('#shop-page > p.muted'),
    'После установки выбери его в игре: Настройки графики → Шейдеры. Шейдеры сильно нагружают видеокарту.');
  assert.deepEqual((await boxes(view, '#shop-page'))[0][2], [['act get', 'Установить', '', false]]);
  assert.equal(await view.page.evaluate(() => window.hacked), undefined);

  // Pictures fade in once loaded; one that fails is removed from its box.
  await view.waitUntil(() => document.querySelector('#shop-page .shot-box img')?.classList.contains('ready'));
  assert.equal(await view.page.locator('#shop-page .shot-box img').getAttribute('src'), images[0]);
  const thumbs = view.page.locator('#shop-page .thumbs .thumb');
  assert.equal(await thumbs.count(), 3);
  assert.equal(await thumbs.first().getAttribute('title'), 'Показать скриншот');
  await view.waitUntil(() => document.querySelectorAll('#shop-page .thumb-box img').length === 2,
    null, 'the missing picture is removed');
  assert.equal(await thumbs.nth(2).locator('.thumb-box').count(), 1, 'its box stays');
  await thumbs.nth(1).click();
  assert.equal(await view.page.locator('#shop-page .shot-box img').getAttribute('src'), images[1]);

  await view.page.locator('#shop-page .ghost', { hasText: 'Страница автора ↗' }).click();
  await view.waitForCalls('open_page');
  assert.deepEqual((await view.callsOf('open_page'))[0].args, { id: 'star' });

  // Escape returns to the list at its place; the add-on page stays open. A second Escape closes it.
  await view.page.keyboard.press('Escape');
  assert.equal(await view.page.locator('#shop-page').isHidden(), true);
  assert.equal(await view.page.locator('#addons').isVisible(), true);
  assert.equal(await view.page.locator('#shop-main').evaluate((box) => box.scrollTop), scrolled);
  await view.page.keyboard.press('Escape');
  assert.equal(await view.page.locator('#addons').isHidden(), true);

  // The back button does the same.
  await view.page.locator('#open-addons').click();
  await view.page.locator('#shop-list .pack', { hasText: 'Filler 3' }).click();
  await view.page.locator('#shop-page .back').click();
  assert.equal(await view.page.locator('#shop-list').isVisible(), true);
  await view.finish();
});

test('an add-on page without pictures or author page, of another kind; it follows list changes', async () => {
  const plain = addon({ id: 'plain', name: 'Plain', author: '', group: 'Звуки', kind: 'resourcepacks', size: 1000 });
  const view = await openAddons([plain, addon({ id: 'other', name: 'Other' })]);
  await view.page.locator('#shop-list .pack', { hasText: 'Plain' }).click();
  assert.equal(await view.text('#shop-page .pack-who > .muted'), 'Звуки · меньше 0.1 МБ');
  assert.equal(await view.page.locator('#shop-page .thumbs').count(), 0);
  assert.equal(await view.page.locator('#shop-page .shot .shot-box').count(), 1);
  assert.equal(await view.page.locator('#shop-page img').count(), 0);
  assert.equal(await view.page.locator('#shop-page > button.ghost').count(), 0);
  assert.equal(await view.text('#shop-page > p.muted'),
    'Включится сам при следующем запуске игры. Выключить можно в игре: Настройки → Пакеты ресурсов.');
  // Both the card and the page show the job.
  await view.page.locator('#shop-page .act.get').click();
  await view.waitForCalls('set_addon');
  assert.equal(await view.page.locator('[data-pack="plain"] .act.load').count(), 2);

  // The add-on leaves the list: the page goes back to the list.
  await view.script('get_info', [{ value: info({ addons: [addon({ id: 'other', name: 'Other' })] }) }]);
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitUntil(() => document.getElementById('shop-page').hidden);
  assert.deepEqual(await view.page.locator('#shop-list .pack-name').allTextContents(), ['Other']);
  await view.finish();
});

test('after a failed check an add-on job\'s refresh shows "ИГРАТЬ" again, and the next press still plays without a check', async () => {
  const view = await openAddons(catalogue());
  await view.script('prepare', [{ error: 'нет связи, проверь интернет' }]);
  await view.script('play', [{ value: null }]);
  await view.page.locator('#play').click();
  await view.waitForText('#play-text', 'БЕЗ ОБНОВЛЕНИЯ');
  await view.page.locator('[data-pack="misc"] .act').click();
  await view.resolve('set_addon', 'установлено и включено, увидишь при запуске игры');
  await view.waitForText('#p-text', 'Misc: установлено и включено, увидишь при запуске игры');
  assert.equal(await view.text('#play-text'), 'ИГРАТЬ');
  await view.waitUntil(() => !document.getElementById('play').disabled);
  await view.page.locator('#play').click();
  await view.waitForCalls('play');
  assert.equal((await view.callsOf('prepare')).length, 1);
  await view.finish();
});
