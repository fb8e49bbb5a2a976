// One user path through the page of a real node, run by the node's own tests
// (tests/app/page/page_test.cpp), which set the node up and check the result:
//   node tests/web/real.mjs SCENARIO PAGE-ADDRESS [PEER-ID] [fonts]
// With "fonts" the page must also have loaded its text font from the node.
// Exits 0 when the page did its part, 1 with the reason otherwise.
import { launch, scaled, untilHere, untilInPage } from './harness.mjs';

const [scenario, url, peerId, fonts] = process.argv.slice(2);
const until = untilInPage;

const scenarios = {
  // An incoming request is approved in its dialog.
  async approve(page) {
    await until(page, () => /asker/.test((document.querySelector('#dlg .dlg-title') || {}).textContent || ''), null, 'the request dialog');
    await page.click('#dlg .btn.primary');
  },
  // An incoming request is refused in its dialog, which then closes.
  async deny(page) {
    await until(page, () => /asker/.test((document.querySelector('#dlg .dlg-title') || {}).textContent || ''), null, 'the request dialog');
    await page.click('#dlg .btn:not(.primary)');
    await until(page, () => document.getElementById('dlg-layer').hidden, null, 'the answered dialog to close');
  },
  // The code prompt is answered with the other computer's code.
  async prompt(page) {
    await until(page, () => !!document.querySelector('#dlg .digit'), null, 'the code prompt');
    await page.focus('#dlg .digit');
    await page.keyboard.type('5678');
    await until(page, () => !document.querySelector('#dlg .digit'), null, 'the prompt to close');
  },
  // The console's settings form: the place of every computer shows the
  // text given (the third argument), and saving the form as shown comes back
  // with the confirmation.
  async form(page) {
    const shown = await page.$$eval('select', (els) => els.map((e) => (e.selectedOptions[0] ? e.selectedOptions[0].textContent : '')));
    if (!shown.length || shown.some((t) => t !== peerId)) throw new Error('the places show ' + JSON.stringify(shown) + ', not ' + JSON.stringify(peerId));
    await Promise.all([page.waitForURL(/saved=1/), page.click('button[type=submit]')]);
    if (!(await page.textContent('body')).includes('✔')) throw new Error('no confirmation after saving');
  },
  // The peer is dragged to the left of this computer.
  async side(page) {
    const sel = `.comp.remote[data-id="${peerId}"]`;
    await until(page, (s) => !!document.querySelector(s), sel, 'the peer on the stage');
    const box = await page.$eval(sel + ' .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    const to = await page.$eval('.comp.local .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x - r.width * 0.45, y: r.y + r.height / 2 }; });
    const placed = page.waitForResponse((r) => r.url().includes('/api/side'), { timeout: scaled(60000) });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + ((to.x - box.x) * i) / 10, box.y + ((to.y - box.y) * i) / 10);
    await page.mouse.up();
    const reply = await placed;
    if (!reply.ok()) throw new Error('side answered ' + reply.status() + ' ' + (await reply.text()));
  },
  // Two files are dropped on the peer's drawing.
  async drop(page) {
    const sel = `.comp.remote[data-id="${peerId}"]`;
    await until(page, (s) => !!document.querySelector(s), sel, 'the peer on the stage');
    const sent = page.waitForResponse((r) => r.url().includes('/api/sendfiles'), { timeout: scaled(60000) });
    await page.evaluate((s) => {
      const dt = new DataTransfer();
      dt.items.add(new File(['dropped text'], 'note.txt'));
      dt.items.add(new File(['안녕'], '한글 이름.txt'));
      document.querySelector(s).dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, sel);
    const reply = await sent;
    if (!reply.ok()) throw new Error('sendfiles answered ' + reply.status() + ' ' + (await reply.text()));
  },
  // One large file is dropped on the peer's drawing; the status line must
  // move by bytes while it is handed to the node, not jump from 0 % to 100 %.
  async dropbig(page) {
    const sel = `.comp.remote[data-id="${peerId}"]`;
    await until(page, (s) => !!document.querySelector(s), sel, 'the peer on the stage');
    const sent = page.waitForResponse((r) => r.url().includes('/api/sendfiles'), { timeout: scaled(120000) });
    await page.evaluate((s) => {
      window.kpSeen = [];
      const status = document.getElementById('status');
      new MutationObserver(() => {
        const x = status.querySelector('.st-xfer');
        if (x) window.kpSeen.push(x.textContent);
      }).observe(status, { childList: true, subtree: true, characterData: true });
      const bytes = new Uint8Array(96 << 20);
      for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 0xff;
      const dt = new DataTransfer();
      dt.items.add(new File([bytes], 'big.bin'));
      document.querySelector(s).dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, sel);
    const reply = await sent;
    if (!reply.ok()) throw new Error('sendfiles answered ' + reply.status() + ' ' + (await reply.text()));
    const seen = await page.evaluate(() => window.kpSeen);
    const between = seen.map((t) => Number((t.match(/(\d+)%$/) || [])[1])).filter((p) => p > 0 && p < 100);
    if (!between.length) throw new Error('the upload showed no progress between 0 % and 100 %: ' + JSON.stringify(seen));
  },
  // The page is opened a second time in the same browser: its fixed files
  // (document, scripts, styles, fonts, translations) come from the browser's
  // cache, asked again by their tags, so only the node's answers carry
  // bodies. The first load must have fetched them whole.
  async again(page) {
    await until(page, () => !document.getElementById('app').classList.contains('busy'), null, 'the first state');
    await page.evaluate(async () => { await document.fonts.ready; });
    // A request belongs to the load during which it started; the first
    // load's late ones (the tab's icon comes after the page) end first.
    load = 2;
    await untilHere(() => inFlight[1] === 0, 'the first load\'s requests to end');
    await page.goto(url);
    await until(page, () => !document.getElementById('app').classList.contains('busy'), null, 'the second state');
    await page.evaluate(async () => { await document.fonts.ready; });
    const all = await Promise.all(fetched.splice(0));
    const first = all.filter((f) => f.load === 1);
    const second = all.filter((f) => f.load === 2);
    const fixed = (list) => list.filter((f) => !new URL(f.url).pathname.startsWith('/api/'));
    const bytes = (list) => list.reduce((n, f) => n + f.body, 0);
    const report = `first load ${bytes(first)} bytes (${bytes(fixed(first))} of fixed files), second load ${bytes(second)} bytes (${bytes(fixed(second))} of fixed files)`;
    console.log(report);
    if (bytes(fixed(first)) === 0) throw new Error('the first load fetched no fixed file: ' + report);
    if (fixed(first).some((f) => f.url.includes('/fonts/')) !== fixed(first).some((f) => f.url.includes('/fonts/') && f.body > 0)) {
      throw new Error('a font came without its bytes the first time: ' + report);
    }
    // What the first load fetched whole comes from the cache the second
    // time. The icon is asked twice at once (the tab's and the page's); on a
    // busy machine the browser may let one of two requests for one address
    // past its cache while the other holds the entry, so a file counts as
    // fetched again only when none of its requests came from the cache.
    const whole = new Set(fixed(first).filter((f) => f.body > 0).map((f) => f.url));
    const cached = new Set(fixed(second).filter((f) => f.body === 0).map((f) => f.url));
    const again = fixed(second).filter((f) => f.body !== 0 && whole.has(f.url) && !cached.has(f.url));
    if (again.length) throw new Error('fetched again: ' + again.map((f) => `${f.url} (${f.body} bytes)`).join(', ') + '; ' + report);
  },
};

// Every request the page finished: its address and the bytes of its body
// that came over the network (0 for an answer from the cache or a 304).
const fetched = [];
// The load the page is in (the `again` scenario loads it twice), and the
// requests of each load not yet finished or failed.
let load = 1;
const inFlight = { 1: 0, 2: 0 };
const loadOf = new WeakMap();

const run = scenarios[scenario];
if (!run || !url) {
  console.error('usage: real.mjs again|approve|deny|form|prompt|side|drop|dropbig PAGE-ADDRESS [PEER-ID]');
  process.exit(2);
}
const browser = await launch();
let code = 0;
try {
  const page = await browser.newPage();
  page.on('request', (req) => {
    loadOf.set(req, load);
    inFlight[load]++;
  });
  page.on('requestfailed', (req) => {
    if (loadOf.has(req)) inFlight[loadOf.get(req)]--;
  });
  page.on('requestfinished', (req) => {
    const of = loadOf.get(req) || load;
    if (loadOf.has(req)) inFlight[of]--;
    fetched.push(
      req.sizes().then(
        (s) => ({ url: req.url(), body: s.responseBodySize, load: of }),
        // Sizes that are gone (the page moved on) cannot show a cached file.
        () => ({ url: req.url(), body: -1, load: of }),
      ),
    );
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await run(page);
  // Let the page's last call finish before the browser goes (the settings
  // form is a plain page of its own).
  if (scenario !== 'form') await until(page, () => !document.getElementById('app').classList.contains('busy'), null, 'the first state');
  if (errors.length) throw new Error('page errors: ' + errors.join('; '));
  if (fonts === 'fonts') {
    const loaded = await page.evaluate(async () => (await document.fonts.load('600 13px Pretendard', '연결')).length);
    if (!loaded) throw new Error('the page font did not load from the node');
  }
} catch (e) {
  console.error(scenario + ': ' + (e && e.message ? e.message : e));
  code = 1;
} finally {
  await browser.close();
}
process.exit(code);
