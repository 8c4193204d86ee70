// The markup and the style sheet: what the shell and the script rely on, and the layout at the
// window's normal and smallest sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, info, addon, ONLINE } from './support/harness.mjs';

const harness = new Harness();
before(() => harness.start());
after(() => harness.stop());

const SIZES = [{ width: 1040, height: 640 }, { width: 900, height: 560 }];
const NAMES = ['Alex', 'Steve', 'Kai', 'Nadezhda_R', 'miner42', 'Oleg', 'GregTechFan', 'Vasya', 'Lena_Z',
  'xXx_Builder', 'Tim', 'Sergey'];

async function installed(changes = {}, viewport = SIZES[0]) {
  const view = await harness.open({
    viewport,
    answers: { get_info: { value: info(changes) }, server_status: { value: { ...ONLINE, names: NAMES } },
      refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  return view;
}

test('the document: ids unique, pages hidden, drag markers only on the title bar and the brand', async () => {
  const view = await harness.open({ answers: {} });
  const facts = await view.page.evaluate(() => {
    const ids = Array.from(document.querySelectorAll('[id]')).map((element) => element.id);
    return {
      duplicates: ids.filter((id, index) => ids.indexOf(id) !== index),
      lang: document.documentElement.lang,
      title: document.title,
      charset: document.characterSet,
      lastIsScript: document.body.lastElementChild.tagName === 'SCRIPT' && document.body.lastElementChild.type === '',
      inlineScripts: Array.from(document.scripts).filter((script) => !script.src).length,
      styleElements: document.querySelectorAll('style').length,
      order: Array.from(document.body.children).map((element) => element.id || element.tagName.toLowerCase()),
      drag: Array.from(document.querySelectorAll('[data-tolvek-drag-region]')).map((element) => element.className),
      hiddenDisplay: ['settings', 'addons', 'shop-page'].map((id) => getComputedStyle(document.getElementById(id)).display),
    };
  });
  assert.deepEqual(facts.duplicates, []);
  assert.equal(facts.lang, 'ru');
  assert.equal(facts.title, 'TOLVEK');
  assert.equal(facts.charset, 'UTF-8');
  assert.equal(facts.lastIsScript, true);
  assert.equal(facts.inlineScripts, 0);
  assert.equal(facts.styleElements, 0);
  assert.deepEqual(facts.order, ['header', 'main', 'footer', 'settings', 'addons', 'script']);
  assert.deepEqual(facts.drag, ['titlebar', 'brand']);
  assert.deepEqual(facts.hiddenDisplay, ['none', 'none', 'none'], 'hidden wins over the pages\' own display');
  await view.finish();
});

test('the content security policy is in force: a picture over plain http is refused and its box stays empty', async () => {
  const foreign = harness.base.replace('127.0.0.1', 'localhost') + '/pictures/3cf0ff/64x64.svg';
  const view = await harness.open({
    answers: { get_info: { value: info({ addons: [addon({ id: 'p', images: [foreign] })] }) },
      server_status: { value: ONLINE }, refresh_list: { value: false } },
  });
  await view.waitForCalls('refresh_list');
  await view.page.locator('#open-addons').click();
  await view.waitUntil(() => document.querySelector('.cover img') === null, null, 'the refused picture is removed');
  const violations = await view.page.evaluate(() => window.__bridge.violations.splice(0));
  assert.ok(violations.length > 0 && violations.every((v) => v === `img-src ${foreign}`), JSON.stringify(violations));
  assert.equal(await view.page.locator('.cover').count(), 1);
  await view.finish();
});

for (const size of SIZES) {
  test(`at ${size.width} × ${size.height} the main screen fits: nothing leaves its region`, async () => {
    const view = await harness.open({
      viewport: size,
      answers: { get_info: { value: info({ news: [{ date: '2026-01-01', title: 'T', text: 'x\n'.repeat(60) }] }) },
        server_status: { value: { ...ONLINE, names: NAMES } }, refresh_list: { value: false } },
    });
    await view.waitForText('#srv-state', 'онлайн · GTNH 2.7.2');
    await view.emit('progress', { stage: 'files', text: 'Обновляю ' + 'config/very/long/path/'.repeat(20) + 'file.cfg', done: 1, total: 2 });
    const rects = await view.page.evaluate(() => {
      const rect = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      const text = document.getElementById('p-text');
      return {
        main: rect('main'),
        bar: rect('footer'),
        parts: ['.wordmark', '.tagline', '#server', '.news'].map((selector) => [selector, rect(selector)]),
        barParts: ['#open-settings', '#open-addons', '.progress', '#play'].map((selector) => [selector, rect(selector)]),
        textLines: text.getBoundingClientRect().height / (parseFloat(getComputedStyle(text).fontSize) * 1.6),
        textCut: text.scrollWidth > text.clientWidth && getComputedStyle(text).textOverflow === 'ellipsis',
        scrollWidth: document.documentElement.scrollWidth,
        newsScrolls: document.getElementById('news-list').scrollHeight > document.getElementById('news-list').clientHeight,
      };
    });
    for (const [selector, r] of rects.parts) {
      assert.ok(r.top >= rects.main.top && r.bottom <= rects.main.bottom, `${selector} inside the main area: ${JSON.stringify(r)}`);
      assert.ok(r.left >= 0 && r.right <= size.width, `${selector} inside the window`);
    }
    for (const [selector, r] of rects.barParts) {
      assert.ok(r.top >= rects.bar.top && r.bottom <= rects.bar.bottom && r.left >= 0 && r.right <= size.width,
        `${selector} inside the bottom bar: ${JSON.stringify(r)}`);
    }
    assert.equal(rects.textCut, true, 'a long progress line is cut with an ellipsis');
    assert.ok(rects.textLines <= 1, 'on one line');
    assert.equal(rects.scrollWidth, size.width);
    assert.equal(rects.newsScrolls, true, 'long news scroll inside their column');
    await view.finish();
  });

  test(`at ${size.width} × ${size.height} the pages leave both bars usable and their content fits`, async () => {
    const addons = Array.from({ length: 9 }, (_, index) => addon({ id: `a${index}`, name: 'Очень длинное имя набора '.repeat(3),
      author: 'author-without-any-breaks-'.repeat(4), group: index % 2 ? 'Шейдеры' : 'Ресурспаки', one_of: true }));
    const view = await installed({ addons }, size);
    for (const page of ['#open-settings', '#open-addons']) {
      await view.page.locator(page).click();
      const facts = await view.page.evaluate(() => {
        const hit = (selector) => {
          const r = document.querySelector(selector).getBoundingClientRect();
          const element = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return element !== null && element.closest(selector) !== null;
        };
        const open = document.querySelector('.shop:not([hidden]) .shop-main');
        return {
          play: hit('#play'), close: hit('#close'), minimise: hit('#min'), text: hit('#p-text'),
          overflowX: open.scrollWidth - open.clientWidth,
        };
      });
      assert.deepEqual(facts, { play: true, close: true, minimise: true, text: true, overflowX: 0 }, page);
    }
    // A card's long name is cut on one line; the grid has as many columns as fit.
    const card = await view.page.locator('#shop-list .pack').first().evaluate((element) => {
      const name = element.querySelector('.pack-name');
      return { cut: name.scrollWidth > name.clientWidth, width: element.getBoundingClientRect().width,
        columns: getComputedStyle(element.parentElement).gridTemplateColumns.split(' ').length };
    });
    assert.equal(card.cut, true);
    assert.ok(card.width >= 230, `cards at least 230px wide (${card.width})`);
    assert.equal(card.columns, size.width === 1040 ? 3 : 2);
    await view.finish();
  });
}

// The most the server card can be given: 12 names of 16 characters, a version that takes two
// lines, a slow ping and the largest player counts.
const LARGEST = {
  online: true, players: 9223372036854775807, max: 9223372036854775807, ping_ms: 142,
  version: 'GT New Horizons 2.7.2 · Forge 10.13.4.1614 · Java 21 · '.repeat(4),
  names: ['Aleksandr_Petrov', 'GregTechEnjoyer1', 'xXx_Builder_xXx', 'Nadezhda_Romanov', 'MinerOfTheNorth7',
    'LongestNameHere_', 'Steve_The_Miner_', 'EnderDragonSlay', 'Vasiliy_Ivanovic', 'TinkerConstruct_',
    'ThaumcraftFan_42', 'OrbitalPlatform1'],
};

// Names longer than a player's can be: one chip a row, cut, and the chips box scrolls.
const OVERLONG = { ...LARGEST, names: LARGEST.names.map((name) => name.repeat(4)) };

for (const size of SIZES) for (const [label, answer] of [['largest', LARGEST], ['overlong', OVERLONG]]) {
  test(`at ${size.width} × ${size.height} the ${label} server answer keeps the card above the bar and the tagline clear`, async () => {
    const view = await harness.open({
      viewport: size,
      answers: { get_info: { value: info() }, server_status: { value: answer }, refresh_list: { value: false } },
    });
    await view.waitUntil(() => document.getElementById('srv-names').children.length === 12);
    const facts = await view.page.evaluate(() => {
      const rect = (selector) => document.querySelector(selector).getBoundingClientRect();
      const lines = (selector) => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector(selector));
        return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;
      };
      const names = document.getElementById('srv-names');
      const card = rect('#server');
      return {
        card: { top: card.top, bottom: card.bottom, left: card.left, right: card.right },
        main: rect('main').top, bar: rect('footer').top,
        wordmarkBottom: rect('.wordmark').bottom, taglineTop: rect('.tagline').top,
        pingLines: lines('#srv-ping'),
        // Lines hidden by the clamp still have boxes: the height tells what is shown.
        stateLines: rect('#srv-state').height / (parseFloat(getComputedStyle(document.getElementById('srv-state')).fontSize) * 1.4),
        countRight: rect('#srv-count').right,
        chipsInside: Array.from(names.children).every((chip) => chip.getBoundingClientRect().right <= card.right),
        namesReachable: names.scrollHeight <= names.clientHeight || getComputedStyle(names).overflowY === 'auto',
      };
    });
    assert.ok(facts.card.top >= facts.main && facts.card.bottom <= facts.bar, `the card between the bars: ${JSON.stringify(facts)}`);
    assert.ok(facts.taglineTop >= facts.wordmarkBottom, 'the tagline below the title');
    assert.equal(facts.pingLines, 1, 'the ping on one line');
    assert.ok(facts.stateLines <= 2, `the state in at most two lines (${facts.stateLines})`);
    assert.ok(facts.countRight <= facts.card.right, 'the count stays inside the card');
    assert.equal(facts.chipsInside, true, 'every chip inside the card');
    assert.equal(facts.namesReachable, true, 'every name within reach');
    await view.finish();
  });
}

test('a failure text in an add-on card breaks between words, and inside a word only when it cannot fit', async () => {
  const view = await installed({ addons: [addon({ id: 'bsl', name: 'BSL Shaders' })] }, SIZES[1]);
  const path = 'shaderpacks/' + 'very-long-folder-name-without-breaks'.repeat(4) + '.zip';
  await view.script('set_addon', [{ error: 'Не удалось скачать BSL Shaders: сервер не отвечает, попробуй игру позже; удалён ' + path }]);
  await view.page.locator('#open-addons').click();
  await view.page.locator('[data-pack="bsl"] .act').click();
  await view.waitUntil(() => document.querySelector('[data-pack="bsl"] .pack-error') !== null);
  const split = await view.page.evaluate(() => {
    const box = document.querySelector('[data-pack="bsl"] .pack-error');
    const text = box.firstChild;
    const broken = [];
    // A word is split when its letters lie on more than one line.
    for (const match of text.data.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(text, match.index);
      range.setEnd(text, match.index + match[0].length);
      const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
      if (tops.size > 1) broken.push(match[0]);
    }
    return { broken, overflow: box.scrollWidth - box.clientWidth };
  });
  assert.deepEqual(split.broken.filter((word) => !word.startsWith('shaderpacks/')), [], 'words that fit stay whole');
  assert.equal(split.broken.length, 1, 'the long path breaks');
  assert.equal(split.overflow, 0);
  await view.finish();
});

for (const size of SIZES) {
  test(`at ${size.width} × ${size.height} a long failure on an add-on's page leaves its name room`, async () => {
    const view = await installed({ addons: [addon({ id: 'a', name: 'Complementary Shaders', on: true, installed: true })] }, size);
    await view.script('set_addon', [{ error: 'Новый набор установлен, а прежний пока не удалён. ' +
      'Файл занят другой программой, закрой её и попробуй снова.' }]);
    await view.page.locator('#open-addons').click();
    await view.page.locator('#shop-list .pack-text').click();
    await view.page.locator('#shop-page .act').click();
    await view.waitUntil(() => document.querySelector('#shop-page .pack-error') !== null);
    const widths = await view.page.evaluate(() => ['.pack-head', '.pack-who', '.pack-actions'].map((selector) =>
      document.querySelector(`#shop-page ${selector}`).getBoundingClientRect().width));
    const [head, who, actions] = widths;
    assert.ok(who >= head / 4 && actions > 0, `head, name block, action box: ${widths}`);
    await view.finish();
  });
}

test('the settings head stays in view while the cards scroll under it', async () => {
  const view = await installed({}, SIZES[1]);
  await view.page.locator('#open-settings').click();
  const positions = await view.page.evaluate(() => {
    const box = document.querySelector('#settings .shop-main');
    const head = document.querySelector('#settings .shop-head');
    const before = head.getBoundingClientRect().top - box.getBoundingClientRect().top;
    box.scrollTop = box.scrollHeight;
    return { scrolled: box.scrollTop, before, after: head.getBoundingClientRect().top - box.getBoundingClientRect().top };
  });
  assert.ok(positions.scrolled > 100, `the page scrolls (${positions.scrolled})`);
  assert.ok(positions.after >= 0 && positions.after <= positions.before, JSON.stringify(positions));
  assert.equal(await view.page.evaluate(() => {
    const head = document.querySelector('#settings .shop-head').getBoundingClientRect();
    return document.elementFromPoint(head.right - 20, head.top + head.height / 2).id;
  }), 'close-settings', 'the head is on top of the cards');
  await view.finish();
});

test('only the news can be selected', async () => {
  const view = await installed({ news: [{ date: 'd', title: 't', text: 'x' }] });
  await view.waitForText('#news-list .title', 't');
  const selectable = await view.page.evaluate(() => ['#news-list .text', '#news-list .title', '.wordmark', '#p-text',
    '#srv-state'].map((selector) => getComputedStyle(document.querySelector(selector)).userSelect));
  assert.deepEqual(selectable, ['text', 'text', 'none', 'none', 'none']);
  await view.finish();
});

test('reduced motion stills the emblem and the brand dot, not the moving bar', async () => {
  const view = await harness.open({ answers: {}, reducedMotion: 'reduce' });
  await view.emit('progress', { stage: 'manifest', text: 'Проверяю обновления…', done: 0, total: 0 });
  const animations = await view.page.evaluate(() => ['.beam', '.ring.r1', '.core', '.brand .dot', '#p-fill']
    .map((selector) => getComputedStyle(document.querySelector(selector)).animationName));
  assert.deepEqual(animations, ['none', 'none', 'none', 'none', 'indet']);
  await view.finish();

  const moving = await harness.open({ answers: {} });
  const names = await moving.page.evaluate(() => ['.beam', '.ring.r1', '.core', '.brand .dot']
    .map((selector) => getComputedStyle(document.querySelector(selector)).animationName));
  assert.deepEqual(names, ['spin', 'ripple', 'pulse', 'blink']);
  await moving.finish();
});

test('a running job\'s button fills to its percent', async () => {
  const view = await installed({ addons: [addon({ id: 'a' })] });
  await view.page.locator('#open-addons').click();
  await view.page.locator('[data-pack="a"] .act').click();
  await view.emit('progress', { stage: 'download', text: 'Скачиваю', done: 25, total: 100 });
  // The fill eases to its width; wait for it to arrive at a quarter of the button.
  await view.waitUntil(() => {
    const button = document.querySelector('[data-pack="a"] .act.load');
    return Math.abs(parseFloat(getComputedStyle(button, '::before').width) - button.clientWidth / 4) < 1;
  }, null, 'the load button fills to its percent');
  await view.finish();
});
