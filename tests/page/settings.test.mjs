// The settings page: memory slider, advice and ticks, the other controls and the chain of saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, info, ONLINE } from './support/harness.mjs';

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const SAVED = 'Сохранено, сработает при следующем запуске игры.';

async function openSettings(getInfo) {
  const view = await harness.open({
    answers: { get_info: { value: getInfo }, server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls(getInfo.installed ? 'refresh_list' : 'server_status');
  await view.page.locator('#open-settings').click();
  return view;
}

// Moves the slider as a drag would: input events while it moves, one change at the end.
function drag(view, value) {
  return view.page.locator('#mem').evaluate((slider, v) => {
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

function slide(view, value) {
  return view.page.locator('#mem').evaluate((slider, v) => {
    slider.value = String(v);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
}

function memoryState(view) {
  return view.page.evaluate(() => ({
    value: document.getElementById('mem').value,
    max: document.getElementById('mem').max,
    done: document.getElementById('mem').style.getPropertyValue('--done'),
    shown: document.getElementById('mem-val').textContent,
    pc: document.getElementById('mem-pc').textContent,
    note: document.getElementById('mem-note').textContent,
    noteClass: document.getElementById('mem-note').className,
    goodHidden: document.getElementById('mem-good').hidden,
    marks: Array.from(document.querySelectorAll('#mem-marks span')).map((s) => [s.textContent, s.style.left]),
  }));
}

test('the memory card from get_info: value, PC line, ticks, advice', async () => {
  const view = await openSettings(info({ settings: { ...info().settings, memory_mb: 6656 } }));
  const state = await memoryState(view);
  assert.equal(state.max, '13312');
  assert.equal(state.value, '6656');
  assert.equal(state.shown, '6,5 ГБ');
  assert.equal(state.pc, 'В этом ПК 16 ГБ, советуем игре 8 ГБ');
  assert.equal(state.done, `${((6656 - 4096) / (13312 - 4096)) * 100}%`);
  assert.deepEqual(state.marks.map(([label]) => label), ['4', '6', '8', '10', '12'], 'every 2 GiB above 12 GiB');
  assert.equal(state.marks[0][1], '0%');
  assert.ok(Math.abs(parseFloat(state.marks[4][1]) - ((12288 - 4096) / (13312 - 4096)) * 100) < 0.001, state.marks[4][1]);
  assert.equal(state.note, 'Подходит для GTNH.');
  assert.equal(state.noteClass, 'small fine');
  assert.equal(state.goodHidden, false);
  await view.finish();
});

test('memory advice and the advice button by value and machine', async () => {
  // [installed MB, advised MB, max MB, value, note, class, advice button hidden]
  const cases = [
    [16384, 8192, 13312, 5120, 'Мало для GTNH: возможны вылеты и рывки.', 'small warn', false],
    [16384, 8192, 13312, 8192, 'Подходит для GTNH.', 'small fine', true],
    [16384, 8192, 13312, 11264, 'Много для этого ПК: Windows и другим программам может не хватить.', 'small warn', false],
    [32768, 8192, 16384, 11264, 'Больше 10 ГБ обычно не ускоряет игру.', 'small muted', false],
    [32768, 8192, 16384, 10240, 'Подходит для GTNH.', 'small fine', false],
    [8192, 4096, 5120, 5120, 'Для этого ПК больше не советуем, но GTNH может тормозить.', 'small warn', false],
    [8192, 4096, 5120, 4096, 'Для этого ПК больше не советуем, но GTNH может тормозить.', 'small warn', true],
    [0, 8192, 16384, 12288, 'Больше 10 ГБ обычно не ускоряет игру.', 'small muted', false],
  ];
  for (const [ram, good, max, value, note, noteClass, goodHidden] of cases) {
    const view = await openSettings(info({ ram_mb: ram, good_memory: good, max_memory: max,
      settings: { ...info().settings, memory_mb: good } }));
    await slide(view, value);
    const state = await memoryState(view);
    const label = JSON.stringify({ ram, good, value });
    assert.equal(state.note, note, label);
    assert.equal(state.noteClass, noteClass, label);
    assert.equal(state.goodHidden, goodHidden, label);
    if (ram === 0) assert.equal(state.pc, 'Советуем 8 ГБ');
    await view.finish();
  }
});

test('ticks and slider limits for small and uneven maximums', async () => {
  let view = await openSettings(info({ ram_mb: 12288, good_memory: 6144, max_memory: 9216,
    settings: { ...info().settings, memory_mb: 6144 } }));
  let state = await memoryState(view);
  assert.deepEqual(state.marks.map(([label]) => label), ['4', '5', '6', '7', '8', '9'], 'every 1 GiB up to 12 GiB');
  assert.equal(state.marks[5][1], '100%');
  await view.finish();

  view = await openSettings(info({ ram_mb: 4096, good_memory: 4096, max_memory: 4096,
    settings: { ...info().settings, memory_mb: 4096 } }));
  state = await memoryState(view);
  assert.deepEqual(state.marks, [['4', '0%']]);
  assert.equal(state.done, '100%');
  assert.equal(state.shown, '4 ГБ');
  await view.finish();

  // 19000 MB installed gives a maximum of 15928, which no step of 512 from 4096 meets.
  view = await openSettings(info({ ram_mb: 19000, good_memory: 8192, max_memory: 15928,
    settings: { ...info().settings, memory_mb: 20000 } }));
  state = await memoryState(view);
  assert.deepEqual(state.marks.map(([label]) => label), ['4', '6', '8', '10', '12', '14']);
  assert.equal(state.value, '15872', 'held to the largest step not above the maximum');
  assert.equal(state.shown, '15,5 ГБ');
  assert.equal(state.pc, 'В этом ПК 18,6 ГБ, советуем игре 8 ГБ');
  await view.finish();

  // The new maximum is set before the value, so a value above the old maximum stands.
  view = await openSettings(info({ max_memory: 5120, settings: { ...info().settings, memory_mb: 5120 } }));
  await view.script('get_info', [{ value: info({ max_memory: 16384, settings: { ...info().settings, memory_mb: 12288 } }) }]);
  await view.page.locator('#check').click();
  await view.resolve('prepare', { installed: [], updated_files: 0, removed_files: 0, offline: false, notice: '' });
  await view.waitForText('#mem-val', '12 ГБ');
  assert.equal((await memoryState(view)).value, '12288');
  await view.finish();
});

test('dragging repaints only; the end of the drag saves the whole settings with the new memory', async () => {
  const view = await openSettings(info({ settings: { memory_mb: 8192, addons: ['b', 'a'], join_server: false,
    after_start: 'stay', window: '1600x900' } }));
  await slide(view, 9728);
  assert.equal(await view.text('#mem-val'), '9,5 ГБ');
  assert.equal((await view.callsOf('save_settings')).length, 0);
  await view.page.locator('#mem').evaluate((slider) => slider.dispatchEvent(new Event('change', { bubbles: true })));
  await view.waitForCalls('save_settings');
  assert.deepEqual((await view.callsOf('save_settings'))[0].args, { settings: { memory_mb: 9728, addons: ['b', 'a'],
    join_server: false, after_start: 'stay', window: '1600x900' } });
  // The stored value wins over the one the slider showed.
  await view.resolve('save_settings', { memory_mb: 9216, addons: ['a', 'b'], join_server: false, after_start: 'stay',
    window: '1600x900' });
  await view.waitForText('#set-message', SAVED);
  assert.equal(await view.page.locator('#set-message').getAttribute('class'), 'small fine');
  assert.equal((await memoryState(view)).value, '9216');
  assert.equal(await view.text('#mem-val'), '9 ГБ');
  await view.finish();
});

test('three quick changes save one after another, each with the earlier ones; a failed one is not carried', async () => {
  const base = { memory_mb: 8192, addons: [], join_server: true, after_start: 'minimize', window: '' };
  const view = await openSettings(info({ settings: base }));
  await drag(view, 10240);
  await view.page.locator('#set-window').selectOption('1920x1080');
  await view.page.locator('#set-join').click();
  await view.waitForCalls('save_settings');
  assert.equal((await view.callsOf('save_settings')).length, 1, 'the next waits for the first');
  await view.resolve('save_settings', { ...base, memory_mb: 10240 });
  await view.waitForCalls('save_settings', 2);
  assert.equal((await view.callsOf('save_settings')).length, 2);
  await view.reject('save_settings', 'Нет места на диске.');
  await view.waitForCalls('save_settings', 3);
  await view.waitForText('#set-message', 'Не сохранилось: Нет места на диске.');
  assert.equal(await view.page.locator('#set-message').getAttribute('class'), 'small warn');
  await view.resolve('save_settings', { ...base, memory_mb: 10240, join_server: false });
  await view.waitForText('#set-message', SAVED);
  const sent = (await view.callsOf('save_settings')).map((call) => call.args.settings);
  assert.deepEqual(sent, [
    { ...base, memory_mb: 10240 },
    { ...base, memory_mb: 10240, window: '1920x1080' },
    { ...base, memory_mb: 10240, join_server: false },
  ]);
  await view.page.locator('#set-after').selectOption('close');
  await view.waitForCalls('save_settings', 4);
  assert.deepEqual((await view.callsOf('save_settings'))[3].args.settings,
    { ...base, memory_mb: 10240, join_server: false, after_start: 'close' });
  await view.finish();
});

test('the advice button saves the advised memory and moves the slider only when its own save answers', async () => {
  const base = { memory_mb: 12288, addons: [], join_server: true, after_start: 'minimize', window: '' };
  const view = await openSettings(info({ settings: base }));
  await view.page.locator('#set-join').click();
  await view.waitForCalls('save_settings');
  await view.page.locator('#mem-good').click();
  await view.resolve('save_settings', { ...base, join_server: false });
  await view.waitForCalls('save_settings', 2);
  assert.equal((await memoryState(view)).value, '12288', 'not moved before its own answer');
  assert.deepEqual((await view.callsOf('save_settings'))[1].args.settings, { ...base, join_server: false, memory_mb: 8192 });
  await view.resolve('save_settings', { ...base, join_server: false, memory_mb: 8192 });
  await view.waitForText('#mem-val', '8 ГБ');
  assert.equal((await memoryState(view)).goodHidden, true);
  await view.finish();
});

test('a stored window size that no option has gets its own option, which stays', async () => {
  const base = { memory_mb: 8192, addons: [], join_server: true, after_start: 'close', window: '2560x1440' };
  const view = await openSettings(info({ settings: base }));
  const options = () => view.page.locator('#set-window option').evaluateAll((nodes) =>
    nodes.map((node) => [node.value, node.textContent]));
  const expected = [['', 'Не менять'], ['1280x720', '1280 × 720'], ['1600x900', '1600 × 900'],
    ['1920x1080', '1920 × 1080'], ['full', 'На весь экран'], ['2560x1440', '2560 × 1440']];
  assert.deepEqual(await options(), expected);
  assert.equal(await view.page.locator('#set-window').inputValue(), '2560x1440');
  assert.equal(await view.page.locator('#set-after').inputValue(), 'close');
  assert.equal(await view.page.locator('#set-join').isChecked(), true);
  await view.page.locator('#set-window').selectOption('full');
  await view.waitForCalls('save_settings');
  await view.script('get_info', [{ value: info({ settings: { ...base, window: 'full' } }) }]);
  await view.resolve('save_settings', { ...base, window: 'full' });
  await view.page.locator('#check').click();
  await view.resolve('prepare', { installed: [], updated_files: 0, removed_files: 0, offline: false, notice: '' });
  await view.waitForCalls('get_info', 2);
  await view.waitForText('#p-text', 'Всё актуально');
  assert.deepEqual(await options(), expected);
  assert.equal(await view.page.locator('#set-window').inputValue(), 'full');
  await view.finish();
});

test('folder and Prism buttons: their commands, and failures as warnings', async () => {
  const view = await openSettings(info());
  await view.script('open_folder', [{ value: null }, { value: null }, { error: 'xdg-open: No such file or directory' }]);
  await view.script('open_prism', [{ error: 'Не удалось открыть Prism: No such file or directory' }]);
  for (const name of ['Игра', 'Скриншоты', 'Логи']) {
    await view.page.locator('.set-buttons button', { hasText: name }).click();
  }
  await view.waitForText('#set-message', 'xdg-open: No such file or directory');
  assert.equal(await view.page.locator('#set-message').getAttribute('class'), 'small warn');
  assert.deepEqual((await view.callsOf('open_folder')).map((call) => call.args),
    [{ kind: 'game' }, { kind: 'screenshots' }, { kind: 'logs' }]);
  await view.page.locator('#prism').click();
  await view.waitForText('#set-message', 'Не удалось открыть Prism: No such file or directory');
  assert.equal((await view.callsOf('open_prism'))[0].args, undefined);
  await view.finish();
});

test('the check button works before the first installation and never starts the game', async () => {
  const view = await openSettings(info({ installed: false }));
  await view.script('get_info', [{ value: info() }]);
  await view.page.locator('#check').click();
  assert.equal(await view.page.locator('#settings').isHidden(), true);
  await view.resolve('prepare', { installed: ['Prism 9.2'], updated_files: 0, removed_files: 0, offline: false, notice: '' });
  await view.waitForText('#p-text', 'Готово: установлено: Prism 9.2');
  await view.waitForText('#play-text', 'ИГРАТЬ');
  assert.equal((await view.callsOf('play')).length, 0);
  await view.finish();
});
