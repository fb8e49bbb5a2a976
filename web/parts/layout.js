// The stage's geometry, without drawing: shapes of computers, where each
// one goes, the fitting to the stage, gates, drop places and monitor snaps.
import { T } from './kit.js';

// Where a computer stands, each as one whole phrase: a side word put into a
// sentence reads wrongly in most languages.
const POS = {
  left: ['이 컴퓨터의 왼쪽', '이 컴퓨터의 왼쪽 위편', '이 컴퓨터의 왼쪽 아래편'],
  right: ['이 컴퓨터의 오른쪽', '이 컴퓨터의 오른쪽 위편', '이 컴퓨터의 오른쪽 아래편'],
  top: ['이 컴퓨터의 위쪽', '이 컴퓨터의 위쪽 왼편', '이 컴퓨터의 위쪽 오른편'],
  bottom: ['이 컴퓨터의 아래쪽', '이 컴퓨터의 아래쪽 왼편', '이 컴퓨터의 아래쪽 오른편'],
};
export const posName = (side, align) => T((POS[side] || POS.right)[align === 'start' ? 1 : align === 'end' ? 2 : 0]);
export const OPP = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };
export const vertical = (side) => side === 'left' || side === 'right';
export const alignOf = (a) => (a === 'start' || a === 'end' ? a : '');

export function monitorsOf(list) {
  const ms = (list || []).filter((m) => m && m.w > 0 && m.h > 0);
  return ms.length ? ms : [{ x: 0, y: 0, w: 1920, h: 1080, primary: true }];
}

// A computer's monitors moved to start at (0, 0) and scaled by k.
export function shapeOf(list, os, k) {
  const src = monitorsOf(list);
  const minX = Math.min(...src.map((m) => m.x));
  const minY = Math.min(...src.map((m) => m.y));
  const mons = src.map((m, i) => ({ x: (m.x - minX) * k, y: (m.y - minY) * k, w: m.w * k, h: m.h * k, primary: !!m.primary, src: m, i }));
  const prim = mons.find((m) => m.primary) || mons[0];
  const w = Math.max(...mons.map((m) => m.x + m.w));
  const hh = Math.max(...mons.map((m) => m.y + m.h));
  return { mons, prim, w, h: hh, k, os, stand: prim.h * (os === 'darwin' ? 0.07 : 0.16), count: src.length, minX, minY };
}
export function peerShape(self, p, f) {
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
export function sideSpan(s, side, align) {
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
export function alignOffset(self, side, align, peer) {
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
// away now: being connected again after the link was lost, or offline
// (switched off, or behind a network cut). They keep their place, greyed,
// until they are back.
export const away = (p) => p.state === 'offline' || p.state === 'connecting';
export const onStage = (p) => p.state === 'connected' || (away(p) && Array.isArray(p.monitors) && p.monitors.length > 0);

export function computeLayout(doc, W, H, pending) {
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

// The band of a gate along the side, in virtual coordinates.
export function overlap(a, b) {
  const lo = Math.max(a[0], b[0]);
  const hi = Math.min(a[1], b[1]);
  return hi > lo ? [lo, hi] : null;
}
export function gateRect(L, it) {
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

// Drop places for a peer's unshrunk drawing.
export function slotsFor(L, it) {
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

// Where a monitor may go: touching another monitor of the same computer,
// snapped to its start, end or middle, never overlapping.
export function snapMonitor(list, idx, wx, wy) {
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
