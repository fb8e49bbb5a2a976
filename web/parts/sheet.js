// The settings sheet: its switches, and the install, update and quit
// buttons at its foot.
import { T, $, h, setKids, st, call, showEnd, noteError, drawn, changed } from './kit.js';
import { installStep, installButton } from './dialogs.js';

let sheetReturn = null;
export function openSheet() {
  if (!st) return;
  sheetReturn = document.activeElement;
  drawn.sheet = null;
  $('sheet-layer').hidden = false;
  renderSheet(st.self);
  $('sheet-close').focus();
}
export function closeSheet() {
  if ($('sheet-layer').hidden) return false;
  $('sheet-layer').hidden = true;
  // The last check's answer belongs to that opening of the sheet.
  sheetMsg = { text: '', error: false };
  if (sheetReturn && sheetReturn.focus) sheetReturn.focus();
  return true;
}
let sheetMsg = { text: '', error: false };
function switchRow(label, hint, on, key, off) {
  const id = 'sw-' + key;
  const sw = h('button', { type: 'button', role: 'switch', class: 'switch', id, 'aria-checked': String(!!on), 'aria-label': label, disabled: !!off });
  sw.addEventListener('click', async () => {
    const next = sw.getAttribute('aria-checked') !== 'true';
    sw.setAttribute('aria-checked', String(next));
    try {
      await call('settings', { [key]: next });
    } catch (e) {
      noteError(e);
    }
  });
  return h('div', { class: 'set-row' }, h('div', { class: 'set-text' }, h('div', { class: 'set-label', text: label }), h('div', { class: 'hint', text: hint })), sw);
}
export function renderSheet(self) {
  if ($('sheet-layer').hidden) return;
  const focusedId = document.activeElement && document.activeElement.id;
  if (!changed('sheet', [self, sheetMsg, st.version, installStep])) return;
  const one = !!self.oneTime;
  const ctl = [];
  if (self.clipAvailable) ctl.push(switchRow(T('클립보드'), T('텍스트와 파일의 복사 붙여넣기를 공유합니다.'), self.clipShare, 'clipShare'));
  if (self.dragAvailable) ctl.push(switchRow(T('드래그 앤 드랍'), T('파일을 드래그해서 다른 컴퓨터로 복사합니다.'), self.dragFiles, 'dragFiles'));
  const sys = [];
  if (self.canInstall && !one) {
    const [label, hint] =
      self.os === 'darwin'
        ? ['Mac에 로그인할 때 자동 실행', '메뉴 막대에서 시작합니다.']
        : self.os === 'linux'
          ? ['로그인할 때 자동 실행', '창 없이 시작합니다.']
          : ['Windows를 켤 때 자동 실행', '알림 영역에서 시작합니다.'];
    sys.push(switchRow(T(label), T(hint), self.autoStart, 'autoStart'));
  }
  if (!one) {
    // A build that cannot prove releases never updates: the switch says so
    // from the start instead of showing on.
    if (self.updatesSetUp === false) sys.push(switchRow(T('자동 업데이트'), T('이 빌드에는 업데이트가 설정되어 있지 않습니다'), false, 'autoUpdate', true));
    else sys.push(switchRow(T('자동 업데이트'), T('다음에 실행할 때 새 버전으로 업데이트합니다.'), self.autoUpdate, 'autoUpdate'));
    sys.push(switchRow(T('마지막으로 연결한 컴퓨터와 자동 연결'), T('시작하면 자동으로 연결합니다.'), self.autoConnect, 'autoConnect'));
  }
  sys.push(switchRow(T('절전 모드 방지'), T('실행 중인 동안 컴퓨터가 절전 모드가 되지 않습니다.'), self.keepAwake, 'keepAwake'));
  if (self.canShutdown) sys.push(switchRow(T('연결된 컴퓨터 모두 종료'), T('내 컴퓨터를 끄면 함께 꺼집니다.'), self.shutdownPeers, 'shutdownPeers'));

  const foot = [];
  // The sheet's button has the name the one-time script's comment gives it.
  const inst = installButton('프로그램 설치');
  if (inst) foot.push(inst);
  if (!one) {
    const upd = h('button', { type: 'button', class: 'btn', id: 'sheet-update', text: T('업데이트'), disabled: self.updatesSetUp === false });
    upd.addEventListener('click', () => checkUpdate(upd));
    foot.push(upd);
  }
  const quit = h('button', { type: 'button', class: 'btn danger', id: 'sheet-quit', text: T('종료') });
  quit.addEventListener('click', async () => {
    try {
      await call('quit');
      showEnd('KestrelPass를 종료했습니다', '이 창을 닫아도 됩니다.', false, true);
    } catch (e) {
      // Quitting that fails leaves the page as it is.
    }
  });
  foot.push(quit);
  setKids(
    $('sheet-body'),
    ctl.length ? h('h3', { class: 'group', text: T('제어') }) : null,
    ...ctl,
    h('h3', { class: 'group', text: T('시스템') }),
    ...sys,
    h('div', { class: 'sheet-foot' }, ...foot),
    h('div', { class: 'msg' + (sheetMsg.error ? ' err' : ''), text: sheetMsg.text }),
    h('div', { class: 'version num', text: self.caption || 'KestrelPass ' + st.version }),
  );
  if (focusedId && $(focusedId)) $(focusedId).focus();
}
async function checkUpdate(b) {
  b.disabled = true;
  sheetMsg = { text: T('새 버전을 확인하는 중입니다…'), error: false };
  renderSheet(st.self);
  try {
    const r = await call('update', { action: 'check' });
    if (r.state === 'latest') sheetMsg = { text: T('이미 최신 버전입니다.'), error: false };
    else if (r.state === 'download') sheetMsg = { text: T('새 버전({0})이 있습니다. 사이트의 다운로드 페이지를 열었습니다.', r.version || ''), error: false };
    else sheetMsg = { text: '', error: false };
    if (r.state === 'available') closeSheet();
  } catch (e) {
    sheetMsg = { text: e.message, error: true };
  }
  drawn.sheet = null;
  if (st) renderSheet(st.self);
  const again = $('sheet-update');
  if (again) again.disabled = false;
}

export function wireSheet() {
  $('me-settings').addEventListener('click', openSheet);
  $('sheet-close').addEventListener('click', closeSheet);
  $('sheet-dim').addEventListener('click', closeSheet);
}
