// Shared by every part of the page: translation, building elements, the
// state on show, the API call, notes, end screens and the digit fields.

const I18N = window.KP_I18N || { dict: {}, html: 'ko', lang: 'ko' };
export const T = (text, ...values) => {
  let out = (I18N.dict && Object.prototype.hasOwnProperty.call(I18N.dict, text) && I18N.dict[text]) || text;
  if (values.length) out = out.replace(/\{(\d+)\}/g, (_, i) => (values[i] === undefined ? '' : String(values[i])));
  return out;
};
export const token = new URLSearchParams(location.search).get('t') || '';
export const $ = (id) => document.getElementById(id);
export const POLL_MS = 700;
const EXTRA_POLL_MS = 120;
export const SITE = 'https://kestrelpass.app/';

// Builds an element. Text always goes in through textContent, never as
// markup, because names come from other computers.
export function h(tag, props, ...kids) {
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
export const setKids = (el, ...kids) => el.replaceChildren(...kids.flat().filter((k) => k !== null && k !== undefined && k !== false));
export const icon = (name) => h('span', { class: 'ic ic-' + name, 'aria-hidden': 'true' });
export const sig = (v) => JSON.stringify(v);
export const osName = (os) => ({ windows: 'Windows', darwin: 'macOS', linux: 'Linux' })[os] || os || '';
export const osIcon = (os) => icon(os === 'windows' ? 'monitor' : os === 'darwin' ? 'laptop' : 'screen');
const pad2 = (n) => String(n).padStart(2, '0');
export const nowHM = () => {
  const d = new Date();
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
};
export const rttText = (rtt) => (rtt < 1 ? '<1 ms' : Math.round(rtt) + ' ms');
export const percent = (done, total) => (total > 0 ? Math.min(100, Math.floor((done * 100) / total)) + '%' : '');

// The state on show, set by the poll that drew it.
export let st = null; // the last state document
export function setState(doc) {
  st = doc;
}
export let finalEnd = false; // a final end screen is shown
// What polls the state now: the API call asks for one after each success.
let poller = () => {};
export function setPoller(fn) {
  poller = fn;
}
export function pollNow() {
  return poller();
}

export function translatePage() {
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

export async function call(route, body) {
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
  setTimeout(pollNow, EXTRA_POLL_MS);
  return reply;
}

export function showEnd(title, text, spin, final) {
  $('end-title').textContent = T(title);
  $('end-text').textContent = T(text);
  $('end-spin').hidden = !spin;
  $('end').hidden = false;
  if (final) finalEnd = true;
}
export function hideEnd() {
  $('end').hidden = true;
}

export function note(text, level) {
  setNote(nowHM(), text, level || 'info');
}
export const noteError = (e) => note(e && e.message ? e.message : String(e), 'error');
export function setNote(time, text, level) {
  $('note-time').textContent = time;
  $('note-text').textContent = text;
  $('note').dataset.level = level;
}

// Four one-digit fields. `done` runs when all four hold a digit.
export function digitFields(labels, done, onType) {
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
export const mainLabels = () => ['첫째 자리', '둘째 자리', '셋째 자리', '넷째 자리'].map((t) => T(t));
export const dialogLabels = () => [1, 2, 3, 4].map((n) => T('{0}번째 자리', n));

export const drawn = {}; // region -> last signature
export function changed(region, value) {
  const s = sig(value);
  if (drawn[region] === s) return false;
  drawn[region] = s;
  return true;
}
