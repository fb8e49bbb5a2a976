// The stage: this computer and the linked ones drawn in their places with
// their captions and gates, and moving them by dragging or arrow keys.
import { T, $, h, sig, st, call, pollNow, note, noteError } from './kit.js';
import { posName, vertical, alignOf, monitorsOf, away, onStage, computeLayout, gateRect, slotsFor, snapMonitor } from './layout.js';
import { wireDrop } from './drop.js';

let pending = null; // {id, monitors, until} after a monitor move
let drag = null; // the drag in progress in the editor
let layout = null; // the last drawn layout
let stageSig = null;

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
  const isAway = !!(it.peer && away(it.peer));
  const el = h('div', {
    class: 'comp ' + it.kind + (it.peer && !it.peer.accept && !isAway ? ' refuses' : '') + (unplaced ? ' unplaced' : '') + (isAway ? ' away ' + it.peer.state : ''),
  });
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
    if (it.peer && !it.peer.accept && !isAway) scr.append(h('span', { class: 'refuse', title: T('제어 허용 안 함'), 'aria-label': T('제어 허용 안 함'), role: 'img', text: '!' }));
    if (here && m === s.prim) scr.append(h('span', { class: 'pointer', 'aria-hidden': 'true' }));
    if (!isAway && canMoveMonitor(L, it, m)) {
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
  cap.style.top = px((s.h + s.stand) * sc + 8);
  if (it.kind === 'local') cap.append(h('b', { class: 'name', text: st.self.name }), h('span', { class: 'muted cap-tag', text: T('내 컴퓨터') }));
  else {
    cap.append(h('span', { class: 'lamp ' + (!isAway ? 'on' : it.peer.state === 'offline' ? 'off' : 'wait'), 'aria-hidden': 'true' }), h('b', { class: 'name', text: it.peer.name }));
    if (it.peer.state === 'offline') cap.append(h('span', { class: 'muted cap-tag offline-tag', text: T('오프라인') }));
    else if (isAway) cap.append(h('span', { class: 'muted cap-tag connecting-tag', text: T('연결하는 중') }));
    else if (unplaced) cap.append(h('span', { class: 'muted cap-tag unplaced-tag', text: T('배치 안 됨') }));
  }
  el.append(cap);
  if (it.kind === 'remote') {
    el.dataset.id = it.peer.id;
    if (it.peer.state === 'offline') el.title = T('{0}: 오프라인. 다시 연결되면 이 자리로 돌아옵니다.', it.peer.name);
    if (!L.oneTime && !isAway) {
      el.tabIndex = 0;
      el.setAttribute('role', 'button');
      el.setAttribute(
        'aria-label',
        unplaced
          ? T('{0}, 아직 배치하지 않음. 끌어서 놓거나 화살표 키로 위치를 정합니다.', it.peer.name)
          : T('{0}, {1}. 끌어서 옮기거나 화살표 키로 위치를 바꿉니다.', it.peer.name, posName(it.side, it.align)),
      );
      el.addEventListener('pointerdown', (e) => startPeerDrag(e, L, it, el));
      el.addEventListener('keydown', (e) => arrowKey(e, it));
    }
  }
  wireDrop(el, it);
  holder.append(el);
  it.el = el;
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

export function drawStage(force) {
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
  const L = computeLayout(st, W, H, pending);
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
  fitCaptions(L);
  if (refocus) {
    const el = stage.querySelector('.comp.remote[data-id="' + CSS.escape(refocus) + '"]');
    if (el) el.focus();
  }
}

// Each computer's name must be readable wherever the computer is drawn,
// however small: its caption may reach past the computer's own width into
// the free room beside it, up to the next computer's drawing or caption
// and the stage's edge, and it moves aside when one side has no room. The
// tag after the name ("내 컴퓨터", "배치 안 됨", ...) gives way first; the
// name is cut short only when it alone does not fit.
export function fitCaptions(L) {
  const sc = L.scale;
  const boxes = L.items.map((it) => {
    const cap = it.el.querySelector('.caption');
    const tag = cap.querySelector('.cap-tag');
    cap.style.left = cap.style.width = '';
    if (tag) tag.hidden = false;
    cap.classList.add('measuring');
    const full = Math.ceil(cap.getBoundingClientRect().width);
    const bare = tag ? Math.ceil(full - tag.getBoundingClientRect().width - (parseFloat(getComputedStyle(cap).columnGap) || 0)) : full;
    const tall = cap.getBoundingClientRect().height;
    cap.classList.remove('measuring');
    const x0 = L.ox + it.x * sc;
    const x1 = x0 + it.shape.w * sc;
    const top = L.oy + it.y * sc;
    const capTop = top + (it.shape.h + it.shape.stand) * sc + 8;
    const screens = it.shape.mons.map((m) => ({ x0: x0 + m.x * sc, x1: x0 + (m.x + m.w) * sc, top: top + m.y * sc, bottom: top + (m.y + m.h) * sc }));
    return { it, cap, tag, full, bare, x0, x1, cx: (x0 + x1) / 2, screens, capTop, capBottom: capTop + tall };
  });
  const across = (a0, a1, b0, b1) => Math.min(a1, b1) > Math.max(a0, b0);
  for (const b of boxes) {
    let lo = 4;
    let hi = L.W - 4;
    for (const o of boxes) {
      if (o === b) continue;
      // Another computer's screens beside the caption are a wall; a
      // caption beside it shares the room between the two.
      for (const w of o.screens) {
        if (!across(b.capTop, b.capBottom, w.top, w.bottom)) continue;
        if (w.x1 <= b.cx) lo = Math.max(lo, w.x1 + 4);
        else if (w.x0 >= b.cx) hi = Math.min(hi, w.x0 - 4);
      }
      if (across(b.capTop, b.capBottom, o.capTop, o.capBottom)) {
        const mid = o.x1 <= b.x0 || o.x0 >= b.x1 ? (o.cx < b.cx ? (o.x1 + b.x0) / 2 : (b.x1 + o.x0) / 2) : (o.cx + b.cx) / 2;
        if (o.cx < b.cx) lo = Math.max(lo, mid + 3);
        else if (o.cx > b.cx) hi = Math.min(hi, mid - 3);
      }
    }
    // The caption is never narrower than its computer.
    lo = Math.min(lo, b.x0);
    hi = Math.max(hi, b.x1);
    const withTag = b.full <= hi - lo;
    if (b.tag) b.tag.hidden = !withTag;
    const w = Math.min(withTag ? b.full : b.bare, hi - lo);
    const left = Math.min(Math.max(b.cx - w / 2, lo), hi - w);
    b.cap.style.left = px(left - b.x0);
    b.cap.style.width = px(w);
    b.cap.classList.add('fitted');
  }
}

export function highlight(id, on) {
  const el = $('stage').querySelector('.comp.remote[data-id="' + CSS.escape(id) + '"]');
  if (el) el.classList.toggle('hl', on);
}

async function setSide(peer, side, align) {
  try {
    await call('side', { id: peer.id, side, align });
    const row = st.peers.find((p) => p.id === peer.id);
    if (row) Object.assign(row, { side, align, sideSet: true, part: 0, parts: 0 });
    note(T('{0}을(를) {1}에 배치했습니다.', peer.name, posName(side, align)), 'ok');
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
    pollNow();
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
export function settlePending(doc) {
  if (!pending) return;
  const reported = pending.id === '' ? doc.self.monitors : (doc.peers.find((p) => p.id === pending.id) || {}).monitors;
  const same = (a, b) => a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;
  const done = reported && reported.length === pending.monitors.length && reported.every((r) => pending.monitors.some((p) => same(p, r)));
  if (done || Date.now() > pending.until) pending = null;
}

export function wireStage() {
  window.addEventListener('resize', () => drawStage(false));
  // Captions are fitted to their text, which changes width when the
  // page's font arrives after the first drawing.
  if (document.fonts) document.fonts.addEventListener('loadingdone', () => layout && !drag && fitCaptions(layout));
}
