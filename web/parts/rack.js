// The rack beside the stage: this computer's panel (name, rename, own code,
// the code form) and the list of computers on the network.
import { T, $, h, icon, sig, osName, osIcon, rttText, st, call, noteError, drawn, changed, digitFields, mainLabels } from './kit.js';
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
async function submitCode() {
  const code = codeForm.value();
  if (!/^\d{4}$/.test(code)) return;
  if (st && code === st.self.code) {
    setCodeMsg(T('이 컴퓨터의 코드입니다.'), true);
    return;
  }
  $('code-go').disabled = true;
  try {
    await call('code', { code });
    codeForm.clear();
    setCodeMsg(T('찾는 중…'), false);
  } catch (e) {
    setCodeMsg(e.message, true);
    $('code-go').disabled = false;
  }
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

function buildRow(p) {
  const [lamp, tip] = STATES[p.state] || ['off', '연결할 수 없음'];
  const details = h('div', { class: 'row-details' });
  const buttons = h('div', { class: 'row-buttons' });
  const el = h('div', { class: 'row st-' + (STATES[p.state] ? p.state : 'outdated'), 'data-id': p.id });
  switch (p.state) {
    case 'connected': {
      const bits = [p.osName || osName(p.os)];
      if (p.rtt >= 0) bits.push(rttText(p.rtt));
      if (p.sideSet === false) bits.push(T('배치 안 됨'));
      if (!p.accept) bits.push(T('제어 허용 안 함'));
      if (p.blocked) bits.push(T('이동 막힘'));
      details.textContent = bits.filter(Boolean).join(' · ');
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
      details.append(T('허용을 기다리는 중'));
      if (p.check) details.append(' · ' + T('확인 번호') + ' ', h('b', { class: 'num', text: p.check }));
      const b = h('button', { type: 'button', class: 'btn small', text: T('취소') });
      b.addEventListener('click', () => rowAction(b, () => call('cancel', { id: p.id })));
      buttons.append(b);
      break;
    }
    case 'connecting':
      details.textContent = T('연결하는 중');
      break;
    case 'offline':
      details.textContent = [T('오프라인'), p.ip].filter(Boolean).join(' · ');
      break;
    case 'available': {
      details.textContent = p.ip || '';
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
      details.textContent = T('코드 입력을 기다리는 중');
      const b = h('button', { type: 'button', class: 'btn small', text: T('다시 띄우기') });
      b.addEventListener('click', () => rowAction(b, () => invite(p)));
      buttons.append(b);
      break;
    }
    case 'paused': {
      details.textContent = T('연결을 끊음');
      const b = h('button', { type: 'button', class: 'btn small', text: T('연결') });
      b.addEventListener('click', () => rowAction(b, () => call('connect', { id: p.id })));
      buttons.append(b);
      break;
    }
    default:
      details.textContent = T('예전 버전 {0}, 새 버전 설치 필요', p.version || '');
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
  codeForm = digitFields(mainLabels(), () => $('code-go').focus(), () => {
    setCodeMsg('', false);
    $('code-go').disabled = !/^\d{4}$/.test(codeForm.value());
  });
  $('code-digits').replaceWith(Object.assign(codeForm.el, { id: 'code-digits' }));
  codeForm.el.setAttribute('aria-label', T('상대 컴퓨터의 4자리 코드'));
  $('code-form').addEventListener('submit', (e) => {
    e.preventDefault();
    submitCode();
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
