// The lines around the stage and in the bar: the banners, the status line,
// the notes with the activity log, and the hotkey's key caps and menus.
import { T, $, h, setKids, icon, rttText, percent, st, call, noteError, setNote, changed } from './kit.js';

export let seq = 0; // the highest activity seq received
const entries = []; // up to 100 activity entries, oldest first
let upload = null; // {done, total} while files are uploaded

// Shows the files being handed to the node from a drop: `u` is told again
// after each change of its bytes done, and null ends it.
export function showUpload(u) {
  upload = u;
  if (st) renderStatus(st);
}
function renderLog() {
  const list = $('log-list');
  list.replaceChildren(
    ...entries
      .slice()
      .reverse()
      .map((e) =>
        h('li', { class: 'lv-' + e.level }, h('span', { class: 'log-time num', text: e.time }), h('span', { text: e.text })),
      ),
  );
}
export function toggleLog(open) {
  const log = $('log');
  const show = open === undefined ? log.hidden : open;
  log.hidden = !show;
  $('note').setAttribute('aria-expanded', String(show));
  if (show) renderLog();
}

export function renderBanners(self) {
  if (!changed('banners', [self.input, self.inputError])) return;
  const box = $('banners');
  box.replaceChildren();
  if (self.input === 'permission') {
    const b = h('button', { type: 'button', class: 'btn small', text: T('시스템 설정 열기') });
    b.addEventListener('click', () => call('open', { what: 'accessibility' }).catch(noteError));
    box.append(h('div', { class: 'banner', role: 'alert' }, icon('warn'), h('div', {}, h('b', { text: T('손쉬운 사용 권한이 필요합니다') }), ' ', T('목록에서 KestrelPass를 켜세요.')), b));
  } else if (self.input === 'error') {
    box.append(h('div', { class: 'banner', role: 'alert' }, icon('warn'), h('div', {}, h('b', { text: T('입력을 감지할 수 없습니다') }), ' ', h('span', { text: self.inputError || '' }))));
  }
}

export function renderStatus(doc) {
  const conn = doc.peers.filter((p) => p.state === 'connected');
  const active = conn.find((p) => p.active);
  const ctl = doc.self.controlledBy ? conn.find((p) => p.name === doc.self.controlledBy) : null;
  const who = active ? active.name : ctl ? ctl.name + ' → ' + T('내 컴퓨터') : T('내 컴퓨터');
  const src = active || ctl || (conn.length === 1 ? conn[0] : null);
  const rtt = src && src.rtt >= 0 ? src.rtt : null;
  let xfer = '';
  if (upload) xfer = T('파일 준비 중') + ' · ' + percent(upload.done, upload.total);
  else if (doc.transfers && doc.transfers.length) {
    const t = doc.transfers[0];
    const out = t.out === true;
    xfer = (out ? T('파일 보내는 중') + ' → ' : T('파일 받는 중') + ' ← ') + (t.peer || '') + ' · ' + percent(t.done || 0, t.total || 0);
    if (doc.transfers.length > 1) xfer += ' ' + T('외 {0}건', doc.transfers.length - 1);
  }
  if (!changed('status', [who, rtt === null ? null : rttText(rtt), xfer])) return;
  const bars = rtt === null ? 0 : rtt < 10 ? 3 : rtt < 30 ? 2 : 1;
  const label = rtt === null ? T('연결된 컴퓨터 없음') : T('핑 {0}', rttText(rtt));
  const signal = h('span', { class: 'signal lit' + bars, role: 'img', title: label, 'aria-label': label }, h('i'), h('i'), h('i'));
  setKids(
    $('status'),
    signal,
    h('span', { class: 'st-ping num', text: rtt === null ? '' : rttText(rtt) }),
    h('span', { class: 'st-ctl', text: T('제어 중') }),
    h('b', { class: 'st-who', text: who }),
    xfer ? h('span', { class: 'st-xfer', text: xfer }) : null,
  );
}

// `settled` runs when an entry says how an action ended while the code
// form shows its message.
export function renderActivity(list, settled) {
  let newest = null;
  for (const e of list || []) {
    if (typeof e.seq !== 'number' || e.seq <= seq) continue;
    seq = e.seq;
    entries.push(e);
    newest = e;
    if ((e.level === 'ok' || e.level === 'error') && $('code-msg').textContent) settled();
  }
  while (entries.length > 100) entries.shift();
  if (newest) {
    setNote(newest.time, newest.text, newest.level);
    if (!$('log').hidden) renderLog();
  }
}

export let menuFor = null;
export function renderHotkey(self) {
  $('hk').hidden = self.cursorKey === false;
  if (!changed('hotkey', [self.hotkeyMod, self.hotkeyKey, self.hotkeyMods, self.hotkeyKeys])) return;
  const label = (list, v) => ((list || []).find((c) => c.value === v) || { label: v }).label;
  $('hk-mod').textContent = label(self.hotkeyMods, self.hotkeyMod);
  $('hk-key').textContent = label(self.hotkeyKeys, self.hotkeyKey);
}
export function closeMenu(focusCap) {
  const m = $('menu');
  if (m.hidden) return;
  m.hidden = true;
  const cap = menuFor;
  menuFor = null;
  for (const id of ['hk-mod', 'hk-key']) $(id).setAttribute('aria-expanded', 'false');
  if (focusCap && cap) cap.focus();
}
export function openMenu(cap, which) {
  if (!st) return;
  if (menuFor === cap) {
    closeMenu(false);
    return;
  }
  closeMenu(false);
  const self = st.self;
  const list = which === 'mod' ? self.hotkeyMods : self.hotkeyKeys;
  const current = which === 'mod' ? self.hotkeyMod : self.hotkeyKey;
  const m = $('menu');
  const items = (list || []).map((c) =>
    h('button', {
      type: 'button',
      role: 'menuitemradio',
      class: 'menu-item',
      'aria-checked': String(c.value === current),
      text: c.label,
      onclick: async () => {
        closeMenu(true);
        if (c.value === current) return;
        try {
          await call('settings', which === 'mod' ? { cursorMod: c.value } : { cursorHotkey: c.value });
        } catch (e) {
          noteError(e);
        }
      },
    }),
  );
  m.replaceChildren(...items);
  m.hidden = false;
  menuFor = cap;
  cap.setAttribute('aria-expanded', 'true');
  const r = cap.getBoundingClientRect();
  m.style.right = Math.max(4, window.innerWidth - r.right) + 'px';
  m.style.bottom = window.innerHeight - r.top + 6 + 'px';
  const checked = items.findIndex((i) => i.getAttribute('aria-checked') === 'true');
  (items[checked >= 0 ? checked : 0] || m).focus();
}

export function wireBar() {
  $('note').addEventListener('click', () => toggleLog());
  $('log-close').addEventListener('click', () => toggleLog(false));
  $('hk-mod').addEventListener('click', () => openMenu($('hk-mod'), 'mod'));
  $('hk-key').addEventListener('click', () => openMenu($('hk-key'), 'key'));
  $('menu').addEventListener('keydown', (e) => {
    const items = Array.from($('menu').querySelectorAll('.menu-item'));
    const i = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const n = items.length;
      items[(i + (e.key === 'ArrowDown' ? 1 : -1) + n) % n].focus();
    }
  });
  document.addEventListener('pointerdown', (e) => {
    if (!$('menu').hidden && !$('menu').contains(e.target) && e.target !== menuFor) closeMenu(false);
  });
}
