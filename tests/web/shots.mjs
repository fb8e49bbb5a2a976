// Screenshots of the page in the states a user meets, for looking at by
// eye: node tests/web/shots.mjs OUTDIR
import { launch, fakePage, baseState, peer, missing } from './harness.mjs';

const out = process.argv[2] || '/tmp/kp-shots';
if (missing()) {
  console.error(missing());
  process.exit(1);
}
const fs = await import('node:fs');
fs.mkdirSync(out, { recursive: true });
const browser = await launch();

function rich() {
  const s = baseState();
  s.self.monitors = [{ x: 0, y: 0, w: 2560, h: 1440, primary: true }, { x: 2560, y: 200, w: 1920, h: 1080, primary: false }];
  s.peers = [
    peer({ name: '아주 긴 이름을 가진 회의실 노트북 컴퓨터 (3층 동쪽)', side: 'left', active: true, os: 'darwin', osName: 'macOS 14', monitors: [{ x: 0, y: 0, w: 1512, h: 982, primary: true }] }),
    peer({ id: 'p2', name: 'Gaming-PC-With-A-Very-Long-Hostname', side: 'top', align: 'start', blocked: true, rtt: 14.2, accept: false }),
    peer({ id: 'p3', name: '거실 TV', side: 'bottom', rtt: 0.4, files: false }),
    peer({ id: 'p4', name: 'build-server', state: 'available', side: undefined, monitors: null, rtt: -1 }),
    peer({ id: 'p5', name: 'Kitchen tablet', state: 'requesting', check: '381 204', side: undefined, rtt: -1 }),
    peer({ id: 'p6', name: 'old-box', state: 'outdated', version: '1.4.0', side: undefined, rtt: -1 }),
    peer({ id: 'p7', name: 'Paused one', state: 'paused', side: undefined, rtt: -1 }),
  ];
  s.transfers = [{ peer: '거실 TV', name: 'photos', out: true, total: 1000, done: 420 }];
  s.activity = [{ seq: 1, time: '09:12', level: 'ok', text: '✔ 거실 TV에 연결되었습니다' }];
  return s;
}
const shots = [
  ['empty-ko', 'ko', 1100, 720, () => baseState()],
  ['rich-ko', 'ko', 1100, 720, rich],
  ['rich-en', 'en', 1100, 720, rich],
  ['rich-narrow-ko', 'ko', 420, 900, rich],
  ['rich-narrow-en', 'en', 420, 900, rich],
  ['request-ko', 'ko', 1100, 720, () => Object.assign(rich(), { requests: [{ id: 'r1', name: 'Kitchen tablet', os: 'windows', ip: '192.168.0.44', check: '381 204', remain: 42 }] })],
  ['prompt-en', 'en', 1100, 720, () => Object.assign(baseState(), { prompt: { addr: '192.168.0.5:4000', name: 'Office-PC', invited: true, ip: '192.168.0.5' } })],
  ['update-ko', 'ko', 1100, 720, () => Object.assign(baseState(), { update: { state: 'downloading', version: '2.1.0', total: 30000000, done: 12000000 } })],
  ['unplaced-en', 'en', 1100, 720, () => Object.assign(baseState(), { peers: [peer({ name: 'Newcomer', side: 'left', sideSet: false }), peer({ id: 'p2', name: 'Placed', side: 'right' })] })],
  ['no-updates-en', 'en', 1100, 720, () => { const s = baseState(); Object.assign(s.self, { updatesSetUp: false, feedback: false, showInstall: true, installed: false }); return s; }],
  ['offline-en', 'en', 1100, 720, () => Object.assign(baseState(), { peers: [peer({ name: 'Laptop', side: 'left' }), peer({ id: 'p2', name: 'Office-PC', side: 'right', state: 'offline', rtt: -1, os: '', osName: undefined })] })],
  ...[[1100, 720], [800, 600], [1366, 768], [1920, 1080], [420, 900]].map(([w, h]) => [
    `drag-en${w === 1100 ? '' : '-' + w}`, 'en', w, h,
    () => Object.assign(baseState(), { peers: [peer({ name: 'Laptop', side: 'left' }), peer({ id: 'p2', name: 'Office-PC with a long name', side: 'right' })] }),
  ]),
  // The rows whose details must be read whole: the asking side's check
  // number, and "not placed" after a long system name.
  ...['en', 'ko', 'de'].flatMap((lang) => [720, 1120, 1600].map((w) => [
    `rows-${lang}-${w}`, lang, w, 800,
    () => Object.assign(baseState(), { peers: [
      peer({ id: 'p1', name: 'Kitchen tablet', state: 'requesting', check: '381 204', side: undefined, rtt: -1 }),
      peer({ id: 'p2', name: 'Build server', os: 'linux', osName: 'Debian GNU/Linux 12 (bookworm)', rtt: 12.6, sideSet: false, accept: false, blocked: true }),
      peer({ id: 'p3', name: 'Laptop', side: 'left', sideSet: false }),
    ] }),
  ])),
  ['relaunch-ko', 'ko', 1100, 720, () => Object.assign(baseState(), { relaunch: 'hidden' })],
  ['relaunch-en', 'en', 1100, 720, () => Object.assign(baseState(), { relaunch: 'hidden' })],
];
for (const [name, lang, w, h, st] of shots) {
  const api = await fakePage(browser, { state: st, lang, width: w, height: h });
  await api.page.waitForFunction(() => !document.getElementById('app').classList.contains('busy'));
  await api.page.waitForTimeout(300);
  await api.page.screenshot({ path: `${out}/${name}.png`, fullPage: name.includes('narrow') || (name.startsWith('rows-') && w <= 820) });
  if (name.startsWith('drag-en')) {
    // Mid-drag: every drop place, the right-hand ones too, must be in view.
    const box = await api.page.$eval('.comp.remote[data-id="p000000000000001"] .screen', (e) => { const r = e.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
    await api.page.mouse.move(box.x, box.y);
    await api.page.mouse.down();
    for (let i = 1; i <= 6; i++) await api.page.mouse.move(box.x + i * 12, box.y + i * 4);
    await api.page.waitForTimeout(200);
    await api.page.screenshot({ path: `${out}/${name}-dragging.png` });
    await api.page.mouse.up();
  }
  if (name === 'no-updates-en') {
    await api.page.click('#me-settings');
    await api.page.waitForTimeout(300);
    await api.page.click('#sheet-body .btn.install');
    await api.page.waitForTimeout(200);
    await api.page.screenshot({ path: `${out}/${name}-settings.png` });
  }
  if (name === 'rich-ko' || name === 'rich-en') {
    await api.page.click('#me-settings');
    await api.page.waitForTimeout(300);
    await api.page.screenshot({ path: `${out}/${name}-settings.png` });
    await api.page.keyboard.press('Escape');
    await api.page.click('#fb-open');
    await api.page.waitForTimeout(200);
    await api.page.screenshot({ path: `${out}/${name}-feedback.png` });
    await api.page.keyboard.press('Escape');
    await api.page.click('#note');
    await api.page.click('#hk-key');
    await api.page.waitForTimeout(200);
    await api.page.screenshot({ path: `${out}/${name}-log-menu.png` });
  }
  await api.page.close();
}
await browser.close();
console.log('shots in', out);
