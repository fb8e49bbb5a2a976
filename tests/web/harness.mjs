// Drives the page in headless Chromium through playwright-core. The page's
// files come straight from web/ and the API is answered by a small fake that
// the test controls, so no node runs; `real` pages talk to a real node.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(import.meta.url);

// playwright-core lives outside the tree (scripts/setup installs it).
export function findPlaywright() {
  const dirs = [process.env.KP_NODE_MODULES, path.join(os.homedir(), '.cache/kestrelpass/npm/node_modules')].filter(Boolean);
  for (const d of dirs) {
    const p = path.join(d, 'playwright-core');
    if (fs.existsSync(p)) return require(p);
  }
  return null;
}
export const CHROMIUM = process.env.KP_CHROMIUM || '/usr/bin/chromium';

// The processors this process may run on (a taskset or a container's CPU
// set limits them), as the C++ tests count them.
export function processors() {
  return Math.max(1, typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length);
}

// How many times slower than a quiet machine this one runs now, by the same
// rule as the C++ tests' waits: the last minute's load average per processor
// this process may use, at least 1 and at most 8; KP_TEST_TIME_SCALE instead
// when it is set to a number.
export function loadFactor() {
  const env = Number(process.env.KP_TEST_TIME_SCALE);
  if (env > 0) return env;
  return Math.min(8, Math.max(1, os.loadavg()[0] / processors()));
}

// `ms` stretched by the load factor: a test's own limit for what must happen.
export const scaled = (ms) => Math.round(ms * loadFactor());

// Waits in real time until `check()` (which may return a promise) is truthy,
// up to a minute stretched by the load; `what` names it in the failure.
export async function untilHere(check, what) {
  for (const end = Date.now() + scaled(60000); Date.now() < end; ) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('timed out waiting for ' + (what || check.toString()));
}

// untilHere for `fn(arg)` run in the page. The page's own timers may be fake,
// so the waiting is done from here.
export const untilInPage = (page, fn, arg, what) =>
  untilHere(() => page.evaluate(fn, arg), what || fn.toString());

// Why the page tests cannot run here, or "" when they can.
export function missing() {
  if (!findPlaywright()) return 'playwright-core is not installed (run scripts/setup)';
  if (!fs.existsSync(CHROMIUM)) return 'chromium is not installed (run scripts/setup)';
  return '';
}

export async function launch() {
  const pw = findPlaywright();
  // A browser without a saved profile: every context starts fresh.
  const browser = await pw.chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    browser,
    // A page in a context of its own (its own clock and storage), closed
    // together with the page.
    async newPage() {
      const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
      // Playwright's own limit for a click or a load (30 s) stretches with
      // the load like every other wait: a busy machine is slow, not wrong.
      context.setDefaultTimeout(scaled(30000));
      context.setDefaultNavigationTimeout(scaled(30000));
      const page = await context.newPage();
      page.on('close', () => context.close().catch(() => {}));
      return page;
    },
    async close() {
      await browser.close();
    },
  };
}

const TAGS = { 'pt-br': 'pt-BR', 'zh-cn': 'zh-Hans', 'zh-tw': 'zh-Hant' };
// The translation script as the node serves it for a language.
export function i18nScript(lang) {
  let dict = {};
  if (lang !== 'ko') {
    const read = (code) => JSON.parse(fs.readFileSync(path.join(ROOT, 'locales', code + '.json'), 'utf8'));
    dict = read('en');
    if (lang !== 'en') for (const [k, v] of Object.entries(read(lang))) if (v) dict[k] = v;
  }
  return 'window.KP_I18N=' + JSON.stringify({ dict, html: TAGS[lang] || lang, lang }) + ';';
}

export function baseState() {
  return {
    version: '2.0.1',
    self: {
      id: 'self000000000000', name: '작업실 데스크톱', os: 'linux', ip: '192.168.0.10', code: '4821', address: '192.168.0.10:4000',
      monitors: [{ x: 0, y: 0, w: 2560, h: 1440, primary: true }],
      controlOthers: true, allowRemote: true, clipShare: true, clipAvailable: true, hotkey: 'Ctrl + F12', cursorKey: true,
      hotkeyMod: 'ctrl', hotkeyKey: 'f12',
      hotkeyMods: [{ value: 'ctrl', label: 'Ctrl' }, { value: 'alt', label: 'Alt' }, { value: 'shift', label: 'Shift' }],
      hotkeyKeys: [{ value: 'f12', label: 'F12' }, { value: 'f11', label: 'F11' }, { value: 'home', label: 'Home' }],
      shutdownPeers: false, dragFiles: true, dragAvailable: true, keepAwake: false, canArrange: true, canShutdown: true,
      input: 'ok', restarts: 0, autoConnect: true, autoUpdate: true, autoStart: false, canInstall: true, installed: true,
      oneTime: false, showInstall: false, installDir: '/home/u/.local/bin', runningFrom: '/home/u/.local/bin', caption: 'KestrelPass 2.0.1',
    },
    peers: [], requests: [], prompt: null, activity: [], transfers: [],
  };
}

export function peer(over) {
  return Object.assign({
    id: 'p000000000000001', name: 'Laptop', os: 'windows', osName: 'Windows 11', ip: '192.168.0.21', version: '2.0.1', state: 'connected',
    side: 'right', sideSet: true, monitors: [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }], accept: true, rtt: 2.4, active: false,
    controls: false, files: true, arrange: true,
  }, over);
}

// Opens the page against a fake API. `state` is read on every poll (a
// function or an object); `answer(route, body)` may return {status, body}
// or a promise of it.
export async function fakePage(browser, { state, lang = 'ko', width = 1100, height = 720, answer, clock } = {}) {
  const page = await browser.newPage();
  await page.setViewportSize({ width, height });
  if (clock) {
    // Time stands still until the test moves it. The pause lies well ahead
    // of the start, since the fake time runs on until the pause takes hold
    // and a loaded machine may take a while; nothing runs before the page
    // loads, so the jump passes no timer.
    await page.clock.install({ time: new Date('2026-01-05T09:00:00') });
    await page.clock.pauseAt(new Date('2026-01-05T10:00:00'));
  }
  const calls = [];
  let polls = 0;
  let pollReply = null; // {status} to fail polls
  const api = {
    page, calls,
    state: typeof state === 'function' ? state : () => state,
    get polls() { return polls; },
    failPolls(on) { pollReply = on ? { status: 503 } : null; },
    lastCall(route) { return [...calls].reverse().find((c) => c.route === route); },
  };
  // On the page's own context, so a window the page opens is served too.
  await page.context().route('http://kp.test/**', async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const p = url.pathname;
    if (p === '/i18n.js') return route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: i18nScript(lang) });
    if (p === '/api/state') {
      polls++;
      if (req.headers()['x-token'] !== 'tok') return route.fulfill({ status: 403, body: 'forbidden' });
      if (pollReply) return route.fulfill({ status: pollReply.status, body: 'down' });
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(api.state()) });
    }
    if (p.startsWith('/api/')) {
      const r = p.slice(5);
      let body = null;
      if (r === 'upload') body = { headers: req.headers(), size: (req.postDataBuffer() || Buffer.alloc(0)).length };
      else body = JSON.parse(req.postData() || '{}');
      calls.push({ route: r, body });
      // An answer may be a promise, to hold the reply back.
      const a = (answer && (await answer(r, body))) || { status: 200, body: { ok: true } };
      return route.fulfill({ status: a.status || 200, contentType: 'application/json', body: JSON.stringify(a.body) + '\n' });
    }
    const fonts = process.env.KP_FONT_DIR || path.join(os.homedir(), '.cache/kestrelpass/fonts-pretendard-1.3.9-barlow-5.3.0');
    const file = p.startsWith('/fonts/') ? path.join(fonts, p.slice(1)) : path.join(ROOT, 'web', p === '/' ? 'index.html' : p.slice(1));
    if (p === '/icon.svg' && !fs.existsSync(file)) return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5" fill="#C15F3C"/></svg>' });
    if (p.includes('..') || !fs.existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.svg': 'image/svg+xml' };
    return route.fulfill({ status: 200, contentType: types[path.extname(file)] || 'application/octet-stream', body: fs.readFileSync(file) });
  });
  await page.goto('http://kp.test/?t=tok');
  return api;
}
