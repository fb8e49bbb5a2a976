// The KestrelPass page: draws the node's state document, which it polls,
// and turns each user action into one POST to the node's JSON API. It keeps
// no state of its own beyond what it shows. Every user text is written in
// Korean and passes through T(), which looks it up in /i18n.js's table.
'use strict';
(() => {
  const I18N = window.KP_I18N || { dict: {}, html: 'ko', lang: 'ko' };
  const T = (text, ...values) => {
    let out = (I18N.dict && Object.prototype.hasOwnProperty.call(I18N.dict, text) && I18N.dict[text]) || text;
    if (values.length) out = out.replace(/\{(\d+)\}/g, (_, i) => (values[i] === undefined ? '' : String(values[i])));
    return out;
  };
  const token = new URLSearchParams(location.search).get('t') || '';
  const $ = (id) => document.getElementById(id);
  const POLL_MS = 700;
  const EXTRA_POLL_MS = 120;
  const SITE = 'https://kestrelpass.app/';

  // Builds an element. Text always goes in through textContent, never as
  // markup, because names come from other computers.
  function h(tag, props, ...kids) {
    const el = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'text') el.textContent = v;
      else if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
      else el.setAttribute(k, v === true ? '' : String(v));
    }
    for (const kid of kids.flat()) {
      if (kid === null || kid === undefined || kid === false) continue;
      el.append(typeof kid === 'string' ? document.createTextNode(kid) : kid);
    }
    return el;
  }
  // Replaces an element's children, leaving out the parts not shown.
  const setKids = (el, ...kids) => el.replaceChildren(...kids.flat().filter((k) => k !== null && k !== undefined && k !== false));
  const icon = (name) => h('span', { class: 'ic ic-' + name, 'aria-hidden': 'true' });
  const sig = (v) => JSON.stringify(v);
  const osName = (os) => ({ windows: 'Windows', darwin: 'macOS', linux: 'Linux' })[os] || os || '';
  const osIcon = (os) => icon(os === 'windows' ? 'monitor' : os === 'darwin' ? 'laptop' : 'screen');
  const pad2 = (n) => String(n).padStart(2, '0');
  const nowHM = () => {
    const d = new Date();
    return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
  };
  const rttText = (rtt) => (rtt < 1 ? '<1 ms' : Math.round(rtt) + ' ms');
  const percent = (done, total) => (total > 0 ? Math.min(100, Math.floor((done * 100) / total)) + '%' : '');

  // ------------------------------------------------------------ page state
  let st = null; // the last state document
  let seq = 0; // the highest activity seq received
  let fails = 0; // failed polls in a row
  let updateFinal = false; // the update reached "installing"
  let finalEnd = false; // a final end screen is shown
  const entries = []; // up to 100 activity entries, oldest first
  let upload = null; // {done, total} while files are uploaded
  let pending = null; // {id, monitors, until} after a monitor move
  let drag = null; // the drag in progress in the editor
  let pollTimer = 0;
  let pollsDone = 0; // polls answered so far, shown to tests on the body

  // ------------------------------------------------------------ translation
  function translatePage() {
    document.documentElement.lang = I18N.html || 'ko';
    document.documentElement.dataset.lang = I18N.lang || 'ko';
    if ((I18N.lang || 'ko') === 'ko') return;
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const text = n.nodeValue.trim();
      if (!text || !Object.prototype.hasOwnProperty.call(I18N.dict, text)) continue;
      const lead = n.nodeValue.match(/^\s*/)[0];
      const trail = n.nodeValue.match(/\s*$/)[0];
      n.nodeValue = lead + I18N.dict[text] + trail;
    }
    for (const el of document.querySelectorAll('*')) {
      for (const a of ['aria-label', 'title', 'placeholder', 'alt']) {
        const v = el.getAttribute(a);
        if (v && Object.prototype.hasOwnProperty.call(I18N.dict, v)) el.setAttribute(a, I18N.dict[v]);
      }
    }
  }

  // ------------------------------------------------------------ API calls
  async function call(route, body) {
    let r;
    try {
      r = await fetch('/api/' + route, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Token': token },
        body: JSON.stringify(body || {}),
        cache: 'no-store',
      });
    } catch (e) {
      throw new Error(T('요청을 처리하지 못했습니다'));
    }
    let reply = {};
    try {
      reply = await r.json();
    } catch (e) {
      reply = {};
    }
    if (!reply || typeof reply !== 'object') reply = {};
    if (!r.ok) throw new Error(typeof reply.error === 'string' && reply.error ? reply.error : T('요청을 처리하지 못했습니다'));
    setTimeout(poll, EXTRA_POLL_MS);
    return reply;
  }

  // ------------------------------------------------------------ polling
  function schedule() {
    clearTimeout(pollTimer);
    pollTimer = setTimeout(poll, POLL_MS);
  }

  async function poll() {
    clearTimeout(pollTimer);
    let doc = null;
    try {
      const r = await fetch('/api/state?since=' + seq, { headers: { 'X-Token': token }, cache: 'no-store' });
      if (r.ok) doc = await r.json();
    } catch (e) {
      doc = null;
    }
    if (doc && typeof doc === 'object' && doc.self) {
      fails = 0;
      if (!finalEnd) hideEnd();
      if (doc.relaunch === 'hidden') closeForRelaunch();
      try {
        render(doc);
      } catch (e) {
        console.error(e);
      }
    } else if (updateFinal) {
      if (fails >= 30 && !finalEnd) showEnd('업데이트했습니다', '이 창을 닫아도 됩니다.', false);
      fails++;
    } else {
      fails++;
      if (fails >= 4 && !finalEnd) showEnd('KestrelPass를 종료했습니다', '이 창을 닫아도 됩니다.', false);
    }
    document.body.dataset.polled = String(++pollsDone);
    schedule();
  }

  // ------------------------------------------------------------ end screens
  function showEnd(title, text, spin, final) {
    $('end-title').textContent = T(title);
    $('end-text').textContent = T(text);
    $('end-spin').hidden = !spin;
    $('end').hidden = false;
    if (final) finalEnd = true;
  }
  function hideEnd() {
    $('end').hidden = true;
  }
  // The program is about to come back without a window (a silent fix), so
  // nothing will take this window's place: it closes itself rather than be
  // left showing the end screen. A browser that will not let the page close
  // its window (a tab the user opened) keeps it, with a screen that says
  // what goes on.
  function closeForRelaunch() {
    if (finalEnd) return;
    showEnd('업데이트하는 중', 'KestrelPass가 창 없이 다시 켜집니다. 이 창은 닫아도 되며, 다시 열려면 KestrelPass를 실행하세요.', false, true);
    window.close();
  }

  // ------------------------------------------------------------ notes
  function note(text, level) {
    setNote(nowHM(), text, level || 'info');
  }
  const noteError = (e) => note(e && e.message ? e.message : String(e), 'error');
  function setNote(time, text, level) {
    $('note-time').textContent = time;
    $('note-text').textContent = text;
    $('note').dataset.level = level;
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
  function toggleLog(open) {
    const log = $('log');
    const show = open === undefined ? log.hidden : open;
    log.hidden = !show;
    $('note').setAttribute('aria-expanded', String(show));
    if (show) renderLog();
  }

  // ------------------------------------------------------------ digit fields
  // Four one-digit fields. `done` runs when all four hold a digit.
  function digitFields(labels, done, onType) {
    const group = h('div', { class: 'digits', role: 'group' });
    const fields = [];
    const value = () => fields.map((f) => f.value).join('');
    const changed = () => {
      if (onType) onType();
      if (/^\d{4}$/.test(value())) done();
    };
    const fill = (from, text) => {
      const ds = text.replace(/\D/g, '').split('');
      if (!ds.length) return;
      let i = from;
      for (const d of ds) {
        if (i > 3) break;
        fields[i++].value = d;
      }
      fields[Math.min(i, 3)].focus();
      changed();
    };
    for (let i = 0; i < 4; i++) {
      const f = h('input', {
        type: 'text',
        inputmode: 'numeric',
        maxlength: '4',
        autocomplete: 'off',
        class: 'digit num',
        'aria-label': labels[i],
      });
      f.addEventListener('keydown', (e) => {
        if (e.ctrlKey || e.metaKey || e.altKey) return;
        if (/^\d$/.test(e.key)) {
          e.preventDefault();
          f.value = e.key;
          if (i < 3) fields[i + 1].focus();
          changed();
        } else if (e.key === 'Backspace' && !f.value && i > 0) {
          e.preventDefault();
          fields[i - 1].value = '';
          fields[i - 1].focus();
          changed();
        } else if (e.key === 'ArrowLeft' && i > 0) {
          e.preventDefault();
          fields[i - 1].focus();
        } else if (e.key === 'ArrowRight' && i < 3) {
          e.preventDefault();
          fields[i + 1].focus();
        }
      });
      f.addEventListener('input', () => {
        const ds = f.value.replace(/\D/g, '');
        if (ds.length > 1) {
          f.value = '';
          fill(i, ds);
          return;
        }
        f.value = ds;
        if (ds && i < 3) fields[i + 1].focus();
        changed();
      });
      f.addEventListener('paste', (e) => {
        e.preventDefault();
        fill(i, (e.clipboardData && e.clipboardData.getData('text')) || '');
      });
      f.addEventListener('focus', () => f.select());
      fields.push(f);
      group.append(f);
    }
    return {
      el: group,
      fields,
      value,
      clear() {
        for (const f of fields) f.value = '';
      },
    };
  }
  const mainLabels = () => ['첫째 자리', '둘째 자리', '셋째 자리', '넷째 자리'].map((t) => T(t));
  const dialogLabels = () => [1, 2, 3, 4].map((n) => T('{0}번째 자리', n));

  // ------------------------------------------------------------ this computer
  const drawn = {}; // region -> last signature
  function changed(region, value) {
    const s = sig(value);
    if (drawn[region] === s) return false;
    drawn[region] = s;
    return true;
  }

  let renaming = false;
  let savingName = false;
  function renderSelf(self) {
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
  function setCodeMsg(text, error) {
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

  // ------------------------------------------------------------ peer list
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

  function renderPeers(peers) {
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

  // ------------------------------------------------------------ banners
  function renderBanners(self) {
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

  // ------------------------------------------------------------ status line
  function renderStatus(doc) {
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

  // ------------------------------------------------------------ activity
  function renderActivity(list) {
    let newest = null;
    for (const e of list || []) {
      if (typeof e.seq !== 'number' || e.seq <= seq) continue;
      seq = e.seq;
      entries.push(e);
      newest = e;
      if ((e.level === 'ok' || e.level === 'error') && $('code-msg').textContent) setCodeMsg('', false);
    }
    while (entries.length > 100) entries.shift();
    if (newest) {
      setNote(newest.time, newest.text, newest.level);
      if (!$('log').hidden) renderLog();
    }
  }

  // ------------------------------------------------------------ hotkey menus
  let menuFor = null;
  function renderHotkey(self) {
    $('hk').hidden = self.cursorKey === false;
    if (!changed('hotkey', [self.hotkeyMod, self.hotkeyKey, self.hotkeyMods, self.hotkeyKeys])) return;
    const label = (list, v) => ((list || []).find((c) => c.value === v) || { label: v }).label;
    $('hk-mod').textContent = label(self.hotkeyMods, self.hotkeyMod);
    $('hk-key').textContent = label(self.hotkeyKeys, self.hotkeyKey);
  }
  function closeMenu(focusCap) {
    const m = $('menu');
    if (m.hidden) return;
    m.hidden = true;
    const cap = menuFor;
    menuFor = null;
    for (const id of ['hk-mod', 'hk-key']) $(id).setAttribute('aria-expanded', 'false');
    if (focusCap && cap) cap.focus();
  }
  function openMenu(cap, which) {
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

  // ------------------------------------------------------------ dialogs
  let dialogKey = null; // the key of the dialog on show
  let userDialog = null; // {key, kind, peer} opened by the user
  const feedbackDraft = { title: '', body: '' };
  let dialogParts = null; // live parts of the dialog on show

  function openUserDialog(d) {
    userDialog = d;
    if (st) renderDialogs(st);
  }
  function closeUserDialog() {
    userDialog = null;
    if (st) renderDialogs(st);
  }

  // Installing copies the program, sets it up and starts it again in a new
  // window, so it is asked for once more before it starts, and the box says
  // so while it runs. The step is kept here, not in the box: a dialog or the
  // sheet may be drawn afresh meanwhile and must show the same step.
  let installStep = 'idle'; // 'idle', 'confirm' or 'installing'
  function installButton(label) {
    if (!st || !st.self.showInstall) return null;
    const box = h('div', { class: 'install-box' });
    box.dataset.label = label || 'KestrelPass 설치';
    paintInstall(box);
    return box;
  }
  function paintInstalls(focus) {
    for (const box of document.querySelectorAll('.install-box')) paintInstall(box, focus);
  }
  function paintInstall(box, focus) {
    if (installStep === 'idle') {
      const b = h('button', { type: 'button', class: 'btn install', text: T(box.dataset.label) });
      b.addEventListener('click', () => {
        installStep = 'confirm';
        paintInstalls(true);
      });
      setKids(box, b);
      if (focus && box.isConnected) b.focus();
      return;
    }
    if (installStep === 'confirm') {
      const dir = (st && st.self.installDir) || '';
      const no = h('button', { type: 'button', class: 'btn', text: T('취소') });
      const yes = h('button', { type: 'button', class: 'btn primary install-go', text: T('설치') });
      no.addEventListener('click', () => {
        installStep = 'idle';
        paintInstalls(true);
      });
      yes.addEventListener('click', install);
      setKids(
        box,
        h('p', { class: 'hint', text: dir ? T("KestrelPass를 '{0}'에 설치하고 새 창에서 다시 켭니다.", dir) : T('KestrelPass를 설치하고 새 창에서 다시 켭니다.') }),
        h('div', { class: 'dlg-buttons' }, no, yes),
      );
      if (focus && box.isConnected) yes.focus();
      return;
    }
    setKids(box, h('div', { class: 'installing', role: 'status' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), h('span', { text: T('설치하는 중…') })));
  }
  async function install() {
    if (installStep === 'installing') return;
    installStep = 'installing';
    paintInstalls(false);
    try {
      const r = await call('install');
      showEnd('설치했습니다', r.warning || '새 창이 곧 열립니다.', true, true);
    } catch (e) {
      noteError(e);
      installStep = 'idle';
      paintInstalls(true);
    }
  }

  function dialogFor(doc) {
    if (doc.requests && doc.requests.length) {
      const r = doc.requests[0];
      return { key: 'req:' + r.id, build: () => buildRequest(r), update: () => updateRequest(r) };
    }
    if (doc.prompt) {
      const p = doc.prompt;
      return { key: 'prompt:' + p.addr + '\n' + (p.error || ''), build: () => buildPrompt(p) };
    }
    if (userDialog) {
      const u = userDialog;
      return { key: u.key, build: () => (u.kind === 'feedback' ? buildFeedback() : buildCodeEntry(u.peer)) };
    }
    return null;
  }

  function renderDialogs(doc) {
    const want = dialogFor(doc);
    const layer = $('dlg-layer');
    if (!want) {
      if (dialogKey !== null) {
        dialogKey = null;
        dialogParts = null;
        layer.hidden = true;
        $('dlg').replaceChildren();
      }
      return;
    }
    if (want.key === dialogKey) {
      if (want.update) want.update();
      return;
    }
    dialogKey = want.key;
    const built = want.build();
    dialogParts = built;
    const box = $('dlg');
    box.className = 'dialog' + (built.wide ? ' wide' : '');
    setKids(box, built.nodes);
    box.setAttribute('aria-label', built.title || '');
    layer.hidden = false;
    if (built.focus) built.focus.focus();
  }

  function dialogHead(title) {
    return h('h2', { class: 'dlg-title', text: title });
  }

  function buildRequest(r) {
    const bar = h('div', { class: 'timebar-fill' });
    const deny = h('button', { type: 'button', class: 'btn', text: T('거절') });
    const allow = h('button', { type: 'button', class: 'btn primary', text: T('허용') });
    const answer = async (ok) => {
      deny.disabled = allow.disabled = true;
      try {
        await call('answer', { id: r.id, allow: ok });
      } catch (e) {
        noteError(e);
      } finally {
        // The next state rebuilds the dialog, whatever the answer.
        dialogKey = null;
      }
    };
    deny.addEventListener('click', () => answer(false));
    allow.addEventListener('click', () => answer(true));
    const title = T('{0}에서 연결을 요청했습니다', r.name);
    const parts = {
      title,
      bar,
      nodes: [
        dialogHead(title),
        h(
          'div',
          { class: 'who' },
          osIcon(r.os),
          h('div', {}, h('div', { text: r.os ? T('{0} 컴퓨터', osName(r.os)) : T('컴퓨터') }), h('div', { class: 'muted num', text: T('IP 주소 {0}', r.ip || '') })),
        ),
        h('div', { class: 'checkbox' }, h('div', { class: 'muted', text: T('확인 번호') }), h('div', { class: 'check num', text: r.check || '' }), h('div', { class: 'hint', text: T('요청한 화면과 같으면 허용하세요.') })),
        h('div', { class: 'timebar' }, bar),
        h('div', { class: 'dlg-buttons' }, deny, allow),
      ],
      focus: allow,
    };
    setBar(bar, r.remain);
    return parts;
  }
  function setBar(bar, remain) {
    bar.style.width = Math.max(0, Math.min(1, (remain || 0) / 60)) * 100 + '%';
  }
  function updateRequest(r) {
    if (dialogParts && dialogParts.bar) setBar(dialogParts.bar, r.remain);
  }

  function buildPrompt(p) {
    const msg = h('div', { class: 'msg err', text: p.error || '' });
    const later = h('button', { type: 'button', class: 'btn', text: T('나중에') });
    const go = h('button', { type: 'button', class: 'btn primary', text: T('연결') });
    const submit = async () => {
      const code = df.value();
      if (!/^\d{4}$/.test(code)) return;
      go.disabled = true;
      try {
        await call('prompt', { code });
      } catch (e) {
        noteError(e);
      } finally {
        go.disabled = false;
      }
    };
    const df = digitFields(dialogLabels(), submit);
    later.addEventListener('click', () => call('prompt', {}).catch(() => {}));
    go.addEventListener('click', submit);
    const title = p.invited ? T('{0}에서 연결하려고 합니다', p.name) : T('{0}에 연결', p.name);
    const hint = p.invited ? T('{0} 화면의 연결 코드 · IP {1}', p.name, p.ip || '') : T('{0} 화면의 연결 코드', p.name);
    let link = null;
    if (!p.invited) {
      link = h('button', { type: 'button', class: 'link-btn', text: T('코드 대신 허용 요청 보내기') });
      link.addEventListener('click', () => call('prompt', { request: true }).catch(noteError));
    }
    return {
      title,
      nodes: [dialogHead(title), h('p', { class: 'hint', text: hint }), df.el, msg, link, h('div', { class: 'dlg-buttons' }, later, go), installButton()],
      focus: df.fields[0],
    };
  }

  function buildCodeEntry(peer) {
    const msg = h('div', { class: 'msg err' });
    const close = h('button', { type: 'button', class: 'btn', text: T('닫기') });
    const go = h('button', { type: 'button', class: 'btn primary', text: T('연결') });
    const submit = async () => {
      const code = df.value();
      if (!/^\d{4}$/.test(code)) {
        msg.textContent = T('4자리 숫자를 모두 입력하세요.');
        return;
      }
      if (st && code === st.self.code) {
        msg.textContent = T('이 컴퓨터의 코드입니다.');
        return;
      }
      go.disabled = true;
      try {
        await call('code', { code, id: peer.id });
        closeUserDialog();
        note(T('{0}에 연결하는 중입니다.', peer.name), 'info');
      } catch (e) {
        msg.textContent = e.message;
        go.disabled = false;
      }
    };
    const df = digitFields(dialogLabels(), submit, () => (msg.textContent = ''));
    close.addEventListener('click', closeUserDialog);
    go.addEventListener('click', submit);
    const link = h('button', { type: 'button', class: 'link-btn', text: T('코드 대신 허용 요청 보내기') });
    link.addEventListener('click', () => {
      closeUserDialog();
      call('connect', { id: peer.id }).catch(noteError);
    });
    const title = T('{0}에 연결', peer.name);
    return {
      title,
      nodes: [dialogHead(title), h('p', { class: 'hint', text: T('{0} 화면의 연결 코드', peer.name) }), df.el, msg, link, h('div', { class: 'dlg-buttons' }, close, go), installButton()],
      focus: df.fields[0],
    };
  }

  function buildFeedback() {
    const counter = (n, max) => h('span', { class: 'counter num', text: n + ' / ' + max });
    const tCount = counter(feedbackDraft.title.length, 100);
    const bCount = counter(feedbackDraft.body.length, 5000);
    const title = h('input', { type: 'text', maxlength: '100', class: 'field', id: 'fb-title', autocomplete: 'off' });
    const body = h('textarea', { rows: '7', maxlength: '5000', class: 'field', id: 'fb-body' });
    title.value = feedbackDraft.title;
    body.value = feedbackDraft.body;
    title.addEventListener('input', () => {
      feedbackDraft.title = title.value;
      tCount.textContent = title.value.length + ' / 100';
    });
    body.addEventListener('input', () => {
      feedbackDraft.body = body.value;
      bCount.textContent = body.value.length + ' / 5000';
    });
    const msg = h('div', { class: 'msg' });
    const close = h('button', { type: 'button', class: 'btn', text: T('닫기') });
    const send = h('button', { type: 'button', class: 'btn primary', text: T('보내기') });
    close.addEventListener('click', closeUserDialog);
    send.addEventListener('click', async () => {
      msg.classList.add('err');
      if (!title.value.trim()) {
        msg.textContent = T('제목을 입력하세요.');
        title.focus();
        return;
      }
      if (!body.value.trim()) {
        msg.textContent = T('내용을 입력하세요.');
        body.focus();
        return;
      }
      close.disabled = send.disabled = true;
      msg.classList.remove('err');
      msg.textContent = T('보내는 중입니다…');
      try {
        await call('feedback', { title: title.value, body: body.value });
        feedbackDraft.title = feedbackDraft.body = '';
        closeUserDialog();
        note(T('의견을 보냈습니다.'), 'info');
      } catch (e) {
        msg.classList.add('err');
        msg.textContent = e.message;
        close.disabled = send.disabled = false;
      }
    });
    const heading = T('의견 보내기');
    return {
      title: heading,
      wide: true,
      nodes: [
        dialogHead(heading),
        h('p', { class: 'hint', text: T('불편한 점이나 바라는 기능을 적어 주세요. 개발자가 읽고 다음 버전에 참고합니다.') }),
        h('label', { class: 'fl', for: 'fb-title' }, h('span', { text: T('제목') }), tCount),
        title,
        h('label', { class: 'fl', for: 'fb-body' }, h('span', { text: T('내용') }), bCount),
        body,
        msg,
        h('div', { class: 'dlg-buttons' }, close, send),
      ],
      focus: title,
    };
  }

  // ------------------------------------------------------------ update card
  let cardKey = null;
  let cardParts = null;
  let seenTimer = 0;
  function cardButton(text, action, primary) {
    const b = h('button', { type: 'button', class: 'btn' + (primary ? ' primary' : ''), text: T(text) });
    b.addEventListener('click', async () => {
      b.disabled = true;
      try {
        await call('update', { action });
      } catch (e) {
        noteError(e);
        b.disabled = false;
      }
    });
    return b;
  }
  const stages = (n) => h('div', { class: 'stages', 'aria-hidden': 'true' }, [1, 2, 3].map((i) => h('i', { class: i <= n ? 'on' : '' })));
  const cardIcon = () => h('img', { src: '/icon.svg', alt: '', class: 'card-icon' });
  function ring(pct, label) {
    const r = h('div', { class: 'ring', role: 'img', 'aria-label': label }, h('div', { class: 'ring-in num', text: label }));
    r.style.setProperty('--p', pct * 3.6 + 'deg');
    return r;
  }
  const mb = (n) => (n / 1048576).toFixed(1);

  function renderCard(u) {
    if (u && u.state === 'installing') updateFinal = true;
    const layer = $('card-layer');
    if (!u) {
      if (!updateFinal) {
        if (cardKey !== null) {
          cardKey = null;
          clearTimeout(seenTimer);
          layer.hidden = true;
        }
      }
      return;
    }
    const key = sig([u.state, u.version, u.error]);
    const pct = u.total > 0 ? Math.min(100, Math.floor(((u.done || 0) / u.total) * 100)) : 0;
    if (key === cardKey) {
      if (u.state === 'downloading' && cardParts) {
        cardParts.ring.style.setProperty('--p', pct * 3.6 + 'deg');
        cardParts.ring.firstChild.textContent = pct + '%';
        cardParts.sizes.textContent = mb(u.done || 0) + ' / ' + mb(u.total || 0) + ' MB';
      }
      return;
    }
    cardKey = key;
    clearTimeout(seenTimer);
    cardParts = null;
    let nodes;
    let focus = null;
    switch (u.state) {
      case 'available': {
        const now = cardButton('지금 업데이트', 'start', true);
        focus = now;
        nodes = [cardIcon(), h('h2', { text: T('새 버전이 나왔습니다') }), h('p', { text: T('잠깐 꺼졌다가 다시 켜집니다. 연결과 설정은 그대로입니다.') }), h('div', { class: 'dlg-buttons' }, cardButton('나중에', 'later'), now)];
        break;
      }
      case 'downloading': {
        const rg = ring(pct, pct + '%');
        const sizes = h('p', { class: 'num', text: mb(u.done || 0) + ' / ' + mb(u.total || 0) + ' MB' });
        cardParts = { ring: rg, sizes };
        nodes = [rg, h('h2', { text: T('다운로드 중') }), sizes, stages(1)];
        break;
      }
      case 'installing':
        nodes = [ring(100, '✓'), h('h2', { text: T('업데이트하는 중') }), h('p', { text: T('잠시 뒤 KestrelPass가 다시 켜집니다.') }), stages(2)];
        break;
      case 'done':
        nodes = [cardIcon(), h('h2', { text: T('{0} 버전으로 업데이트했습니다', u.version || '') }), h('p', { text: T('잠시 뒤 원래 화면으로 돌아갑니다.') }), stages(3)];
        seenTimer = setTimeout(() => call('update', { action: 'seen' }).catch(() => {}), 3000);
        break;
      default: {
        const close = cardButton('닫기', 'later');
        focus = close;
        nodes = [cardIcon(), h('h2', { text: T('업데이트하지 못했습니다') }), h('p', { class: 'err', text: u.error || '' }), h('div', { class: 'dlg-buttons' }, close)];
      }
    }
    setKids($('ucard'), nodes);
    layer.hidden = false;
    if (focus) focus.focus();
  }

  // ------------------------------------------------------------ settings sheet
  let sheetReturn = null;
  function openSheet() {
    if (!st) return;
    sheetReturn = document.activeElement;
    drawn.sheet = null;
    $('sheet-layer').hidden = false;
    renderSheet(st.self);
    $('sheet-close').focus();
  }
  function closeSheet() {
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
  function renderSheet(self) {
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

  // ------------------------------------------------------------ layout editor
  const POS = {
    left: ['왼쪽', '왼쪽 위편', '왼쪽 아래편'],
    right: ['오른쪽', '오른쪽 위편', '오른쪽 아래편'],
    top: ['위쪽', '위쪽 왼편', '위쪽 오른편'],
    bottom: ['아래쪽', '아래쪽 왼편', '아래쪽 오른편'],
  };
  const posName = (side, align) => T((POS[side] || POS.right)[align === 'start' ? 1 : align === 'end' ? 2 : 0]);
  const OPP = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };
  const vertical = (side) => side === 'left' || side === 'right';
  const alignOf = (a) => (a === 'start' || a === 'end' ? a : '');

  let layout = null; // the last drawn layout
  let stageSig = null;

  function monitorsOf(list) {
    const ms = (list || []).filter((m) => m && m.w > 0 && m.h > 0);
    return ms.length ? ms : [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }];
  }

  // A computer's monitors moved to start at (0, 0) and scaled by k.
  function shapeOf(list, os, k) {
    const src = monitorsOf(list);
    const minX = Math.min(...src.map((m) => m.x));
    const minY = Math.min(...src.map((m) => m.y));
    const mons = src.map((m, i) => ({ x: (m.x - minX) * k, y: (m.y - minY) * k, w: m.w * k, h: m.h * k, primary: !!m.primary, src: m, i }));
    const prim = mons.find((m) => m.primary) || mons[0];
    const w = Math.max(...mons.map((m) => m.x + m.w));
    const hh = Math.max(...mons.map((m) => m.y + m.h));
    return { mons, prim, w, h: hh, k, os, stand: prim.h * (os === 'darwin' ? 0.07 : 0.16), count: src.length, minX, minY };
  }
  function peerShape(self, p, f) {
    const ms = monitorsOf(p.monitors);
    const prim = ms.find((m) => m.primary) || ms[0];
    const target = Math.min(Math.max(prim.h, 0.55 * self.prim.h), self.prim.h) * f;
    return shapeOf(p.monitors, p.os, target / prim.h);
  }

  function isOuter(s, m, side) {
    const eps = Math.max(s.k, 1e-6);
    const vert = vertical(side);
    const len = vert ? m.h : m.w;
    const probes = [0, len / 2, Math.max(0, len - eps)];
    return probes.some((d) => {
      let x, y;
      if (side === 'left') [x, y] = [m.x - eps, m.y + d];
      else if (side === 'right') [x, y] = [m.x + m.w + eps / 2, m.y + d];
      else if (side === 'top') [x, y] = [m.x + d, m.y - eps];
      else [x, y] = [m.x + d, m.y + m.h + eps / 2];
      return !s.mons.some((o) => o !== m && x >= o.x && x < o.x + o.w && y >= o.y && y < o.y + o.h);
    });
  }
  function sideSpan(s, side, align) {
    const vert = vertical(side);
    const whole = [0, vert ? s.h : s.w];
    if (!align) return whole;
    const st0 = (m) => (vert ? m.y : m.x);
    const en = (m) => (vert ? m.y + m.h : m.x + m.w);
    let best = null;
    for (const m of s.mons) {
      if (!isOuter(s, m, side)) continue;
      if (!best) best = m;
      else if (align === 'start' ? st0(m) < st0(best) || (st0(m) === st0(best) && en(m) > en(best)) : en(m) > en(best) || (en(m) === en(best) && st0(m) < st0(best))) best = m;
    }
    return best ? [st0(best), en(best)] : whole;
  }
  function alignOffset(self, side, align, peer) {
    const a = sideSpan(self, side, align);
    const b = sideSpan(peer, OPP[side], align);
    if (align === 'start') return a[0] - b[0];
    if (align === 'end') return a[1] - b[1];
    return (a[0] + a[1]) / 2 - (b[0] + b[1]) / 2;
  }

  // One layout pass for a given caption height and vertical gap.
  function placeAll(self, peers, gap, capH, vgap) {
    const full = (s) => s.h + s.stand + capH;
    const items = [{ kind: 'local', shape: self, x: 0, y: 0, full: full(self) }];
    for (const side of ['left', 'right', 'top', 'bottom']) {
      for (const align of ['start', '', 'end']) {
        const group = peers.filter((p) => (p.side === 'none' ? 'right' : p.side) === side && alignOf(p.align) === align);
        if (!group.length) continue;
        const n = group.length;
        const span = sideSpan(self, side, align);
        let f = 1;
        let shapes = group.map((p) => peerShape(self, p, 1));
        if (n >= 2) {
          const len = span[1] - span[0];
          const room = vertical(side) ? len - n * capH - ((n - 1) * gap) / 2 : len - (n - 1) * gap;
          const body = shapes.reduce((a, s) => a + (vertical(side) ? s.h + s.stand : s.w), 0);
          f = Math.min(1, Math.max(0.25, room / body));
          if (f < 1) shapes = group.map((p) => peerShape(self, p, f));
        }
        const order = group.map((p, i) => ({ p, s: shapes[i], part: p.parts === n && typeof p.part === 'number' ? p.part : i }));
        order.sort((a, b) => a.part - b.part);
        if (vertical(side)) {
          const total = order.reduce((a, o, i) => a + (i === n - 1 ? o.s.h : full(o.s) + gap / 2), 0);
          let y = n === 1 ? alignOffset(self, side, align, order[0].s) : (span[0] + span[1]) / 2 - total / 2;
          for (const o of order) {
            const x = side === 'left' ? -gap - o.s.w : self.w + gap;
            items.push({ kind: 'remote', peer: o.p, shape: o.s, x, y, full: full(o.s), side, align, part: o.part, parts: n, span });
            y += full(o.s) + gap / 2;
          }
        } else {
          const totalW = order.reduce((a, o) => a + o.s.w, 0) + (n - 1) * gap;
          let x = n === 1 ? alignOffset(self, side, align, order[0].s) : align === 'start' ? 0 : align === 'end' ? self.w - totalW : (self.w - totalW) / 2;
          for (const o of order) {
            const y = side === 'top' ? -vgap - full(o.s) : self.h + self.stand + capH + vgap;
            items.push({ kind: 'remote', peer: o.p, shape: o.s, x, y, full: full(o.s), side, align, part: o.part, parts: n, span });
            x += o.s.w + gap;
          }
        }
      }
    }
    return items;
  }

  function fit(self, items, gap, W, H) {
    let x0 = Infinity,
      y0 = Infinity,
      x1 = -Infinity,
      y1 = -Infinity;
    for (const it of items) {
      x0 = Math.min(x0, it.x);
      y0 = Math.min(y0, it.y);
      x1 = Math.max(x1, it.x + it.shape.w);
      y1 = Math.max(y1, it.y + it.full);
    }
    const holds = (side) => items.some((it) => it.side === side);
    const margin = (side) => (holds(side) ? gap / 2 : gap + 0.32 * self.prim.w);
    const hm = Math.max(margin('left'), margin('right'));
    const vm = gap / 2;
    const scale = Math.max(0.001, Math.min((W - 80) / (x1 - x0 + 2 * hm), (H - 80) / (y1 - y0 + 2 * vm), 0.42));
    return { scale, ox: W / 2 - ((x0 + x1) / 2) * scale, oy: H / 2 - ((y0 + y1) / 2) * scale };
  }

  // Linked computers are drawn, and so are those that were linked and are
  // offline now (switched off, or behind a network cut): they keep their
  // place, greyed, until they are back.
  const onStage = (p) => p.state === 'connected' || (p.state === 'offline' && Array.isArray(p.monitors) && p.monitors.length > 0);

  function computeLayout(doc, W, H) {
    const selfMons = pending && pending.id === '' ? pending.monitors : doc.self.monitors;
    const self = shapeOf(selfMons, doc.self.os, 1);
    const gap = 0.1 * self.prim.w;
    const peers = doc.peers
      .filter((p) => onStage(p) && p.side)
      .map((p) => (pending && pending.id === p.id ? Object.assign({}, p, { monitors: pending.monitors }) : p));
    let capH = 0.12 * self.prim.h;
    let vgap = 1.4 * gap;
    let items, f;
    for (let pass = 0; pass < 6; pass++) {
      items = placeAll(self, peers, gap, capH, vgap);
      f = fit(self, items, gap, W, H);
      const needC = 30 / f.scale;
      const needV = 18 / f.scale;
      if (capH >= 0.98 * needC && vgap >= 0.98 * needV) break;
      capH = Math.max(capH, needC);
      vgap = Math.max(vgap, needV);
    }
    return { self, items, gap, capH, vgap, scale: f.scale, ox: f.ox, oy: f.oy, W, H, oneTime: !!doc.self.oneTime };
  }

  const px = (v) => v + 'px';
  function place(el, x, y, w, hh) {
    el.style.left = px(x);
    el.style.top = px(y);
    if (w !== undefined) el.style.width = px(w);
    if (hh !== undefined) el.style.height = px(hh);
  }

  function canMoveMonitor(L, it, m) {
    if (L.oneTime || it.shape.count < 2 || m.primary) return false;
    if (it.kind === 'local') return !!st.self.canArrange;
    return !!(it.peer.arrange && it.peer.accept);
  }

  function drawComputer(L, it, holder) {
    const sc = L.scale;
    const s = it.shape;
    // A computer whose side nobody chose yet sits where the node put it for
    // now, marked as not placed so that it is not taken for a choice.
    const unplaced = !!(it.peer && it.peer.sideSet === false);
    const offline = !!(it.peer && it.peer.state === 'offline');
    const el = h('div', { class: 'comp ' + it.kind + (it.peer && !it.peer.accept && !offline ? ' refuses' : '') + (unplaced ? ' unplaced' : '') + (offline ? ' offline' : '') });
    place(el, L.ox + it.x * sc, L.oy + it.y * sc, s.w * sc, it.full * sc);
    const activePeer = st.peers.find((p) => p.state === 'connected' && p.active);
    const here = !L.oneTime && (it.kind === 'local' ? !activePeer : it.peer.active);
    if (here) el.classList.add('here');
    for (const m of s.mons) {
      const scr = h('div', { class: 'screen' });
      const w = m.w * sc;
      const hh = m.h * sc;
      place(scr, m.x * sc, m.y * sc, w, hh);
      const small = w < 110 || hh < 64;
      if (small) scr.classList.add('small');
      scr.append(h('span', { class: 'res num', text: m.src.w + ' × ' + m.src.h }));
      if (s.count > 1 && m.primary && !small) scr.append(h('span', { class: 'tag', text: T('주 모니터') }));
      if (it.peer && !it.peer.accept && !offline) scr.append(h('span', { class: 'refuse', title: T('제어 허용 안 함'), 'aria-label': T('제어 허용 안 함'), role: 'img', text: '!' }));
      if (here && m === s.prim) scr.append(h('span', { class: 'pointer', 'aria-hidden': 'true' }));
      if (!offline && canMoveMonitor(L, it, m)) {
        scr.classList.add('movable');
        scr.title = T('끌어서 모니터 위치 바꾸기');
        scr.addEventListener('pointerdown', (e) => startMonitorDrag(e, L, it, m, scr));
        // The keyboard moves it too: an arrow key wishes it a quarter of its
        // size that way, and the same snapping rules place it.
        scr.tabIndex = 0;
        scr.setAttribute('role', 'button');
        scr.setAttribute('aria-label', T('끌어서 모니터 위치 바꾸기') + ' ' + m.src.w + ' × ' + m.src.h);
        scr.addEventListener('keydown', (e) => monitorKey(e, it, m));
      }
      el.append(scr);
    }
    // Stands.
    if (s.os === 'darwin') {
      const p = s.prim;
      const base = h('div', { class: 'base' });
      place(base, (p.x - 0.06 * p.w) * sc, (p.y + p.h) * sc, 1.12 * p.w * sc, Math.max(2, s.stand * sc));
      el.append(base);
    } else {
      for (const m of s.mons) {
        const neck = h('div', { class: 'neck' });
        place(neck, (m.x + 0.46 * m.w) * sc, (m.y + m.h) * sc, 0.08 * m.w * sc, 0.72 * s.stand * sc);
        const foot = h('div', { class: 'foot-stand' });
        place(foot, (m.x + 0.33 * m.w) * sc, (m.y + m.h + 0.72 * s.stand) * sc, 0.34 * m.w * sc, Math.max(2, 0.28 * s.stand * sc));
        el.append(neck, foot);
      }
    }
    const cap = h('div', { class: 'caption' });
    place(cap, 0, (s.h + s.stand) * sc + 8);
    if (it.kind === 'local') cap.append(h('b', { class: 'name', text: st.self.name }), h('span', { class: 'muted', text: T('내 컴퓨터') }));
    else {
      cap.append(h('span', { class: 'lamp ' + (offline ? 'off' : 'on'), 'aria-hidden': 'true' }), h('b', { class: 'name', text: it.peer.name }));
      if (offline) cap.append(h('span', { class: 'muted offline-tag', text: T('오프라인') }));
      else if (unplaced) cap.append(h('span', { class: 'muted unplaced-tag', text: T('배치 안 됨') }));
    }
    el.append(cap);
    if (it.kind === 'remote') {
      el.dataset.id = it.peer.id;
      if (offline) el.title = T('{0}: 오프라인. 다시 연결되면 이 자리로 돌아옵니다.', it.peer.name);
      if (!L.oneTime && !offline) {
        el.tabIndex = 0;
        el.setAttribute('role', 'button');
        el.setAttribute(
          'aria-label',
          unplaced
            ? T('{0}, 아직 배치하지 않음. 끌어서 놓거나 화살표 키로 위치를 정합니다.', it.peer.name)
            : T('{0}, 이 컴퓨터의 {1}. 끌어서 옮기거나 화살표 키로 위치를 바꿉니다.', it.peer.name, posName(it.side, it.align)),
        );
        el.addEventListener('pointerdown', (e) => startPeerDrag(e, L, it, el));
        el.addEventListener('keydown', (e) => arrowKey(e, it));
      }
    }
    wireDrop(el, it);
    holder.append(el);
    it.el = el;
  }

  // The band of a gate along the side, in virtual coordinates.
  function overlap(a, b) {
    const lo = Math.max(a[0], b[0]);
    const hi = Math.min(a[1], b[1]);
    return hi > lo ? [lo, hi] : null;
  }
  function gateRect(L, it) {
    const self = L.self;
    const s = it.shape;
    const share = (span) => {
      const len = (span[1] - span[0]) / it.parts;
      return [span[0] + len * it.part, span[0] + len * (it.part + 1)];
    };
    if (vertical(it.side)) {
      const ext = [it.y, it.y + s.h];
      const mine = sideSpan(self, it.side, it.align);
      const theirs = sideSpan(s, OPP[it.side], it.align).map((v) => v + it.y);
      let band = it.parts > 1 ? share(it.span) : overlap(mine, theirs) || overlap(mine, ext) || overlap([0, self.h], ext) || ext;
      const reach = (m, oy) => Math.min(m.y + oy + m.h, band[1]) - Math.max(m.y + oy, band[0]) > 0.5;
      let x0, x1;
      if (it.side === 'right') {
        const mm = self.mons.filter((m) => reach(m, 0));
        const pm = s.mons.filter((m) => reach(m, it.y));
        x0 = mm.length ? Math.max(...mm.map((m) => m.x + m.w)) : self.w;
        x1 = pm.length ? Math.min(...pm.map((m) => it.x + m.x)) : it.x;
      } else {
        const mm = self.mons.filter((m) => reach(m, 0));
        const pm = s.mons.filter((m) => reach(m, it.y));
        x0 = pm.length ? Math.max(...pm.map((m) => it.x + m.x + m.w)) : it.x + s.w;
        x1 = mm.length ? Math.min(...mm.map((m) => m.x)) : 0;
      }
      return { x: x0, y: band[0], w: x1 - x0, h: band[1] - band[0], upright: true };
    }
    const ext = [it.x, it.x + s.w];
    const across = it.parts > 1 ? share(it.span) : overlap(ext, [0, self.w]) || ext;
    const textRoom = (30 / L.scale) * 0.9; // the caption text's own height
    if (it.side === 'top') {
      const top = it.y + s.h + s.stand + textRoom;
      const under = self.mons.filter((m) => Math.min(m.x + m.w, across[1]) - Math.max(m.x, across[0]) > 0.5);
      const bottom = under.length ? Math.min(...under.map((m) => m.y)) : 0;
      return { x: across[0], y: top, w: across[1] - across[0], h: bottom - top, upright: false };
    }
    const top = self.h + self.stand + textRoom;
    return { x: across[0], y: top, w: across[1] - across[0], h: it.y - top, upright: false };
  }

  function drawGate(L, it, holder) {
    const g = gateRect(L, it);
    const sc = L.scale;
    let x = L.ox + g.x * sc;
    let y = L.oy + g.y * sc;
    let w = g.w * sc;
    let hh = g.h * sc;
    if (w < 14) {
      x -= (14 - w) / 2;
      w = 14;
    }
    if (hh < 14) {
      y -= (14 - hh) / 2;
      hh = 14;
    }
    const blocked = !!it.peer.blocked;
    const b = h('button', {
      type: 'button',
      class: 'gate ' + (g.upright ? 'upright' : 'flat') + (blocked ? ' blocked' : ''),
      'aria-label': T(blocked ? '{0} 쪽 커서 이동 허용' : '{0} 쪽 커서 이동 막기', it.peer.name),
      title: T(blocked ? '{0} 쪽 커서 이동 허용' : '{0} 쪽 커서 이동 막기', it.peer.name),
      'aria-pressed': String(blocked),
    }, h('i'));
    place(b, x, y, w, hh);
    b.addEventListener('click', async () => {
      b.disabled = true;
      try {
        await call('block', { id: it.peer.id, block: !blocked });
        it.peer.blocked = !blocked;
        note(T(blocked ? "'{0}'(으)로 다시 이동할 수 있습니다." : "'{0}'(으)로 이동을 막았습니다.", it.peer.name), 'ok');
        drawStage(true);
      } catch (e) {
        noteError(e);
        b.disabled = false;
      }
    });
    holder.append(b);
  }

  function stageSignature(doc) {
    const s = doc.self;
    const stage = $('stage');
    return sig([
      s.monitors, s.os, s.name, s.controlOthers, s.controlledBy, s.oneTime, s.canArrange,
      doc.peers.filter(onStage).map((p) => [p.id, p.state, p.name, p.os, p.side, p.align, p.sideSet, p.blocked, p.monitors, p.active, p.accept, p.part, p.parts, p.files, p.arrange]),
      pending && pending.monitors,
      stage.clientWidth, stage.clientHeight,
    ]);
  }

  function drawStage(force) {
    if (!st || drag) return;
    const stage = $('stage');
    const s = stageSignature(st);
    if (!force && s === stageSig) return;
    stageSig = s;
    const W = stage.clientWidth;
    const H = stage.clientHeight;
    if (W < 40 || H < 40) return;
    const focusedId = document.activeElement && document.activeElement.closest && document.activeElement.closest('.comp.remote');
    const refocus = focusedId ? focusedId.dataset.id : null;
    const L = computeLayout(st, W, H);
    layout = L;
    const holder = h('div', { class: 'stage-in' });
    for (const it of L.items) drawComputer(L, it, holder);
    if (!L.oneTime) for (const it of L.items) if (it.kind === 'remote' && it.peer.state === 'connected') drawGate(L, it, holder);
    if (L.items.length === 1) {
      const local = L.items[0];
      const empty = h('div', { class: 'stage-empty', text: T('연결된 컴퓨터가 여기에 표시됩니다.') });
      place(empty, 0, L.oy + (local.y + local.full) * L.scale + 28);
      holder.append(empty);
    }
    stage.replaceChildren(holder);
    if (refocus) {
      const el = stage.querySelector('.comp.remote[data-id="' + CSS.escape(refocus) + '"]');
      if (el) el.focus();
    }
  }

  function highlight(id, on) {
    const el = $('stage').querySelector('.comp.remote[data-id="' + CSS.escape(id) + '"]');
    if (el) el.classList.toggle('hl', on);
  }

  async function setSide(peer, side, align) {
    try {
      await call('side', { id: peer.id, side, align });
      const row = st.peers.find((p) => p.id === peer.id);
      if (row) Object.assign(row, { side, align, sideSet: true, part: 0, parts: 0 });
      note(T('{0}을(를) 이 컴퓨터의 {1}에 배치했습니다.', peer.name, posName(side, align)), 'ok');
    } catch (e) {
      noteError(e);
    }
    drawStage(true);
  }

  function arrowKey(e, it) {
    const dir = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'top', ArrowDown: 'bottom' }[e.key];
    if (!dir) return;
    e.preventDefault();
    const side = it.side;
    const align = alignOf(it.align);
    if ((side === 'top' || side === 'bottom') && (dir === 'left' || dir === 'right')) {
      const order = ['start', '', 'end'];
      const i = order.indexOf(align) + (dir === 'left' ? -1 : 1);
      if (i >= 0 && i < 3) {
        setSide(it.peer, side, order[i]);
        return;
      }
    }
    setSide(it.peer, dir, '');
  }

  // Drop places for a peer's unshrunk drawing.
  function slotsFor(L, it) {
    const self = L.self;
    const s = peerShape(self, it.peer, 1);
    const fullH = s.h + s.stand + L.capH;
    const out = [];
    for (const side of ['left', 'right']) {
      for (const align of ['start', '', 'end']) {
        if (align) {
          const mine = sideSpan(self, side, align);
          const theirs = sideSpan(s, OPP[side], align);
          const coversMine = mine[0] <= 0 && mine[1] >= self.h;
          const coversTheirs = theirs[0] <= 0 && theirs[1] >= s.h;
          if (coversMine && coversTheirs) continue;
        }
        out.push({ side, align, x: side === 'left' ? -L.gap - s.w : self.w + L.gap, y: alignOffset(self, side, align, s), w: s.w, h: fullH });
      }
    }
    for (const side of ['top', 'bottom']) {
      for (const align of ['start', '', 'end']) {
        out.push({ side, align, x: alignOffset(self, side, align, s), y: side === 'top' ? -L.vgap - fullH : self.h + self.stand + L.capH + L.vgap, w: s.w, h: fullH });
      }
    }
    for (const sl of out) {
      sl.cx = sl.x + sl.w / 2;
      sl.cy = sl.y + sl.h / 2;
    }
    return { slots: out, shape: s, fullH };
  }

  function drawSlots(L, it, info) {
    const sc = L.scale;
    const self = L.self;
    const boxes = [];
    for (const sl of info.slots) {
      let x, y, w, hh;
      if (vertical(sl.side)) {
        const others = info.slots.filter((o) => o !== sl && o.side === sl.side).map((o) => Math.abs(o.cy - sl.cy));
        hh = Math.min(sl.h, others.length ? 0.85 * Math.min(...others) : sl.h);
        w = sl.w;
        x = sl.cx - w / 2;
        y = sl.cy - hh / 2;
      } else {
        w = Math.min(sl.w, self.w / 3 - 0.3 * L.gap);
        hh = sl.h;
        x = sl.align === 'start' ? 0 : sl.align === 'end' ? self.w - w : (self.w - w) / 2;
        y = sl.y;
        sl.cx = x + w / 2;
      }
      const box = h('div', { class: 'slot', 'aria-hidden': 'true' });
      // A place beyond the stage's edge would be hidden under the panel
      // beside it: it is pulled in, keeping at least a hand's width.
      let left = L.ox + x * sc + 6;
      let bw = Math.max(4, w * sc - 12);
      const room = L.W - 8;
      if (left + bw > room) {
        bw = Math.max(Math.min(bw, 48), room - left);
        left = Math.min(left, room - bw);
      }
      if (left < 8) {
        bw = Math.max(Math.min(bw, 48), bw - (8 - left));
        left = 8;
      }
      // The same above and below: on a low window the places over and
      // under this computer would run past the stage's top or bottom.
      let top = L.oy + y * sc + 6;
      let bh = Math.max(4, hh * sc - 12);
      const floor = L.H - 8;
      if (top + bh > floor) {
        bh = Math.max(Math.min(bh, 48), floor - top);
        top = Math.min(top, floor - bh);
      }
      if (top < 8) {
        bh = Math.max(Math.min(bh, 48), bh - (8 - top));
        top = 8;
      }
      // The place is chosen by where it is seen.
      if (left !== L.ox + x * sc + 6) sl.cx = (left + bw / 2 - L.ox) / sc;
      if (top !== L.oy + y * sc + 6) sl.cy = (top + bh / 2 - L.oy) / sc;
      place(box, left, top, bw, bh);
      sl.box = box;
      boxes.push(box);
    }
    return boxes;
  }

  function startPeerDrag(e, L, it, el) {
    if (e.button !== 0 || !layout || drag) return;
    const start = { x: e.clientX, y: e.clientY };
    const left0 = parseFloat(el.style.left);
    const top0 = parseFloat(el.style.top);
    const d = { kind: 'peer', moved: false, slot: null, info: null };
    drag = d;
    el.setPointerCapture(e.pointerId);
    const self = L.self;
    const move = (ev) => {
      const dx = ev.clientX - start.x;
      const dy = ev.clientY - start.y;
      if (!d.moved) {
        if (Math.hypot(dx, dy) < 4) return;
        d.moved = true;
        d.info = slotsFor(L, it);
        const boxes = drawSlots(L, it, d.info);
        el.parentNode.prepend(...boxes);
        el.classList.add('dragging');
      }
      place(el, left0 + dx, top0 + dy);
      // The drawing's centre in virtual coordinates.
      const cx = (left0 + dx - L.ox) / L.scale + it.shape.w / 2;
      const cy = (top0 + dy - L.oy) / L.scale + it.full / 2;
      const selfC = { x: self.w / 2, y: (self.h + self.stand + L.capH) / 2 };
      const nx = (self.w / 2 + d.info.shape.w / 2 + L.gap) / 4;
      const ny = ((self.h + self.stand + L.capH) / 2 + d.info.fullH / 2 + L.vgap) / 4;
      let best = null;
      if (!(Math.abs(cx - selfC.x) < nx && Math.abs(cy - selfC.y) < ny)) {
        let bd = Infinity;
        for (const sl of d.info.slots) {
          const dd = Math.hypot(sl.cx - cx, sl.cy - cy);
          if (dd < bd) {
            bd = dd;
            best = sl;
          }
        }
      }
      if (best !== d.slot) {
        if (d.slot) d.slot.box.classList.remove('chosen');
        d.slot = best;
        if (best) best.box.classList.add('chosen');
      }
    };
    const end = (ev, cancelled) => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
      el.removeEventListener('pointercancel', cancel);
      const sl = d.slot;
      const differs = sl && (sl.side !== it.side || sl.align !== alignOf(it.align) || !it.peer.sideSet);
      if (!cancelled && d.moved && differs) {
        el.classList.add('gliding');
        const bx = parseFloat(sl.box.style.left) - 6;
        const by = sl.y * L.scale + L.oy;
        place(el, vertical(sl.side) ? L.ox + sl.x * L.scale : bx, vertical(sl.side) ? L.oy + sl.y * L.scale : by);
        setTimeout(() => {
          drag = null;
          setSide(it.peer, sl.side, sl.align);
        }, 180);
      } else {
        drag = null;
        drawStage(true);
        if (!d.moved && ev && !cancelled) el.focus();
      }
    };
    const up = (ev) => end(ev, false);
    const cancel = (ev) => end(ev, true);
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
    el.addEventListener('pointercancel', cancel);
  }

  // Where a monitor may go: touching another monitor of the same computer,
  // snapped to its start, end or middle, never overlapping.
  function snapMonitor(list, idx, wx, wy) {
    const m = list[idx];
    const others = list.filter((_, i) => i !== idx);
    const cands = [];
    const overlaps = (x, y) => others.some((o) => x < o.x + o.w && x + m.w > o.x && y < o.y + o.h && y + m.h > o.y);
    const along = (pos, mLen, oStart, oLen) => {
      const tol = 0.08 * Math.max(mLen, oLen);
      for (const c of [oStart, oStart + oLen - mLen, oStart + (oLen - mLen) / 2]) if (Math.abs(pos - c) <= tol) return c;
      return Math.min(Math.max(pos, oStart - mLen + 1), oStart + oLen - 1);
    };
    for (const o of others) {
      const ys = along(wy, m.h, o.y, o.h);
      const xs = along(wx, m.w, o.x, o.w);
      cands.push([o.x - m.w, ys], [o.x + o.w, ys], [xs, o.y - m.h], [xs, o.y + o.h]);
    }
    let best = null;
    let bd = Infinity;
    for (let [x, y] of cands) {
      x = Math.round(x);
      y = Math.round(y);
      if (overlaps(x, y)) continue;
      const dd = Math.hypot(x - wx, y - wy);
      if (dd < bd) {
        bd = dd;
        best = { x, y };
      }
    }
    return best;
  }

  function startMonitorDrag(e, L, it, m, scr) {
    if (e.button !== 0 || drag) return;
    e.stopPropagation();
    const start = { x: e.clientX, y: e.clientY };
    const list = monitorList(it);
    const idx = m.i;
    const left0 = parseFloat(scr.style.left);
    const top0 = parseFloat(scr.style.top);
    const d = { kind: 'monitor', moved: false, best: null };
    drag = d;
    scr.setPointerCapture(e.pointerId);
    const k = it.shape.k * L.scale;
    const move = (ev) => {
      const dx = ev.clientX - start.x;
      const dy = ev.clientY - start.y;
      if (!d.moved) {
        if (Math.hypot(dx, dy) < 4) return;
        d.moved = true;
        scr.classList.add('dragging');
      }
      const wx = list[idx].x + dx / k;
      const wy = list[idx].y + dy / k;
      d.best = snapMonitor(list, idx, wx, wy);
      scr.classList.toggle('unplaceable', !d.best);
      const at = d.best || { x: wx, y: wy };
      place(scr, left0 + (at.x - list[idx].x) * k, top0 + (at.y - list[idx].y) * k);
    };
    const end = (cancelled) => {
      scr.removeEventListener('pointermove', move);
      scr.removeEventListener('pointerup', up);
      scr.removeEventListener('pointercancel', cancel);
      drag = null;
      const old = list[idx];
      if (cancelled || !d.moved || !d.best || (d.best.x === old.x && d.best.y === old.y)) {
        drawStage(true);
        return;
      }
      sendArrangement(it, list, idx, d.best);
    };
    const up = () => end(false);
    const cancel = () => end(true);
    scr.addEventListener('pointermove', move);
    scr.addEventListener('pointerup', up);
    scr.addEventListener('pointercancel', cancel);
  }

  function monitorList(it) {
    return monitorsOf(it.kind === 'local' ? (pending && pending.id === '' ? pending.monitors : st.self.monitors) : it.peer.monitors).map((x) => Object.assign({}, x));
  }

  function sendArrangement(it, list, idx, to) {
    const next = list.map((x, i) => (i === idx ? Object.assign({}, x, { x: to.x, y: to.y }) : x));
    const id = it.kind === 'local' ? '' : it.peer.id;
    pending = { id, monitors: next, until: Date.now() + 5000 };
    drawStage(true);
    call('arrange', { id, monitors: list.map((x, i) => ({ x: x.x, y: x.y, w: x.w, h: x.h, nx: next[i].x, ny: next[i].y })) }).catch((err) => {
      pending = null;
      noteError(err);
      poll();
    });
  }

  function monitorKey(e, it, m) {
    const dir = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
    if (!dir || drag) return;
    e.preventDefault();
    e.stopPropagation();
    const list = monitorList(it);
    const old = list[m.i];
    const to = snapMonitor(list, m.i, old.x + (dir[0] * old.w) / 4, old.y + (dir[1] * old.h) / 4);
    if (!to || (to.x === old.x && to.y === old.y)) return;
    const focusKey = [it.kind === 'local' ? '' : it.peer.id, m.i];
    sendArrangement(it, list, m.i, to);
    const holder = $('stage').querySelector('.stage-in');
    const again = holder && holder.querySelectorAll('.comp')[layout.items.findIndex((x) => (x.kind === 'local' ? '' : x.peer.id) === focusKey[0])];
    const scr = again && again.querySelectorAll('.screen')[focusKey[1]];
    if (scr) scr.focus();
  }

  // While a monitor move waits for the system, show the pending monitors.
  function settlePending(doc) {
    if (!pending) return;
    const reported = pending.id === '' ? doc.self.monitors : (doc.peers.find((p) => p.id === pending.id) || {}).monitors;
    const same = (a, b) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
    const done = reported && reported.length === pending.monitors.length && reported.every((r) => pending.monitors.some((p) => same(p, r)));
    if (done || Date.now() > pending.until) pending = null;
  }

  // ------------------------------------------------------------ file drop
  let dragMarkTimer = 0;
  let uploading = false;
  function clearDropMarks() {
    for (const el of document.querySelectorAll('.comp.drop-ok, .comp.drop-no')) {
      el.classList.remove('drop-ok', 'drop-no');
      const lab = el.querySelector('.drop-label');
      if (lab) lab.remove();
    }
  }
  function dropVerdict(it) {
    if (it.kind !== 'remote' || it.peer.state !== 'connected') return ['no', '연결된 컴퓨터에만 보낼 수 있음'];
    if (!it.peer.files) return ['no', '새 버전이어야 받을 수 있음'];
    return ['ok', '다운로드 폴더로 보내기'];
  }
  function wireDrop(el, it) {
    el.addEventListener('dragover', (e) => {
      if (!e.dataTransfer || !Array.from(e.dataTransfer.types || []).includes('Files')) return;
      e.preventDefault();
      e.stopPropagation();
      const [v, label] = dropVerdict(it);
      e.dataTransfer.dropEffect = v === 'ok' && !uploading ? 'copy' : 'none';
      if (!el.classList.contains('drop-' + v)) {
        clearDropMarks();
        el.classList.add('drop-' + v);
        el.append(h('div', { class: 'drop-label', text: T(label) }));
      }
      clearTimeout(dragMarkTimer);
      dragMarkTimer = setTimeout(clearDropMarks, 200);
    });
    el.addEventListener('drop', (e) => {
      e.preventDefault();
      e.stopPropagation();
      clearDropMarks();
      dropOn(it, e.dataTransfer);
    });
  }

  function readEntries(reader) {
    return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
  }
  function fileOf(entry) {
    return new Promise((resolve, reject) => entry.file(resolve, reject));
  }
  async function walk(entry, prefix, out) {
    const path = prefix ? prefix + '/' + entry.name : entry.name;
    if (entry.isDirectory) {
      out.push({ path, dir: true });
      const reader = entry.createReader();
      for (;;) {
        const batch = await readEntries(reader);
        if (!batch.length) break;
        for (const child of batch) await walk(child, path, out);
      }
    } else {
      out.push({ path, file: await fileOf(entry) });
    }
  }

  // One upload as a request whose sending can be followed (fetch tells
  // nothing until the answer). `sent` is told the bytes sent so far.
  function sendUpload(headers, body, sent) {
    return new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open('POST', '/api/upload');
      for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
      x.upload.addEventListener('progress', (e) => sent(e.loaded));
      x.addEventListener('load', () => resolve({ ok: x.status >= 200 && x.status < 300, text: x.responseText }));
      const fail = () => reject(new Error(T('파일을 읽지 못했습니다')));
      x.addEventListener('error', fail);
      x.addEventListener('abort', fail);
      x.send(body);
    });
  }

  async function dropOn(it, dt) {
    if (it.kind !== 'remote' || it.peer.state !== 'connected') {
      note(T('연결된 컴퓨터에만 파일을 보낼 수 있습니다.'), 'error');
      return;
    }
    if (!it.peer.files) {
      note(T("'{0}'의 KestrelPass를 새 버전으로 업데이트해야 파일을 받을 수 있습니다.", it.peer.name), 'error');
      return;
    }
    if (uploading) {
      note(T('이전 파일을 전송하는 중입니다. 전송이 끝난 후 다시 시도하세요.'), 'error');
      return;
    }
    // The items are taken now: the browser empties the transfer after the event.
    const dItems = Array.from((dt && dt.items) || []);
    const entriesNow = dItems.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
    const files = Array.from((dt && dt.files) || []);
    uploading = true;
    const peer = it.peer;
    try {
      const items = [];
      if (entriesNow.length && entriesNow.every(Boolean)) {
        for (const en of entriesNow) await walk(en, '', items);
      } else {
        for (const f of files) items.push({ path: f.name, file: f });
      }
      if (!items.length) throw new Error(T('보낼 파일이 없습니다'));
      const raw = new Uint8Array(12);
      crypto.getRandomValues(raw);
      const batch = Array.from(raw, (b) => b.toString(16).padStart(2, '0')).join('');
      const total = items.reduce((a, i) => a + (i.file ? i.file.size : 0), 0);
      // The room for the whole drop is asked first: a drop that cannot fit
      // is refused before any of it is staged.
      await call('space', { need: total });
      upload = { done: 0, total };
      if (st) renderStatus(st);
      for (const item of items) {
        const headers = { 'X-Token': token, 'X-Batch': batch, 'X-Path': encodeURIComponent(item.path) };
        if (item.dir) headers['X-Dir'] = '1';
        else headers['X-Time'] = String(item.file.lastModified || 0);
        // The status line moves with the bytes, not only between files: a
        // single large file would otherwise sit at 0 % until it is all in.
        const base = upload.done;
        const r = await sendUpload(headers, item.dir ? '' : item.file, (sent) => {
          upload.done = base + Math.min(sent, item.file ? item.file.size : 0);
          if (st) renderStatus(st);
        });
        if (!r.ok) {
          let j = {};
          try {
            j = JSON.parse(r.text);
          } catch (e) {
            j = {};
          }
          throw new Error((j && typeof j.error === 'string' && j.error) || T('파일을 읽지 못했습니다'));
        }
        upload.done = base + (item.dir ? 0 : item.file.size);
        if (st) renderStatus(st);
      }
      await call('sendfiles', { id: peer.id, batch });
    } catch (e) {
      note(T("'{0}'에 파일을 보내지 못했습니다: {1}", peer.name, e && e.message ? e.message : String(e)), 'error');
    } finally {
      uploading = false;
      upload = null;
      if (st) renderStatus(st);
    }
  }

  // ------------------------------------------------------------ render
  // Each part of the page is drawn on its own: a fault in one part (a state
  // it did not expect, a slip in its code) must not leave the others stale,
  // since the user would then see an old hotkey, status or dialog for as
  // long as the fault lasts. A part's fault is logged once, not every poll.
  const partFailed = new Set();
  function part(name, fn) {
    try {
      fn();
      partFailed.delete(name);
    } catch (e) {
      if (!partFailed.has(name)) console.error('render ' + name + ':', e);
      partFailed.add(name);
    }
  }
  function render(doc) {
    if (!Array.isArray(doc.peers)) doc.peers = [];
    if (!Array.isArray(doc.requests)) doc.requests = [];
    if (!Array.isArray(doc.transfers)) doc.transfers = [];
    st = doc;
    $('app').classList.remove('busy');
    part('self', () => renderSelf(doc.self));
    part('peers', () => renderPeers(doc.peers));
    part('pending', () => settlePending(doc));
    part('stage', () => drawStage(false));
    part('banners', () => renderBanners(doc.self));
    part('status', () => renderStatus(doc));
    part('dialogs', () => renderDialogs(doc));
    part('card', () => renderCard(doc.update));
    part('activity', () => renderActivity(doc.activity));
    part('hotkey', () => renderHotkey(doc.self));
    part('sheet', () => renderSheet(doc.self));
  }

  // ------------------------------------------------------------ wiring
  function wire() {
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
    $('me-settings').addEventListener('click', openSheet);
    $('sheet-close').addEventListener('click', closeSheet);
    $('sheet-dim').addEventListener('click', closeSheet);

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

    $('fb-open').addEventListener('click', () => openUserDialog({ key: 'feedback', kind: 'feedback' }));
    $('site').addEventListener('click', async (e) => {
      e.preventDefault();
      try {
        await call('open', { what: 'site' });
      } catch (err) {
        window.open(SITE, '_blank', 'noopener');
      }
    });

    document.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape') return;
      if (!$('menu').hidden) {
        e.preventDefault();
        closeMenu(true);
        return;
      }
      if (closeSheet()) return;
      if (!$('log').hidden) {
        toggleLog(false);
        $('note').focus();
        return;
      }
      if (userDialog && dialogKey === userDialog.key) closeUserDialog();
    });

    // Files dragged over the window are never opened by the browser.
    for (const ev of ['dragover', 'drop']) {
      window.addEventListener(ev, (e) => {
        if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files')) {
          e.preventDefault();
          if (ev === 'dragover') e.dataTransfer.dropEffect = 'none';
        }
      });
    }
    window.addEventListener('resize', () => drawStage(false));
    if (window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches) document.documentElement.classList.add('still');
  }

  translatePage();
  wire();
  poll();
})();
