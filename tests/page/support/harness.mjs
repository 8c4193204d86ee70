// Serves the page's three files under the launcher's content security policy and opens them in
// Debian's chromium with a recording bridge in place of the shell's.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageDir = path.resolve(here, '../../../src/page');

// The launcher's own policy, from the file the shell is built with.
export const POLICY = fs.readFileSync(path.resolve(here, '../../../src/shell/content_security_policy.txt'),
  'utf8').trim();

const TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8' };
const PAGE_FILES = ['index.html', 'style.css', 'app.js'];

// A picture of the given colour, served from the page's own origin as add-on pictures stand-ins:
// /pictures/<hex colour>/<width>x<height>.svg
function pictureSvg(colour, width, height) {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#${colour}"/>` +
    `<stop offset="1" stop-color="#05060d"/></linearGradient></defs>` +
    `<rect width="100%" height="100%" fill="url(#g)"/>` +
    `<circle cx="${width * 0.7}" cy="${height * 0.35}" r="${Math.min(width, height) * 0.22}" fill="#ffffff" opacity="0.25"/></svg>`;
}

function serve(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  const picture = /^\/pictures\/([0-9a-f]{6})\/(\d+)x(\d+)\.svg$/.exec(url.pathname);
  if (picture) {
    response.writeHead(200, { 'content-type': 'image/svg+xml', 'content-security-policy': POLICY });
    response.end(pictureSvg(picture[1], Number(picture[2]), Number(picture[3])));
    return;
  }
  const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
  if (!PAGE_FILES.includes(name)) {
    response.writeHead(404, { 'content-type': 'text/plain' });
    response.end('not found');
    return;
  }
  response.writeHead(200, {
    'content-type': TYPES[path.extname(name)],
    'content-security-policy': POLICY,
    'cache-control': 'no-store',
  });
  response.end(fs.readFileSync(path.join(pageDir, name)));
}

export function pictureUrl(base, colour, width = 640, height = 360) {
  return `${base}/pictures/${colour}/${width}x${height}.svg`;
}

function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return '/usr/bin/chromium';
}

// The recording bridge, run in the page before its own script. Every call is recorded with its
// arguments; each command answers with its scripted entries in turn (the last one stays), and a
// command without entries, or with the entry { hold: true }, waits until the test answers it.
function installBridge(config) {
  const calls = [];
  const pending = [];
  const listeners = new Map();
  const scripted = new Map(Object.entries(config.answers || {}));
  const violations = [];
  const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(event.violatedDirective + ' ' + event.blockedURI);
  });

  function nextEntry(name) {
    const entries = scripted.get(name);
    if (!entries || entries.length === 0) return { hold: true };
    return entries.length > 1 ? entries.shift() : entries[0];
  }

  function invoke(name, args) {
    calls.push({ name, args: copy(args) });
    const entry = nextEntry(name);
    return new Promise((resolve, reject) => {
      if ('value' in entry) resolve(copy(entry.value));
      else if ('error' in entry) reject(entry.error);
      else pending.push({ name, resolve, reject });
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => listeners.get(event).delete(handler);
  }

  window.__bridge = {
    calls,
    violations,
    script(name, entries) { scripted.set(name, entries); },
    pendingCount(name) { return pending.filter((p) => p.name === name).length; },
    settle(name, outcome) {
      const index = pending.findIndex((p) => p.name === name);
      if (index < 0) return false;
      const [call] = pending.splice(index, 1);
      if ('value' in outcome) call.resolve(copy(outcome.value));
      else call.reject(outcome.error);
      return true;
    },
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler({ event, payload: copy(payload) });
    },
  };

  window.tolvek = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({
      minimize() { calls.push({ name: 'window.minimize' }); },
      close() { calls.push({ name: 'window.close' }); },
    }),
  });
}

const T0 = Date.parse('2026-03-01T12:00:00Z');

export class Harness {
  async start() {
    this.server = http.createServer(serve);
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.base = `http://127.0.0.1:${this.server.address().port}`;
    this.browser = await chromium.launch({ executablePath: findChromium() });
    return this;
  }

  async stop() {
    await this.browser?.close();
    await new Promise((resolve) => (this.server ? this.server.close(resolve) : resolve()));
  }

  // Opens the page with the given scripted answers ({ command: entry or [entries] }, an entry being
  // { value }, { error } or { hold: true }). The page's clock stands still until the test moves it.
  async open({ answers = {}, viewport = { width: 1040, height: 640 }, reducedMotion = 'no-preference' } = {}) {
    const context = await this.browser.newContext({ viewport, reducedMotion, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const view = new PageView(context, page, this.base);
    page.on('pageerror', (error) => view.errors.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') view.consoleErrors.push(message.text());
    });
    const normalised = {};
    for (const [name, entries] of Object.entries(answers)) {
      normalised[name] = Array.isArray(entries) ? entries : [entries];
    }
    await page.addInitScript(installBridge, { answers: normalised });
    await page.clock.install({ time: T0 });
    await page.clock.pauseAt(T0 + 1000);
    await page.goto(this.base + '/');
    return view;
  }
}

export class PageView {
  constructor(context, page, base) {
    this.context = context;
    this.page = page;
    this.base = base;
    this.errors = [];
    this.consoleErrors = [];
  }

  calls() { return this.page.evaluate(() => window.__bridge.calls); }

  async names() { return (await this.calls()).map((call) => call.name); }

  async callsOf(name) { return (await this.calls()).filter((call) => call.name === name); }

  // Waits until the command has been called at least `count` times.
  async waitForCalls(name, count = 1) {
    await this.page.waitForFunction(([n, c]) => window.__bridge.calls.filter((call) => call.name === n).length >= c,
      [name, count]);
  }

  script(name, entries) {
    return this.page.evaluate(([n, e]) => window.__bridge.script(n, e), [name, Array.isArray(entries) ? entries : [entries]]);
  }

  // Answers the oldest waiting call of the command, once one waits.
  async resolve(name, value) {
    await this.page.waitForFunction((n) => window.__bridge.pendingCount(n) > 0, name);
    await this.page.evaluate(([n, v]) => window.__bridge.settle(n, { value: v }), [name, value]);
  }

  async reject(name, text) {
    await this.page.waitForFunction((n) => window.__bridge.pendingCount(n) > 0, name);
    await this.page.evaluate(([n, t]) => window.__bridge.settle(n, { error: t }), [name, text]);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__bridge.emit(e, p), [event, payload]);
  }

  text(selector) { return this.page.locator(selector).first().textContent(); }

  // Waits until the element's text is exactly the given one.
  async waitForText(selector, expected) {
    try {
      await this.page.waitForFunction(([s, t]) => {
        const element = document.querySelector(s);
        return element !== null && element.textContent === t;
      }, [selector, expected], { timeout: 20000 });
    } catch {
      assert.equal(await this.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector),
        expected, `text of ${selector}`);
    }
  }

  // Waits until the function, run in the page, returns true; on a time-out the assertion shows what
  // it returned last.
  async waitUntil(fn, arg, message) {
    try {
      await this.page.waitForFunction(fn, arg, { timeout: 20000 });
    } catch {
      assert.fail(message || `condition not met: ${fn}`);
    }
  }

  // Asserts what every test must end with: no script error, no blocked resource.
  async finish() {
    const violations = await this.page.evaluate(() => window.__bridge.violations);
    await this.context.close();
    assert.deepEqual(this.errors, [], 'page errors');
    assert.deepEqual(violations, [], 'content security policy violations');
  }
}

// get_info answers: the defaults of an installed game on a 16 GiB machine, with changes.
export function info(changes = {}) {
  return {
    home: '/home/player/.local/share/TOLVEK-Game',
    settings: { memory_mb: 8192, addons: [], join_server: true, after_start: 'minimize', window: '' },
    ram_mb: 16384,
    good_memory: 8192,
    max_memory: 13312,
    installed: true,
    server: 'play.example.org:25565',
    news: [],
    launcher_version: '0.1.0',
    addons: [],
    ...changes,
  };
}

export function addon(changes = {}) {
  return {
    id: 'pack', name: 'Pack', text: 'A pack.', kind: 'resourcepacks', group: '', one_of: false,
    author: 'someone', page: '', icon: '', images: [], size: 5 * 1048576, on: false, installed: false,
    ...changes,
  };
}

export const ONLINE = { online: true, players: 3, max: 20, names: ['Alex', 'Steve', 'Kai'], version: 'GTNH 2.7.2', ping_ms: 42 };
export const OFFLINE = { online: false, players: 0, max: 0, names: [], version: '', ping_ms: 0 };

export function prepared(changes = {}) {
  return { installed: [], updated_files: 0, removed_files: 0, offline: false, notice: '', ...changes };
}
