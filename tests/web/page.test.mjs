// The page alone against a fake API: polling and its failure rules on a
// controlled clock, translation, the digit fields, dialogs, the editor's
// keyboard and mouse paths, the update card and dropping files.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, fakePage, baseState, peer, missing, processors, untilHere, untilInPage } from './harness.mjs';

const why = missing();
let browser;
const cases = [];
const it = (name, fn) => cases.push([name, fn]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = (page, fn, arg) => untilInPage(page, fn, arg);
// Advances the fake clock until the page has taken in the answer of one
// more poll.
const polled = (api) => api.page.evaluate(() => Number(document.body.dataset.polled || 0));
async function nextPoll(api) {
  const n = await polled(api);
  await api.page.clock.runFor(700);
  await until(api.page, (n) => Number(document.body.dataset.polled || 0) !== n, n);
}
const endShown = (api) => api.page.evaluate(() => !document.getElementById('end').hidden && document.getElementById('end-title').textContent);
const ready = (api) => until(api.page, () => !document.getElementById('app').classList.contains('busy'));

it('four failed polls in a row end the page, three do not, and a success hides it again', async () => {
  const api = await fakePage(browser, { state: baseState(), clock: true });
  await ready(api);
  api.failPolls(true);
  for (let i = 0; i < 3; i++) await nextPoll(api);
  assert.equal(await endShown(api), false);
  api.failPolls(false);
  await nextPoll(api);
  api.failPolls(true);
  for (let i = 0; i < 3; i++) await nextPoll(api);
  assert.equal(await endShown(api), false);
  await nextPoll(api);
  assert.equal(await endShown(api), 'KestrelPass를 종료했습니다');
  api.failPolls(false);
  await nextPoll(api);
  assert.equal(await endShown(api), false);
  await api.page.close();
});

it('after an update reached installing the page waits 30 failures and reports the 31st', async () => {
  const s = baseState();
  s.update = { state: 'installing', version: '2.1.0' };
  const api = await fakePage(browser, { state: s, clock: true });
  await ready(api);
  await until(api.page, () => !document.getElementById('card-layer').hidden);
  api.failPolls(true);
  for (let i = 0; i < 30; i++) await nextPoll(api);
  assert.equal(await endShown(api), false);
  await nextPoll(api);
  assert.equal(await endShown(api), '업데이트했습니다');
  await api.page.close();
});

it('after quitting the end screen stays, whatever the polls say', async () => {
  const api = await fakePage(browser, { state: baseState(), clock: true });
  await ready(api);
  await api.page.click('#me-settings');
  await api.page.click('#sheet-quit');
  await until(api.page, () => !document.getElementById('end').hidden);
  assert.deepEqual(api.lastCall('quit').body, {});
  for (let i = 0; i < 3; i++) await nextPoll(api);
  api.failPolls(true);
  for (let i = 0; i < 5; i++) await nextPoll(api);
  assert.equal(await endShown(api), 'KestrelPass를 종료했습니다');
  await api.page.close();
});

// The program is about to come back hidden: nothing will take this window's
// place, so the page closes it at the first state that says so. The window
// is one a browser lets the page close (as the app-mode window is): opened
// by a script.
// Real time here: the window goes away in the middle of its polling, which a
// fake clock's step would trip over.
it('a relaunch without a window closes the page', async () => {
  let s = baseState();
  const api = await fakePage(browser, { state: () => s });
  await ready(api);
  const [win] = await Promise.all([api.page.waitForEvent('popup'), api.page.evaluate(() => void window.open('/?t=tok'))]);
  await until(win, () => Number(document.body.dataset.polled || 0) >= 2);
  assert.equal(win.isClosed(), false);
  s = Object.assign(baseState(), { relaunch: 'hidden' });
  await untilHere(() => win.isClosed());
  await api.page.close();
});

it('a browser that keeps the window open shows that the program comes back hidden, and it stays', async () => {
  let s = baseState();
  const api = await fakePage(browser, { state: () => s, clock: true, lang: 'en' });
  await ready(api);
  // A tab the user opened: the browser ignores the page's close.
  await api.page.evaluate(() => {
    window.close = () => {
      document.body.dataset.closeAsked = String(Number(document.body.dataset.closeAsked || 0) + 1);
    };
  });
  s = Object.assign(baseState(), { relaunch: 'hidden' });
  await nextPoll(api);
  assert.equal(await endShown(api), 'Updating');
  assert.equal(
    await api.page.textContent('#end-text'),
    'KestrelPass is starting again without a window. You can close this window; to open it again, start KestrelPass.',
  );
  assert.equal(await api.page.evaluate(() => document.body.dataset.closeAsked), '1');
  // The program goes: the failed polls neither replace nor hide the screen,
  // nor do later answers.
  api.failPolls(true);
  for (let i = 0; i < 6; i++) await nextPoll(api);
  assert.equal(await endShown(api), 'Updating');
  api.failPolls(false);
  s = baseState();
  await nextPoll(api);
  assert.equal(await endShown(api), 'Updating');
  await api.page.close();
});

it('digit fields: paste fills on, backspace goes back, own code makes no call', async () => {
  const api = await fakePage(browser, { state: baseState() });
  await ready(api);
  const page = api.page;
  const f = (i) => `#code-digits input:nth-child(${i + 1})`;
  await page.focus(f(0));
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData('text', '12');
    document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  const values = () => page.$$eval('#code-digits input', (els) => els.map((e) => e.value));
  assert.deepEqual(await values(), ['1', '2', '', '']);
  assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('#code-digits input')).indexOf(document.activeElement)), 2);
  await page.keyboard.press('Backspace');
  assert.deepEqual(await values(), ['1', '', '', '']);
  // This computer's own code: a red message and no call.
  await page.fill(f(0), '');
  await page.focus(f(0));
  await page.keyboard.type('4821');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code-go');
  await page.click('#code-go');
  assert.equal(await page.textContent('#code-msg'), '이 컴퓨터의 코드입니다.');
  assert.equal(api.lastCall('code'), undefined);
  for (let i = 0; i < 4; i++) await page.fill(f(i), '');
  await page.focus(f(0));
  await page.keyboard.type('5678');
  await page.click('#code-go');
  await until(page, () => document.getElementById('code-msg').textContent === '찾는 중…');
  assert.deepEqual(api.lastCall('code').body, { code: '5678' });
  await page.close();
});

it('peer rows: texts are translated, names stay text, times are rounded', async () => {
  const s = baseState();
  s.peers = [
    peer({ id: 'a', name: '<b>bold</b>', rtt: 0.4 }),
    peer({ id: 'b', name: 'Twelve', rtt: 12.6, side: 'left' }),
    peer({ id: 'c', name: 'Unknown', rtt: -1, side: 'top' }),
    peer({ id: 'd', name: 'Old', state: 'outdated', version: '1.0.0', side: undefined }),
  ];
  const api = await fakePage(browser, { state: s, lang: 'en' });
  await ready(api);
  const page = api.page;
  const details = await page.$$eval('.row .row-details', (els) => els.map((e) => e.textContent));
  assert.equal(details[0], 'Windows 11 · <1 ms');
  assert.equal(details[1], 'Windows 11 · 13 ms');
  assert.equal(details[2], 'Windows 11');
  assert.equal(details[3], 'Old version 1.0.0, needs the new version');
  assert.equal(await page.$$eval('.row .name', (els) => els[0].textContent), '<b>bold</b>');
  assert.equal(await page.$$eval('.row .name b', (els) => els.length), 0);
  assert.equal(await page.textContent('#peers-card-title, .peers-card h2'), 'Computers on the network');
  assert.equal(await page.getAttribute('#me-settings', 'aria-label'), 'Settings');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

it('a request comes before the prompt and is answered from its dialog', async () => {
  let s = baseState();
  s.requests = [{ id: 'r1', name: 'Asker', os: 'windows', ip: '10.0.0.9', check: '123 456', remain: 30 }];
  s.prompt = { addr: '10.0.0.5:4000', name: 'Office', invited: false };
  const api = await fakePage(browser, { state: () => s });
  await ready(api);
  const page = api.page;
  assert.equal(await page.textContent('#dlg .dlg-title'), 'Asker에서 연결을 요청했습니다');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '허용');
  assert.equal(await page.$eval('.timebar-fill', (e) => e.style.width), '50%');
  await page.keyboard.press('Enter');
  await untilHere(() => api.lastCall('answer'));
  assert.deepEqual(api.lastCall('answer').body, { id: 'r1', allow: true });
  s = Object.assign({}, s, { requests: [] });
  await until(page, () => document.querySelector('#dlg .dlg-title').textContent === 'Office에 연결');
  // The prompt's fields have focus; a full code submits it.
  await page.keyboard.type('9876');
  await untilHere(() => api.lastCall('prompt'));
  assert.deepEqual(api.lastCall('prompt').body, { code: '9876' });
  await page.click('text=코드 대신 허용 요청 보내기');
  await untilHere(() => api.calls.filter((c) => c.route === 'prompt').length === 2);
  assert.deepEqual(api.lastCall('prompt').body, { request: true });
  await page.close();
});

it('an invitation that needs a code opens the code dialog, which checks before calling', async () => {
  const s = baseState();
  s.peers = [peer({ id: 'x1', name: 'Far', state: 'available', side: undefined, rtt: -1 })];
  const api = await fakePage(browser, { state: s, answer: (r) => (r === 'invite' ? { body: { needCode: true, ok: true } } : r === 'code' ? { status: 400, body: { error: '코드가 맞지 않습니다' } } : null) });
  await ready(api);
  const page = api.page;
  await page.click('.row.st-available .btn');
  await until(page, () => document.querySelector('#dlg .dlg-title') && document.querySelector('#dlg .dlg-title').textContent === 'Far에 연결');
  await page.click('#dlg .btn.primary');
  assert.equal(await page.textContent('#dlg .msg'), '4자리 숫자를 모두 입력하세요.');
  await page.focus('#dlg .digit');
  await page.keyboard.type('4821');
  assert.equal(await page.textContent('#dlg .msg'), '이 컴퓨터의 코드입니다.');
  assert.equal(api.lastCall('code'), undefined);
  await page.focus('#dlg .digit');
  await page.keyboard.type('1111');
  await until(page, () => document.querySelector('#dlg .msg').textContent === '코드가 맞지 않습니다');
  assert.deepEqual(api.lastCall('code').body, { code: '1111', id: 'x1' });
  await page.keyboard.press('Escape');
  await until(page, () => document.getElementById('dlg-layer').hidden);
  await page.close();
});

it('feedback: blank fields are refused without a call and the draft survives redraws', async () => {
  let s = baseState();
  const api = await fakePage(browser, { state: () => s });
  await ready(api);
  const page = api.page;
  await page.click('#fb-open');
  await page.fill('#fb-title', '   ');
  await page.click('#dlg .btn.primary');
  assert.equal(await page.textContent('#dlg .msg'), '제목을 입력하세요.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'fb-title');
  await page.fill('#fb-title', 'Idea');
  await page.fill('#fb-body', 'More keys');
  s = Object.assign({}, s, { peers: [peer({})] });
  await until(page, () => document.querySelectorAll('.row').length === 1);
  assert.equal(await page.inputValue('#fb-body'), 'More keys');
  assert.equal(await page.textContent('#dlg .fl .counter'), '4 / 100');
  await page.click('#dlg .btn.primary');
  await until(page, () => document.getElementById('dlg-layer').hidden);
  assert.deepEqual(api.lastCall('feedback').body, { title: 'Idea', body: 'More keys' });
  assert.equal(await page.textContent('#note-text'), '의견을 보냈습니다.');
  await page.close();
});

it('the editor places peers by keyboard and by dragging, and gates block crossing', async () => {
  const s = baseState();
  s.peers = [peer({ id: 't1', name: 'Top', side: 'top', align: 'end' }), peer({ id: 'r1', name: 'Right', side: 'right' })];
  // The fake node takes each placement, as the real one does.
  const answer = (route, body) => {
    if (route === 'side') Object.assign(s.peers.find((p) => p.id === body.id), { side: body.side, align: body.align || undefined });
    return null;
  };
  const api = await fakePage(browser, { state: () => JSON.parse(JSON.stringify(s)), width: 1200, height: 800, answer });
  await ready(api);
  const page = api.page;
  await until(page, () => document.querySelectorAll('.comp.remote').length === 2);
  const label = (pos) => until(page, (pos) => (document.querySelector('.comp.remote[data-id="t1"]') || {}).ariaLabel === `Top, 이 컴퓨터의 ${pos}. 끌어서 옮기거나 화살표 키로 위치를 바꿉니다.`, pos);
  const press = async (key, want, pos) => {
    const n = api.calls.filter((c) => c.route === 'side').length;
    await page.focus('.comp.remote[data-id="t1"]');
    await page.keyboard.press(key);
    await untilHere(() => api.calls.filter((c) => c.route === 'side').length === n + 1);
    assert.deepEqual(api.lastCall('side').body, want);
    await label(pos);
  };
  await label('위쪽 오른편');
  // Left and Right step along the top; past the end they leave it.
  await press('ArrowLeft', { id: 't1', side: 'top', align: '' }, '위쪽');
  await press('ArrowRight', { id: 't1', side: 'top', align: 'end' }, '위쪽 오른편');
  await press('ArrowRight', { id: 't1', side: 'right', align: '' }, '오른쪽');
  await press('ArrowUp', { id: 't1', side: 'top', align: '' }, '위쪽');
  // Dragging the right-hand peer over to the left of this computer, once a
  // poll started after the last placement has been drawn.
  const seen = await page.evaluate(() => Number(document.body.dataset.polled));
  await until(page, (n) => Number(document.body.dataset.polled) >= n + 2, seen);
  const box = await page.$eval('.comp.remote[data-id="r1"] .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  // To the left of this computer's screen, level with its middle.
  const local = await page.$eval('.comp.local .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x - r.width * 0.45, y: r.y + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + ((local.x - box.x) * i) / 10, box.y + ((local.y - box.y) * i) / 10);
  assert.ok((await page.$$('.slot')).length >= 6);
  assert.equal((await page.$$('.slot.chosen')).length, 1);
  await page.mouse.up();
  await untilHere(() => api.lastCall('side').body.id === 'r1');
  assert.deepEqual(api.lastCall('side').body, { id: 'r1', side: 'left', align: '' }, JSON.stringify(api.calls));
  // A gate click blocks crossing into that peer, once the stage shows the
  // placement (a poll redraws the gates, and a click on one being replaced
  // goes nowhere).
  const placed = await page.evaluate(() => Number(document.body.dataset.polled));
  await until(page, (n) => Number(document.body.dataset.polled) >= n + 2, placed);
  await page.click('.gate >> nth=0');
  await untilHere(() => api.lastCall('block'));
  assert.equal(api.lastCall('block').body.block, true);
  await page.close();
});

it('a secondary monitor snaps beside the primary and is sent as an arrangement', async () => {
  const s = baseState();
  s.self.monitors = [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }, { x: 1920, y: 0, w: 1280, h: 1024, primary: false }];
  const api = await fakePage(browser, { state: s, width: 1200, height: 800 });
  await ready(api);
  const page = api.page;
  const scr = await page.$eval('.comp.local .screen.movable', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2, h: r.height }; });
  await page.mouse.move(scr.x, scr.y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(scr.x, scr.y + (scr.h * 0.5 * i) / 5);
  await page.mouse.up();
  await untilHere(() => api.lastCall('arrange'));
  const body = api.lastCall('arrange').body;
  assert.equal(body.id, '');
  assert.deepEqual(body.monitors[0], { x: 0, y: 0, w: 1920, h: 1080, nx: 0, ny: 0 });
  assert.equal(body.monitors[1].nx, 1920);
  assert.ok(body.monitors[1].ny > 0 && body.monitors[1].ny <= 1080 - 1, String(body.monitors[1].ny));
  await page.close();

  // The keyboard does the same: Down wishes it a quarter of its height lower.
  const keys = await fakePage(browser, { state: s, width: 1200, height: 800 });
  await ready(keys);
  await keys.page.focus('.comp.local .screen.movable');
  await keys.page.keyboard.press('ArrowDown');
  await untilHere(() => keys.lastCall('arrange'));
  assert.deepEqual(keys.lastCall('arrange').body.monitors[1], { x: 1920, y: 0, w: 1280, h: 1024, nx: 1920, ny: 256 });
  await keys.page.close();
});

it('the done card sends seen once, 3 s after it was drawn', async () => {
  const s = baseState();
  s.update = { state: 'done', version: '2.1.0' };
  const api = await fakePage(browser, { state: s, clock: true });
  await ready(api);
  assert.equal(await page_text(api, '#ucard h2'), '2.1.0 버전으로 업데이트했습니다');
  await api.page.clock.runFor(2900);
  await sleep(50);
  assert.equal(api.lastCall('update'), undefined);
  await api.page.clock.runFor(200);
  await untilHere(() => api.lastCall('update'));
  assert.deepEqual(api.lastCall('update').body, { action: 'seen' });
  await api.page.clock.runFor(5000);
  await sleep(50);
  assert.equal(api.calls.filter((c) => c.route === 'update').length, 1);
  await api.page.close();
});
const page_text = (api, sel) => api.page.textContent(sel);

it('files dropped on a peer are uploaded one by one and then sent', async () => {
  const s = baseState();
  s.peers = [peer({ id: 'p1', name: 'Receiver', files: true }), peer({ id: 'p2', name: 'Oldie', side: 'left', files: false })];
  const api = await fakePage(browser, { state: s });
  await ready(api);
  const page = api.page;
  const drop = (id) => page.evaluate((id) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello'], 'a.txt', { lastModified: 1700000000000 }));
    dt.items.add(new File(['x'.repeat(10)], '한글 b.txt'));
    document.querySelector(`.comp.remote[data-id="${id}"]`).dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, id);
  await drop('p2');
  await until(page, () => document.getElementById('note-text').textContent.includes('Oldie'));
  assert.equal(api.lastCall('upload'), undefined);
  await drop('p1');
  await untilHere(() => api.lastCall('sendfiles'));
  const ups = api.calls.filter((c) => c.route === 'upload');
  assert.equal(ups.length, 2);
  const batch = ups[0].body.headers['x-batch'];
  assert.match(batch, /^[0-9a-f]{24}$/);
  assert.equal(ups[0].body.headers['x-path'], 'a.txt');
  assert.equal(ups[0].body.headers['x-time'], '1700000000000');
  assert.equal(ups[0].body.size, 5);
  assert.equal(ups[1].body.headers['x-path'], encodeURIComponent('한글 b.txt'));
  assert.equal(ups[1].body.headers['x-batch'], batch);
  assert.deepEqual(api.lastCall('sendfiles').body, { id: 'p1', batch });
  await page.close();
});

it('a one-time run hides the own code and cannot change the layout', async () => {
  const s = baseState();
  s.self.oneTime = true;
  s.self.address = '';
  s.peers = [peer({ id: 'p1', name: 'Peer' })];
  const api = await fakePage(browser, { state: s });
  await ready(api);
  const page = api.page;
  await until(page, () => document.querySelectorAll('.comp.remote').length === 1);
  assert.equal(await page.isHidden('#mycode'), true);
  assert.equal(await page.isHidden('#ipline'), true);
  assert.equal((await page.$$('.gate')).length, 0);
  assert.equal(await page.getAttribute('.comp.remote', 'tabindex'), null);
  assert.equal((await page.$$('.comp.here')).length, 0);
  await page.click('#me-settings');
  assert.equal((await page.$$('#sw-autoUpdate, #sw-autoConnect, #sw-autoStart, #sheet-update')).length, 0);
  await page.close();
});

it('the settings sheet sends one key per switch and Escape closes it', async () => {
  const api = await fakePage(browser, { state: baseState() });
  await ready(api);
  const page = api.page;
  await page.click('#me-settings');
  await page.click('#sw-keepAwake');
  await untilHere(() => api.lastCall('settings'));
  assert.deepEqual(api.lastCall('settings').body, { keepAwake: true });
  await page.keyboard.press('Escape');
  await until(page, () => document.getElementById('sheet-layer').hidden);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'me-settings');
  await page.close();
});

// Collects what the page reports as errors: thrown errors and console errors.
function pageErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  return errors;
}

it('with linked computers whose round trips change, every part of the page keeps updating', async () => {
  let n = 0;
  let key = 'f12';
  let awake = false;
  const state = () => {
    n++;
    const s = baseState();
    s.self.hotkeyKey = key;
    s.self.keepAwake = awake;
    // Round trips that move by more than a tenth of a millisecond on every
    // poll, so each row is rebuilt each time, whatever its place.
    s.peers = [
      peer({ id: 'a', name: 'Alpha', rtt: 2 + n, active: true }),
      peer({ id: 'b', name: 'Beta', side: 'left', rtt: 3 + n / 5 }),
      peer({ id: 'c', name: 'Gamma', side: 'top', rtt: 8 + n / 10 }),
    ];
    return s;
  };
  const api = await fakePage(browser, { state, lang: 'en', clock: true });
  const errors = pageErrors(api.page);
  await ready(api);
  const page = api.page;
  await page.click('#me-settings');
  for (let i = 0; i < 4; i++) await nextPoll(api);
  const rtts = await page.$$eval('.row .row-details', (els) => els.map((e) => e.textContent));
  assert.deepEqual(rtts.length, 3);
  assert.equal(rtts[0], `Windows 11 · ${2 + n} ms`);
  assert.equal(await page.textContent('#status .st-ping'), `${2 + n} ms`);
  // Later parts of the page follow the state at once.
  key = 'f11';
  awake = true;
  await nextPoll(api);
  assert.equal(await page.textContent('#hk-key'), 'F11');
  assert.equal(await page.getAttribute('#sw-keepAwake', 'aria-checked'), 'true');
  assert.equal(await page.textContent('#status .st-ping'), `${2 + n} ms`);
  assert.deepEqual(await page.$$eval('.row .name', (els) => els.map((e) => e.textContent)), ['Alpha', 'Beta', 'Gamma']);
  assert.deepEqual(errors, []);
  await page.close();
});

it('a part of the page that cannot draw its state leaves the other parts drawing', async () => {
  let key = 'f12';
  let bad = false;
  let n = 0;
  const state = () => {
    const s = baseState();
    s.self.hotkeyKey = key;
    // Monitors the stage cannot read, once the page is up; the name changes
    // at every poll so that the stage tries again each time.
    s.peers = [peer({ id: 'a', name: 'Alpha ' + ++n, rtt: 5, active: true, monitors: bad ? 7 : undefined })];
    return s;
  };
  const api = await fakePage(browser, { state, lang: 'en', clock: true });
  const errors = pageErrors(api.page);
  await ready(api);
  const page = api.page;
  bad = true;
  for (let i = 0; i < 3; i++) await nextPoll(api);
  key = 'home';
  await nextPoll(api);
  assert.equal(await page.textContent('#hk-key'), 'Home');
  assert.equal(await page.textContent('#status .st-who'), 'Alpha ' + n);
  // The fault is told once, not at every poll.
  assert.equal(errors.length, 1, errors.join('\n'));
  await page.close();
});

it('a computer whose side nobody chose is drawn as not placed, in the list and on the stage', async () => {
  const s = baseState();
  s.peers = [peer({ id: 'u1', name: 'Newcomer', side: 'left', sideSet: false }), peer({ id: 'p1', name: 'Placed', side: 'right' })];
  const api = await fakePage(browser, { state: s, lang: 'en' });
  await ready(api);
  const page = api.page;
  await until(page, () => document.querySelectorAll('.comp.remote').length === 2);
  assert.equal(await page.$eval('.comp.remote[data-id="u1"]', (e) => e.classList.contains('unplaced')), true);
  assert.equal(await page.$eval('.comp.remote[data-id="p1"]', (e) => e.classList.contains('unplaced')), false);
  assert.equal(await page.textContent('.comp.remote[data-id="u1"] .caption'), 'Newcomernot placed');
  assert.equal(await page.textContent('.comp.remote[data-id="p1"] .caption'), 'Placed');
  assert.equal(
    await page.getAttribute('.comp.remote[data-id="u1"]', 'aria-label'),
    'Newcomer, not placed yet. Drag it or use the arrow keys to choose its place.',
  );
  assert.match(await page.getAttribute('.comp.remote[data-id="p1"]', 'aria-label'), /^Placed, to the right of this computer\. /);
  const details = await page.$$eval('.row .row-details', (els) => els.map((e) => e.textContent));
  assert.deepEqual(details, ['Windows 11 · 2 ms · not placed', 'Windows 11 · 2 ms']);
  await page.close();
});

it('the settings sheet shows up front that a build without updates cannot update, and the message of a check does not stay', async () => {
  const s = baseState();
  s.self.updatesSetUp = false;
  const api = await fakePage(browser, { state: s, lang: 'en' });
  await ready(api);
  const page = api.page;
  await page.click('#me-settings');
  assert.equal(await page.getAttribute('#sw-autoUpdate', 'aria-checked'), 'false');
  assert.equal(await page.$eval('#sw-autoUpdate', (e) => e.disabled), true);
  assert.equal(await page.$eval('#sw-autoUpdate', (e) => e.closest('.set-row').querySelector('.hint').textContent), 'Updates are not set up for this build');
  assert.equal(await page.$eval('#sheet-update', (e) => e.disabled), true);
  await page.close();

  // With updates set up: the switch follows the setting, and a failed
  // check's red text goes with the sheet.
  const t = baseState();
  t.self.updatesSetUp = true;
  const set = await fakePage(browser, { state: t, lang: 'en', answer: (r) => (r === 'update' ? { status: 400, body: { error: 'No network' } } : null) });
  await ready(set);
  await set.page.click('#me-settings');
  assert.equal(await set.page.getAttribute('#sw-autoUpdate', 'aria-checked'), 'true');
  assert.equal(await set.page.$eval('#sw-autoUpdate', (e) => e.disabled), false);
  await set.page.click('#sheet-update');
  await until(set.page, () => document.querySelector('#sheet-body .msg.err') && document.querySelector('#sheet-body .msg.err').textContent === 'No network');
  await set.page.keyboard.press('Escape');
  await set.page.click('#me-settings');
  assert.equal(await set.page.textContent('#sheet-body .msg'), '');
  await set.page.close();
});

it('the feedback button is offered only by a build that has somewhere to send it', async () => {
  for (const [feedback, hidden] of [[false, true], [true, false], [undefined, false]]) {
    const s = baseState();
    if (feedback !== undefined) s.self.feedback = feedback;
    const api = await fakePage(browser, { state: s });
    await ready(api);
    assert.equal(await api.page.isHidden('#fb-open'), hidden, String(feedback));
    await api.page.close();
  }
});

it('an install that stands but could not do all of its work says what on its end screen', async () => {
  const warning = "Installed, but it could not be added to the 'Installed apps' list: access denied";
  for (const [reply, text] of [
    [{ ok: true }, 'A new window opens shortly.'],
    [{ ok: true, warning }, warning],
  ]) {
    const s = baseState();
    Object.assign(s.self, { showInstall: true, installed: false });
    const api = await fakePage(browser, { state: s, lang: 'en', answer: (r) => (r === 'install' ? { status: 200, body: reply } : null) });
    await ready(api);
    const page = api.page;
    await page.click('#me-settings');
    await page.click('#sheet-body .btn.install');
    await page.click('#sheet-body .install-go');
    await until(page, () => !document.getElementById('end').hidden);
    assert.equal(await page.textContent('#end-title'), 'Installed');
    assert.equal(await page.textContent('#end-text'), text);
    await page.close();
  }
});

it('installing asks first, shows that it runs, and the sheet names the button as the script does', async () => {
  const s = baseState();
  Object.assign(s.self, { showInstall: true, installed: false, installDir: '/home/u/.local/bin' });
  let release;
  const held = new Promise((r) => (release = r));
  const api = await fakePage(browser, { state: s, lang: 'en', answer: (r) => (r === 'install' ? held.then(() => null) : null) });
  await ready(api);
  const page = api.page;
  await page.click('#me-settings');
  assert.equal(await page.textContent('#sheet-body .btn.install'), 'Install program');
  await page.click('#sheet-body .btn.install');
  // Nothing is installed on the first click: it asks.
  assert.equal(await page.textContent('#sheet-body .install-box .hint'), "KestrelPass will be installed in '/home/u/.local/bin' and start again in a new window.");
  assert.equal(api.lastCall('install'), undefined);
  await page.click('#sheet-body .install-box .btn:not(.primary)');
  assert.equal(await page.textContent('#sheet-body .btn.install'), 'Install program');
  await page.click('#sheet-body .btn.install');
  await page.click('#sheet-body .install-go');
  await until(page, () => (document.querySelector('#sheet-body .installing') || {}).textContent === 'Installing…');
  await untilHere(() => api.lastCall('install'));
  // Polls meanwhile keep the state, and a second install is not asked.
  await until(page, (n) => Number(document.body.dataset.polled) >= n + 2, await page.evaluate(() => Number(document.body.dataset.polled)));
  assert.equal(await page.textContent('#sheet-body .installing'), 'Installing…');
  release();
  await until(page, () => !document.getElementById('end').hidden);
  assert.equal(await page.textContent('#end-title'), 'Installed');
  assert.equal(api.calls.filter((c) => c.route === 'install').length, 1);
  await page.close();

  // The dialogs keep their own name for it.
  const p = baseState();
  Object.assign(p.self, { showInstall: true, installed: false });
  p.prompt = { addr: '10.0.0.5:4000', name: 'Office', invited: false };
  const dlg = await fakePage(browser, { state: p, lang: 'en' });
  await ready(dlg);
  assert.equal(await dlg.page.textContent('#dlg .btn.install'), 'Install KestrelPass');
  await dlg.page.close();
});

it('every drop place of a dragged computer lies inside the stage at any window size, and is chosen where it is seen', async () => {
  // [width, height, the place to bring the drawing to, the side it gives]
  const cases = [
    [1100, 720, 'right', 'right'],
    [800, 600, 'top', 'top'],
    [1920, 1080, 'bottom', 'bottom'],
    [420, 900, 'top', 'top'],
  ];
  for (const [width, height, to, side] of cases) {
    const what = `${width}×${height}`;
    const s = baseState();
    s.peers = [peer({ id: 'l1', name: 'Lefty', side: 'left', monitors: [{ x: 0, y: 0, w: 2560, h: 1440, primary: true }] })];
    const api = await fakePage(browser, { state: s, width, height });
    await ready(api);
    const page = api.page;
    await until(page, () => document.querySelectorAll('.comp.remote').length === 1);
    const box = await page.$eval('.comp.remote .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    await page.mouse.move(box.x, box.y);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(box.x + i * 10, box.y + i * 4);
    const stage = await page.$eval('#stage', (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; });
    const slots = await page.$$eval('.slot', (els) => els.map((e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, x: r.x + r.width / 2, y: r.y + r.height / 2 }; }));
    assert.ok(slots.length >= 6, what);
    for (const sl of slots) {
      assert.ok(sl.left >= stage.left && sl.right <= stage.right && sl.top >= stage.top && sl.bottom <= stage.bottom, JSON.stringify({ what, sl, stage }));
    }
    const order = { right: (a, b) => b.x - a.x, top: (a, b) => a.y - b.y, bottom: (a, b) => b.y - a.y }[to];
    const target = slots.sort(order)[0];
    await page.mouse.move(target.x, target.y, { steps: 8 });
    await page.mouse.up();
    await untilHere(() => api.lastCall('side'));
    assert.equal(api.lastCall('side').body.side, side, what);
    await page.close();
  }
});

it('a linked computer that goes offline keeps its place in the list and the layout, greyed', async () => {
  let betaState = 'connected';
  const state = () => {
    const s = baseState();
    s.peers = [
      peer({ id: 'a', name: 'Alpha', rtt: 2 }),
      peer({ id: 'b', name: 'Beta', side: 'left', rtt: 3, state: betaState, ...(betaState === 'offline' ? { rtt: -1, osName: undefined, os: '' } : {}) }),
      peer({ id: 'c', name: 'Gamma', side: 'top', rtt: 4 }),
    ];
    return s;
  };
  const api = await fakePage(browser, { state, lang: 'en', clock: true });
  const errors = pageErrors(api.page);
  await ready(api);
  const page = api.page;
  await nextPoll(api);
  const layoutOf = () => page.$$eval('.comp.remote', (els) => els.map((e) => { const r = e.getBoundingClientRect(); return [e.dataset.id, Math.round(r.x), Math.round(r.y), e.classList.contains('offline')]; }).sort((a, b) => a[0].localeCompare(b[0])));
  const before = await layoutOf();
  assert.equal(before.length, 3);
  assert.equal((await page.$$('.gate')).length, 3);
  betaState = 'offline';
  await nextPoll(api);
  await until(page, () => document.querySelectorAll('.comp.remote.offline').length === 1);
  assert.deepEqual(await page.$$eval('.row .name', (els) => els.map((e) => e.textContent)), ['Alpha', 'Beta', 'Gamma']);
  assert.equal(await page.textContent('.row[data-id="b"] .row-details'), 'Offline · 192.168.0.21');
  assert.equal(await page.getAttribute('.row[data-id="b"] .lamp', 'class'), 'lamp off');
  // Same places; only Beta is greyed, cannot be dragged and has no gate.
  const after = await layoutOf();
  assert.deepEqual(after.map(([id, x, y]) => [id, x, y]), before.map(([id, x, y]) => [id, x, y]));
  assert.deepEqual(after.map(([id, , , off]) => [id, off]), [['a', false], ['b', true], ['c', false]]);
  assert.equal(await page.getAttribute('.comp.remote.offline', 'tabindex'), null);
  assert.equal((await page.$$('.gate')).length, 2);
  assert.equal(await page.textContent('.comp.remote.offline .caption .offline-tag'), 'Offline');
  // Back again: as before.
  betaState = 'connected';
  await nextPoll(api);
  await until(page, () => document.querySelectorAll('.comp.remote.offline').length === 0);
  assert.equal((await page.$$('.gate')).length, 3);
  assert.deepEqual(errors, []);
  await page.close();
});

it('a drop that the staging disk cannot hold is refused before any file is sent', async () => {
  const s = baseState();
  s.peers = [peer({ id: 'p1', name: 'Receiver', files: true })];
  const full = 'This computer is low on disk space (needed 15 B, free 100 MB, of which 200 MB is always kept free)';
  const api = await fakePage(browser, {
    state: s,
    lang: 'en',
    answer: (route) => (route === 'space' ? { status: 400, body: { ok: false, error: full } } : null),
  });
  await ready(api);
  const page = api.page;
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello'], 'a.txt'));
    dt.items.add(new File(['x'.repeat(10)], 'b.txt'));
    document.querySelector('.comp.remote[data-id="p1"]').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await until(page, (t) => document.getElementById('note-text').textContent.includes(t), full);
  assert.deepEqual(api.lastCall('space').body, { need: 15 });
  assert.equal(api.lastCall('upload'), undefined);
  assert.equal(api.lastCall('sendfiles'), undefined);
  await page.close();
});

it('an answered request closes its dialog at once, and a failed answer leaves it to answer again', async () => {
  // [button, the node's reply, whether the node still lists the request in
  // the state after the answer (a poll that was on its way)]
  const cases = [
    ['허용', 'ok', false],
    ['거절', 'ok', false],
    ['거절', 'ok', true],
    ['거절', 'fails', true],
  ];
  for (const [button, reply, stale] of cases) {
    const what = `${button} ${reply}${stale ? ' stale' : ''}`;
    let s = baseState();
    s.requests = [{ id: 'r1', name: 'Asker', os: 'windows', ip: '10.0.0.9', check: '123 456', remain: 30 }];
    let staleLeft = 0;
    const answer = (route) => {
      if (route !== 'answer') return null;
      if (reply === 'fails') return { status: 400, body: { error: 'No such request' } };
      if (stale) staleLeft = 2;
      else s = Object.assign(baseState(), { requests: [] });
      return null;
    };
    const state = () => {
      if (staleLeft > 0 && --staleLeft === 0) s = Object.assign(baseState(), { requests: [] });
      return s;
    };
    const api = await fakePage(browser, { state, answer });
    await ready(api);
    const page = api.page;
    await until(page, () => !document.getElementById('dlg-layer').hidden);
    await page.click(`#dlg .btn >> text=${button}`);
    await untilHere(() => api.lastCall('answer'));
    assert.deepEqual(api.lastCall('answer').body, { id: 'r1', allow: button === '허용' }, what);
    const seen = await polled(api);
    if (reply === 'ok') {
      await until(page, () => document.getElementById('dlg-layer').hidden);
      // Later states, the stale one among them, do not bring it back.
      await until(page, (n) => Number(document.body.dataset.polled) >= n + 3, seen);
      assert.equal(await page.isHidden('#dlg-layer'), true, what);
    } else {
      await until(page, () => document.getElementById('note-text').textContent === 'No such request');
      await until(page, () => !document.querySelector('#dlg .btn.primary').disabled);
      assert.equal(await page.isHidden('#dlg-layer'), false, what);
    }
    await page.close();
  }
});

it("every computer's name can be read on the stage, placed or not, in a wide and a narrow window", async () => {
  const unplaced = (over) => peer(Object.assign({ sideSet: false }, over));
  const laptop = [{ x: 0, y: 0, w: 1512, h: 982, primary: true }];
  // [what, peers]
  const layouts = [
    ['two not placed on the right, one placed on the left', [
      unplaced({ id: 'b', name: 'bravo', side: 'right' }),
      unplaced({ id: 'c', name: 'charlie-laptop', side: 'right', os: 'darwin', monitors: laptop }),
      peer({ id: 'd', name: 'delta', side: 'left' }),
    ]],
    ['not placed on three sides', [
      unplaced({ id: 'b', name: 'bravo', side: 'right' }),
      unplaced({ id: 'c', name: '회의실 노트북', side: 'left', os: 'darwin', monitors: laptop }),
      unplaced({ id: 'd', name: 'delta', side: 'bottom' }),
    ]],
    ['three not placed, two sharing the right', [
      unplaced({ id: 'b', name: 'bravo', side: 'right' }),
      unplaced({ id: 'c', name: 'charlie', side: 'bottom' }),
      unplaced({ id: 'd', name: 'delta', side: 'right' }),
    ]],
  ];
  for (const [what, peers] of layouts) {
    for (const [width, height] of [[1100, 720], [420, 900], [700, 500]]) {
      for (const lang of ['en', 'ko']) {
        const where = `${what} ${width}×${height} ${lang}`;
        const api = await fakePage(browser, { state: Object.assign(baseState(), { peers }), width, height, lang });
        await ready(api);
        const page = api.page;
        await until(page, () => document.querySelectorAll('.comp.remote').length === 3);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForFunction(() => document.fonts.status === 'loaded');
        const seen = await page.$$eval('.comp', (comps) => comps.map((c) => {
          const name = c.querySelector('.caption .name');
          const cap = c.querySelector('.caption').getBoundingClientRect();
          return {
            name: name.textContent,
            shown: name.getBoundingClientRect().width,
            needs: name.scrollWidth,
            cut: name.scrollWidth > name.clientWidth,
            cap: { l: cap.left, r: cap.right, t: cap.top, b: cap.bottom },
            screens: Array.from(c.querySelectorAll('.screen'), (e) => { const r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom }; }),
          };
        }));
        assert.equal(seen.length, 4, where);
        for (const c of seen) assert.ok(c.shown > 0 && !c.cut, `${where}: '${c.name}' shows ${c.shown} of ${c.needs} px`);
        // Readable also means not under another computer or its caption.
        const meets = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;
        for (const a of seen) {
          for (const b of seen) {
            if (a === b) continue;
            assert.ok(!meets(a.cap, b.cap), `${where}: the captions of '${a.name}' and '${b.name}' overlap`);
            for (const scr of b.screens) assert.ok(!meets(a.cap, scr), `${where}: the caption of '${a.name}' lies on '${b.name}'`);
          }
        }
        await page.close();
      }
    }
  }
});

it('a linked computer that is lost keeps its place while it is connected again, and after', async () => {
  // The node reports the lost computer as being connected again for a
  // while, then as offline; through both it keeps its place, greyed.
  let betaState = 'connected';
  const state = () => {
    const s = baseState();
    const lost = betaState !== 'connected';
    s.peers = [
      peer({ id: 'a', name: 'Alpha', rtt: 2 }),
      peer({ id: 'b', name: 'Beta', side: 'left', rtt: 3, state: betaState, ...(lost ? { rtt: -1, osName: undefined, accept: false, active: false } : {}) }),
    ];
    return s;
  };
  const api = await fakePage(browser, { state, lang: 'en', clock: true });
  const errors = pageErrors(api.page);
  await ready(api);
  const page = api.page;
  await nextPoll(api);
  const placeOf = () => page.$$eval('.comp.remote', (els) => els.map((e) => { const r = e.getBoundingClientRect(); return [e.dataset.id, Math.round(r.x), Math.round(r.y)]; }).sort((a, b) => a[0].localeCompare(b[0])));
  const before = await placeOf();
  assert.equal(before.length, 2);
  // [the node's state of the lost computer, the tag under its name]
  for (const [lost, tag] of [['connecting', 'Connecting'], ['offline', 'Offline'], ['connecting', 'Connecting']]) {
    betaState = lost;
    await nextPoll(api);
    await until(page, (lost) => document.querySelectorAll(`.comp.remote.away.${lost}[data-id="b"]`).length === 1, lost);
    assert.deepEqual(await placeOf(), before, lost);
    assert.equal(await page.textContent('.comp.remote[data-id="b"] .caption .cap-tag'), tag);
    assert.equal(await page.getAttribute('.comp.remote[data-id="b"]', 'tabindex'), null, lost);
    assert.equal((await page.$$('.gate')).length, 1, lost);
  }
  betaState = 'connected';
  await nextPoll(api);
  await until(page, () => document.querySelectorAll('.comp.remote.away').length === 0);
  assert.deepEqual(await placeOf(), before);
  assert.equal((await page.$$('.gate')).length, 2);
  assert.deepEqual(errors, []);
  await page.close();
});

// Where each piece of a row's details is drawn, found by its text (the
// pieces are what stands between " · "), and what keeps a user from reading
// it: cut off by the row's line, broken over two lines although it fits on
// one, outside the row or the window, or under something else. The number
// of a request (found by its text, too) must also be an element as wide as
// its digits.
function rowFaults(page, id, number) {
  return page.evaluate(([id, number]) => {
    const row = document.querySelector(`.row[data-id="${id}"]`);
    if (!row) return [`no row ${id}`];
    row.scrollIntoView({ block: 'center' });
    const details = row.querySelector('.row-details');
    const text = details.textContent;
    const faults = [];
    const box = (r) => ({ l: r.left, r: r.right, t: r.top, b: r.bottom });
    const inside = (a, b) => a.l >= b.l - 0.5 && a.r <= b.r + 0.5 && a.t >= b.t - 0.5 && a.b <= b.b + 0.5;
    const line = box(details.getBoundingClientRect());
    const whole = box(row.getBoundingClientRect());
    const view = { l: 0, t: 0, r: document.documentElement.clientWidth, b: document.documentElement.clientHeight };
    // A range over characters [from, to) of the details' text.
    const nodes = [];
    const walk = document.createTreeWalker(details, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(), at = 0; n; at += n.length, n = walk.nextNode()) nodes.push([n, at]);
    const point = (i) => {
      for (const [n, at] of nodes) if (i <= at + n.length) return [n, i - at];
      return null;
    };
    const rangeOf = (from, to) => {
      const r = document.createRange();
      r.setStart(...point(from));
      r.setEnd(...point(to));
      return r;
    };
    const seen = (what, rects, owner) => {
      if (!rects.length) faults.push(`'${what}' is not drawn`);
      const wide = rects.reduce((w, r) => w + r.width, 0);
      // On one line, every part of it shares a height with every other.
      const oneLine = Math.max(...rects.map((r) => r.top)) < Math.min(...rects.map((r) => r.bottom));
      if (!oneLine && wide <= line.r - line.l) faults.push(`'${what}' is broken over two lines`);
      for (const r of rects) {
        const b = box(r);
        if (!inside(b, line)) faults.push(`'${what}' runs out of its line`);
        if (!inside(b, whole)) faults.push(`'${what}' runs out of its row`);
        if (!inside(b, view)) faults.push(`'${what}' runs out of the window`);
        const hit = document.elementFromPoint((b.l + b.r) / 2, (b.t + b.b) / 2);
        if (!hit || !owner.contains(hit)) faults.push(`'${what}' lies under ${hit ? hit.className || hit.tagName : 'nothing'}`);
      }
    };
    let at = 0;
    for (const piece of text.split(' · ')) {
      seen(piece, [...rangeOf(at, at + piece.length).getClientRects()].filter((r) => r.width > 0), details);
      at += piece.length + 3;
    }
    if (number) {
      const el = [...details.querySelectorAll('*')].find((e) => e.textContent === number);
      if (!el) faults.push(`no element holds the number ${number}`);
      else {
        if (!(el.clientWidth > 0) || el.scrollWidth > el.clientWidth) faults.push(`the number's element is ${el.clientWidth} px wide for ${el.scrollWidth} px of digits`);
        seen(number, [el.getBoundingClientRect()], el);
      }
    }
    return faults;
  }, [id, number]);
}

it("a row's details are whole at every width and language: the asking side's check number, 'not placed'", async () => {
  const peers = [
    peer({ id: 'asked', name: 'Kitchen tablet', state: 'requesting', check: '381 204', side: undefined, rtt: -1 }),
    peer({ id: 'long', name: 'Build server in the basement', os: 'linux', osName: 'Debian GNU/Linux 12 (bookworm)', rtt: 12.6, sideSet: false, accept: false, blocked: true }),
    peer({ id: 'short', name: 'Laptop', side: 'left', sideSet: false }),
  ];
  for (const lang of ['en', 'ko', 'de']) {
    for (const width of [720, 1000, 1120, 1600]) {
      const api = await fakePage(browser, { state: Object.assign(baseState(), { peers }), lang, width, height: 800 });
      await ready(api);
      const page = api.page;
      await page.evaluate(() => document.fonts.ready);
      const where = `${lang} ${width} px`;
      assert.deepEqual(await rowFaults(page, 'asked', '381 204'), [], where);
      for (const id of ['long', 'short']) assert.deepEqual(await rowFaults(page, id), [], `${where} ${id}`);
      await page.close();
    }
  }
});

// The newest activity stands in the bar at the foot of the page: a long one
// (a code that matched no unlinked computer, in its language) is read
// whole at every width, never cut off, and the stage above keeps its room.
it('the newest activity is read whole in the bar at every width and language', async () => {
  const fs = await import('node:fs');
  const key = '✖ 아직 연결되지 않은 컴퓨터 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 이미 연결된 컴퓨터(%s)의 코드라면 그 컴퓨터는 이미 연결되어 있습니다.';
  for (const lang of ['en', 'ko', 'de']) {
    const dict = lang === 'ko' ? {} : JSON.parse(fs.readFileSync(new URL(`../../locales/${lang}.json`, import.meta.url)));
    // The node fills the verbs and drops the mark before the page gets it.
    const text = (dict[key] || key).replace(/^✖ /, '').replace(/%(\[\d\])?s/, '4821').replace(/%(\[\d\])?s/, 'Laptop, Office-PC');
    for (const width of [720, 1000, 1120]) {
      const state = Object.assign(baseState(), { activity: [{ seq: 1, time: '09:12', level: 'error', text }] });
      const api = await fakePage(browser, { state, lang, width, height: 720 });
      await ready(api);
      const page = api.page;
      await until(page, (t) => document.getElementById('note-text').textContent === t, text);
      await page.evaluate(() => document.fonts.ready);
      // A narrow window stacks the page, which then scrolls to its foot.
      await page.evaluate(() => document.getElementById('note').scrollIntoView({ block: 'end' }));
      if (process.env.KP_SHOTS) await page.screenshot({ path: `${process.env.KP_SHOTS}/activity-${lang}-${width}.png` });
      const faults = await page.evaluate(() => {
        const el = document.getElementById('note-text');
        const bar = document.querySelector('.bar').getBoundingClientRect();
        const box = el.getBoundingClientRect();
        const found = [];
        if (el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5) found.push('the text overflows its box');
        const range = document.createRange();
        const node = el.firstChild;
        for (let i = 0; i < node.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          for (const r of range.getClientRects()) {
            if (r.width === 0 || node.data[i] === ' ') continue;
            const inside = (b) => r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
            if (!inside(box) || !inside(bar) || r.bottom > window.innerHeight) {
              found.push(`'${node.data[i]}' (${i + 1} of ${node.length}) is not in sight`);
              return found;
            }
          }
        }
        if (document.getElementById('stage').getBoundingClientRect().height < 200) found.push('the stage lost its room');
        return found;
      });
      assert.deepEqual(faults, [], `${lang} ${width} px`);
      await page.close();
    }
  }
});

// Holds the node's answers to one route until the test lets them go.
function holdAnswers(route, reply) {
  let open;
  let gate = new Promise((r) => (open = r));
  return {
    answer: (r) => (r === route ? gate.then(() => reply) : null),
    release() {
      open();
    },
    hold() {
      gate = new Promise((r) => (open = r));
    },
  };
}
const sent = (api, route) => api.calls.filter((c) => c.route === route && c.body.code !== undefined).map((c) => c.body.code);
// Lets one more poll be drawn, so that a call the page was about to make
// has been made.
async function settle(api) {
  const n = await polled(api);
  await until(api.page, (n) => Number(document.body.dataset.polled || 0) > n, n);
}

it('a code typed once is sent once, wherever it is typed; one the node did not take may go again', async () => {
  const refused = { status: 400, body: { error: '그 컴퓨터를 찾을 수 없습니다' } };
  const places = {
    'the code prompt': {
      route: 'prompt',
      state: () => Object.assign(baseState(), { prompt: { addr: '10.0.0.5:4000', name: 'Office', invited: true, ip: '10.0.0.5' } }),
      open: async (page) => until(page, () => !!document.querySelector('#dlg .digit')),
      digit: '#dlg .digit',
      button: '#dlg .btn.primary',
    },
    'the code for one computer': {
      route: 'code',
      state: () => Object.assign(baseState(), { peers: [peer({ id: 'x1', name: 'Far', state: 'available', side: undefined, rtt: -1 })] }),
      open: async (page) => {
        await page.click('.row.st-available .btn');
        await until(page, () => !!document.querySelector('#dlg .digit'));
      },
      digit: '#dlg .digit',
      button: '#dlg .btn.primary',
    },
    'the code form': { route: 'code', state: () => baseState(), open: async () => {}, digit: '#code-digits input', button: '#code-go' },
  };
  // [place, the node's answer, the codes sent in all]
  const cases = [
    ['the code prompt', null, ['1357']],
    ['the code for one computer', null, ['1357']],
    ['the code form', null, ['1357']],
    ['the code for one computer', refused, ['1357', '1357']],
    ['the code form', refused, ['1357', '1357']],
  ];
  for (const [name, reply, want] of cases) {
    const what = `${name}, ${reply ? 'not taken' : 'taken'}`;
    const place = places[name];
    const held = holdAnswers(place.route, reply);
    const api = await fakePage(browser, {
      state: place.state(),
      answer: (r, body) => (r === 'invite' ? { body: { ok: true, needCode: true } } : held.answer(r, body)),
    });
    await ready(api);
    const page = api.page;
    await place.open(page);
    await page.focus(place.digit);
    await page.keyboard.type('1357');
    // The dialogs send at the fourth digit; the form is sent by its button.
    // Either way the button is pressed at once, while the code is on its
    // way, and again after the answer.
    await page.click(place.button, { force: true });
    await untilHere(() => sent(api, place.route).length === 1);
    await page.click(place.button, { force: true });
    held.release();
    await settle(api);
    if (reply) {
      await until(page, (b) => !document.querySelector(b).disabled, place.button);
      held.hold();
      await page.click(place.button, { force: true });
      await untilHere(() => sent(api, place.route).length === 2);
      held.release();
    } else if (await page.$(place.button)) {
      await page.click(place.button, { force: true });
    }
    await settle(api);
    assert.deepEqual(sent(api, place.route), want, what);
    await page.close();
  }
});

it('a refused code empties the prompt for a new try, which is sent, the same code too, once per typing', async () => {
  const s = baseState();
  s.prompt = { addr: '10.0.0.5:4000', name: 'Office', invited: true, ip: '10.0.0.5' };
  const api = await fakePage(browser, { state: () => s });
  await ready(api);
  const page = api.page;
  const digits = () => page.$$eval('#dlg .digit', (els) => els.map((e) => e.value).join(''));
  // The node counts the codes that failed on the prompt.
  let tries = 0;
  const refuse = async (error) => {
    s.prompt = Object.assign({}, s.prompt, { error, tries: ++tries });
    await until(page, (e) => document.querySelector('#dlg .msg').textContent === e, error);
    await until(page, () => document.querySelector('#dlg .digit').value === '');
  };
  await until(page, () => document.activeElement && document.activeElement.classList.contains('digit'));
  await page.keyboard.type('1357');
  await untilHere(() => sent(api, 'prompt').length === 1);
  // Refused: the fields are empty and have the focus.
  await refuse('코드가 맞지 않습니다. 다시 확인해 주세요');
  assert.equal(await digits(), '');
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#dlg .digit')), true);
  await page.keyboard.type('2468');
  await untilHere(() => sent(api, 'prompt').length === 2);
  // While no answer has come, the code stays and the button does not send
  // it again.
  await settle(api);
  assert.equal(await digits(), '2468');
  assert.equal(await page.$eval('#dlg .btn.primary', (b) => b.disabled), true);
  await page.click('#dlg .btn.primary', { force: true });
  // Refused in the same words: the count of tries tells the page, and the
  // fields are empty again.
  await refuse('코드가 맞지 않습니다. 다시 확인해 주세요');
  assert.equal(await digits(), '');
  await page.keyboard.type('8642');
  await untilHere(() => sent(api, 'prompt').length === 3);
  // Typed again over it from the start, a code is sent once, at its end.
  await settle(api);
  await page.focus('#dlg .digit');
  await page.keyboard.type('9753');
  await untilHere(() => sent(api, 'prompt').length === 4);
  // Emptied by a refusal, the same code typed anew is a new try.
  await refuse('코드가 틀렸습니다');
  assert.equal(await digits(), '');
  await page.keyboard.type('9753');
  await untilHere(() => sent(api, 'prompt').length === 5);
  await settle(api);
  assert.deepEqual(sent(api, 'prompt'), ['1357', '2468', '8642', '9753', '9753']);
  await page.close();
});

it('a prompt whose computer refuses codes from here for now takes none, and asks again when the time is up', async () => {
  const refusal = "✖ 잘못된 연결 코드가 여러 번 입력되어 'Shed'이(가) 40초 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 묻겠습니다.";
  const s = baseState();
  s.prompt = { addr: '10.0.0.5:4000', name: 'Shed', error: refusal, tries: 3, wait: 40 };
  const api = await fakePage(browser, { state: () => s });
  await ready(api);
  const page = api.page;
  await until(page, () => !!document.querySelector('#dlg .digit'));
  const look = () =>
    page.evaluate(() => ({
      msg: document.querySelector('#dlg .msg').textContent,
      fields: [...document.querySelectorAll('#dlg .digit')].map((f) => f.disabled),
      go: document.querySelector('#dlg .btn.primary').disabled,
      request: !!document.querySelector('#dlg .link-btn'),
      focusLater: document.activeElement === document.querySelector('#dlg .btn:not(.primary)'),
    }));
  // The refusal is said, and nothing can be typed or sent meanwhile (a
  // request would be closed as a code is).
  assert.deepEqual(await look(), { msg: refusal, fields: [true, true, true, true], go: true, request: false, focusLater: true });
  await page.keyboard.type('1357');
  await settle(api);
  assert.deepEqual(sent(api, 'prompt'), []);
  // The seconds run down without a new dialog.
  s.prompt = Object.assign({}, s.prompt, { wait: 12 });
  await settle(api);
  assert.equal((await look()).go, true);
  // The refusal ends: the node clears the message, and the prompt asks again.
  s.prompt = { addr: '10.0.0.5:4000', name: 'Shed', tries: 3 };
  await until(page, () => !document.querySelector('#dlg .digit').disabled);
  const after = await look();
  assert.deepEqual(after, { msg: '', fields: [false, false, false, false], go: false, request: true, focusLater: false });
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#dlg .digit')), true);
  await page.keyboard.type('5678');
  await untilHere(() => sent(api, 'prompt').length === 1);
  assert.deepEqual(sent(api, 'prompt'), ['5678']);
  await page.close();
});

// The cases are independent (each page has a context and a clock of its
// own), so they run side by side: up to four, and no more than the
// processors this run may use, since each page keeps a renderer busy.
describe('page', { concurrency: Math.min(4, processors()) }, () => {
  before(async () => {
    if (!why) browser = await launch();
  });
  after(async () => {
    if (browser) await browser.close();
  });
  for (const [name, fn] of cases) test(name, { skip: why || false }, fn);
});
