// Prints where the page puts the elements the end-to-end test presses and looks at, in page
// pixels: the page rendered in chromium at the window's size with the given get_info answer (a
// JSON file, as the program answered it). One line per element, "NAME X Y WIDTH HEIGHT", for the
// visible ones; an add-on's action button in the catalogue's list is "addon:ID".
//
//   node tests/e2e/page_boxes.mjs INFO.json
import fs from 'node:fs';
import { Harness, OFFLINE } from '../page/support/harness.mjs';

const info = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

async function box(page, selector) {
  const element = page.locator(selector).first();
  if ((await element.count()) === 0 || !(await element.isVisible())) return null;
  const { x, y, width, height } = await element.boundingBox();
  const round = Math.round;
  return { x: round(x), y: round(y), width: round(width), height: round(height) };
}

const harness = await new Harness().start();
try {
  const view = await harness.open({
    answers: {
      get_info: { value: info }, server_status: { value: OFFLINE }, refresh_list: { value: false },
    },
  });
  const page = view.page;
  await view.waitForCalls('server_status');
  const boxes = { addons: {} };
  for (const [name, selector] of [['server', '#server'], ['play', '#play'], ['track', '.track'],
    ['open_settings', '#open-settings'], ['open_addons', '#open-addons']]) {
    boxes[name] = await box(page, selector);
  }
  await page.click('#open-settings');
  boxes.mem = await box(page, '#mem');
  boxes.close_settings = await box(page, '#close-settings');
  await page.click('#close-settings');
  if (boxes.open_addons) {
    await page.click('#open-addons');
    boxes.close_addons = await box(page, '#close-addons');
    for (const a of info.addons) {
      boxes.addons[a.id] = await box(page, `.pack-actions[data-pack="${a.id}"] button.act`);
    }
  }
  const lines = [];
  const add = (name, b) => { if (b) lines.push(`${name} ${b.x} ${b.y} ${b.width} ${b.height}`); };
  for (const [name, b] of Object.entries(boxes)) if (name !== 'addons') add(name, b);
  for (const [id, b] of Object.entries(boxes.addons)) add('addon:' + id, b);
  process.stdout.write(lines.join('\n') + '\n');
  await view.finish();
} finally {
  await harness.stop();
}
