// The rack beside the stage: this computer's panel (name, rename, own code,
// the code form) and the list of computers on the network.
import { T, $, h, icon, sig, osName, osIcon, rttText, st, call, noteError, drawn, changed, codeEntry, mainLabels } from './kit.js';
import { highlight } from './stage.js';
import { openUserDialog } from './dialogs.js';

let renaming = false;
let savingName = false;
export function renderSelf(self) {
  // A build without a feedback address offers no feedback.
  $('fb-open').hidden = self.feedback === false;
  if (changed('self', [self.name, self.os])) {
    $('me-name').textContent = self.name;
    $('me-os').textContent = osName(self.os);
  }
  const one = !!self.oneTime;
  $('mycode').hidden = one;
  if (!one && changed('code', self.code)) {
    const chars = String(self.code || '').split('');
    $('caps').replaceChildren(...chars.map((c) => h('span', { class: 'cap', text: c })));
    $('caps').setAttribute('aria-label', T('연결 코드 {0}', chars.join(' ')));
  }
  $('ipline').hidden = !self.address;
  if (changed('address', self.address)) $('ip-addr').textContent = self.address || '';
  const title = self.caption || 'KestrelPass ' + (st ? st.version : '');
  if (document.title !== title) document.title = title;
}

function openRename() {
  if (!st || renaming) return;
  renaming = true;
  $('me-name').hidden = true;
  $('me-edit').hidden = false;
  $('me-err').textContent = '';
  const f = $('me-field');
  f.value = st.self.name;
  f.focus();
  f.select();
}
function closeRename(focusPencil) {
  renaming = false;
  $('me-edit').hidden = true;
  $('me-name').hidden = false;
  if (focusPencil) $('me-rename').focus();
}
async function saveRename() {
  if (!renaming || savingName) return;
  const name = $('me-field').value.trim();
  if (!name || name === st.self.name) {
    closeRename(false);
    return;
  }
  savingName = true;
  try {
    await call('settings', { name });
    st.self.name = name;
    $('me-name').textContent = name;
    drawn.self = null;
    closeRename(false);
  } catch (e) {
    $('me-err').textContent = e.message;
    $('me-field').focus();
  } finally {
    savingName = false;
  }
}

// The main code form.
let codeForm;
export function setCodeMsg(text, error) {
  $('code-msg').textContent = text;
  $('code-msg').classList.toggle('err', !!error);
}
// Sends the main form's code; true when the node took it.
async function sendCode(code) {
  if (!/^\d{4}$/.test(code)) return false;
  if (st && code === st.self.code) {
    setCodeMsg(T('이 컴퓨터의 코드입니다.'), true);
    return false;
  }
  try {
    await call('code', { code });
  } catch (e) {
    setCodeMsg(e.message, true);
    return false;
  }
  codeForm.clear(false);
  setCodeMsg(T('찾는 중…'), false);
  return true;
}

const rows = new Map(); // id -> {el, sig}
let inviting = false;

async function invite(p) {
  if (inviting) return;
  inviting = true;
  try {
    const r = await call('invite', { id: p.id });
    if (r && r.needCode) openUserDialog({ key: 'code:' + p.id, kind: 'code', peer: { id: p.id, name: p.name } });
  } catch (e) {
    noteError(e);
  } finally {
    inviting = false;
  }
}

async function rowAction(btn, fn) {
  btn.disabled = true;
  try {
    await fn();
  } catch (e) {
    noteError(e);
  } finally {
    btn.disabled = false;
  }
}

const STATES = {
  connected: ['on', '연결됨'],
  requesting: ['wait', '허용 기다리는 중'],
  connecting: ['wait', '연결하는 중'],
  available: ['wait', '연결 안 됨'],
  invited: ['wait', '코드 입력 기다리는 중'],
  paused: ['wait', '연결을 끊음'],
  offline: ['off', '꺼져 있거나 연결할 수 없음'],
};

// Fills a row's line of details with its pieces, " · " between them. Each
// piece is kept whole: when the line is too short, a piece moves to the
// next line rather than being cut, since what it says (the check number
// to compare with the other screen, "not placed") is read there. Only a
// piece wider than the row by itself breaks inside.
function setDetails(details, ...pieces) {
  const shown = pieces.filter((b) => b !== null && b !== undefined && b !== false && b !== '');
  shown.forEach((b, i) => {
    if (i) details.append(' ');
    details.append(h('span', { class: 'bit' }, b, i < shown.length - 1 ? ' ·' : ''));
  });
}

function buildRow(p) {
  const [lamp, tip] = STATES[p.state] || ['off', '연결할 수 없음'];
  const details = h('div', { class: 'row-details' });
  const buttons = h('div', { class: 'row-buttons' });
  const el = h('div', { class: 'row st-' + (STATES[p.state] ? p.state : 'outdated'), 'data-id': p.id });
  switch (p.state) {
    case 'connected': {
      setDetails(
        details,
        p.osName || osName(p.os),
        p.rtt >= 0 && rttText(p.rtt),
        p.sideSet === false && T('배치 안 됨'),
        !p.accept && T('제어 허용 안 함'),
        p.blocked && T('이동 막힘'),
      );
      const b = h('button', {
        type: 'button',
        class: 'icon-btn',
        title: T('연결 끊기'),
        'aria-label': T('{0} 연결 끊기', p.name),
      }, icon('unlink'));
      b.addEventListener('click', () => rowAction(b, () => call('disconnect', { id: p.id })));
      buttons.append(b);
      break;
    }
    case 'requesting': {
      // The number is what the user compares with the other screen: it
      // never shrinks or breaks, and goes whole to a line of its own with
      // its label when the row is narrow.
      setDetails(details, T('허용을 기다리는 중'), p.check && [T('확인 번호') + ' ', h('b', { class: 'num check-num', text: p.check })]);
      const b = h('button', { type: 'button', class: 'btn small', text: T('취소') });
      b.addEventListener('click', () => rowAction(b, () => call('cancel', { id: p.id })));
      buttons.append(b);
      break;
    }
    case 'connecting':
      setDetails(details, T('연결하는 중'));
      break;
    case 'offline':
      setDetails(details, T('오프라인'), p.ip);
      break;
    case 'available': {
      setDetails(details, p.ip);
      details.classList.add('num');
      const b = h('button', { type: 'button', class: 'btn small primary', text: T('연결') });
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        rowAction(b, () => invite(p));
      });
      buttons.append(b);
      el.classList.add('clickable');
      el.addEventListener('click', () => invite(p));
      break;
    }
    case 'invited': {
      setDetails(details, T('코드 입력을 기다리는 중'));
      const b = h('button', { type: 'button', class: 'btn small', text: T('다시 띄우기') });
      b.addEventListener('click', () => rowAction(b, () => invite(p)));
      buttons.append(b);
      break;
    }
    case 'paused': {
      setDetails(details, T('연결을 끊음'));
      const b = h('button', { type: 'button', class: 'btn small', text: T('연결') });
      b.addEventListener('click', () => rowAction(b, () => call('connect', { id: p.id })));
      buttons.append(b);
      break;
    }
    default:
      setDetails(details, T('예전 버전 {0}, 새 버전 설치 필요', p.version || ''));
  }
  el.append(
    h('div', { class: 'row-os' }, osIcon(p.os)),
    h(
      'div',
      { class: 'row-main' },
      h('div', { class: 'row-name' }, h('span', { class: 'lamp ' + lamp, title: T(tip), 'aria-label': T(tip), role: 'img' }), h('span', { class: 'name', text: p.name })),
      details,
    ),
    buttons,
  );
  el.addEventListener('mouseenter', () => highlight(p.id, true));
  el.addEventListener('mouseleave', () => highlight(p.id, false));
  return el;
}

export function renderPeers(peers) {
  $('peers-empty').hidden = peers.length > 0;
  const list = $('peers');
  const seen = new Set();
  let before = list.firstChild;
  for (const p of peers) {
    seen.add(p.id);
    const s = sig([p.state, p.name, p.os, p.ip, p.check, p.side, p.align, p.sideSet, p.blocked, p.accept, p.version, p.rtt >= 0 ? Math.round(p.rtt * 10) : -1, p.controls]);
    let row = rows.get(p.id);
    if (!row || row.sig !== s) {
      const el = buildRow(p);
      if (row) {
        // The new row takes the old one's place; when the old one was the
        // place to insert at, the new one is now.
        if (before === row.el) before = el;
        row.el.replaceWith(el);
      }
      row = { el, sig: s };
      rows.set(p.id, row);
    }
    if (row.el !== before) list.insertBefore(row.el, before);
    before = row.el.nextSibling;
  }
  for (const [id, row] of rows) {
    if (!seen.has(id)) {
      row.el.remove();
      rows.delete(id);
    }
  }
}

export function wireRack() {
  codeForm = codeEntry(mainLabels(), { send: sendCode, button: $('code-go'), full: true, auto: 'focus', onType: () => setCodeMsg('', false) });
  $('code-digits').replaceWith(Object.assign(codeForm.el, { id: 'code-digits' }));
  codeForm.el.setAttribute('aria-label', T('상대 컴퓨터의 4자리 코드'));
  $('code-form').addEventListener('submit', (e) => {
    e.preventDefault();
    codeForm.submit();
  });

  $('me-rename').addEventListener('click', openRename);
  $('me-name').addEventListener('dblclick', openRename);
  $('me-field').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveRename();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeRename(true);
    }
  });
  $('me-field').addEventListener('blur', () => {
    if (renaming && !$('me-err').textContent) saveRename();
  });

  const nc = $('newcode');
  nc.addEventListener('click', async () => {
    nc.classList.remove('spin');
    void nc.offsetWidth;
    nc.classList.add('spin');
    nc.disabled = true;
    try {
      await call('newcode');
    } catch (e) {
      noteError(e);
    } finally {
      nc.disabled = false;
    }
  });
}
