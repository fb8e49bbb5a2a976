// Shared by every part of the page: translation, building elements, the
// state on show, the API call, notes, end screens and the digit fields.

const I18N = window.KP_I18N || { dict: {}, html: 'ko', lang: 'ko' };
export const T = (text, ...values) => {
  let out = (I18N.dict && Object.prototype.hasOwnProperty.call(I18N.dict, text) && I18N.dict[text]) || text;
  if (values.length) out = out.replace(/\{(\d+)\}/g, (_, i) => (values[i] === undefined ? '' : String(values[i])));
  return out;
};
// A number with `digits` decimals, written as the page's language writes it
// ("0.3" in English, "0,3" in German).
export const decimal = (n, digits) =>
  Number(n).toLocaleString(I18N.html || 'en', { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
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

// Four one-digit fields. `done` runs when a change completes the code: it
// filled the last empty field, or wrote the fourth. Typing a new code over
// a full one from its start completes it at its end, not at every digit,
// each of which would otherwise make a whole (and wrong) code of its own.
// Codes are sent through codeEntry below, which builds on these.
function digitFields(labels, done, onType) {
  const group = h('div', { class: 'digits', role: 'group' });
  const fields = [];
  const value = () => fields.map((f) => f.value).join('');
  const isCode = (v) => /^\d{4}$/.test(v);
  // The code as the last change left it. An input event comes after the
  // browser changed the field, so the fields cannot tell what was before.
  let was = '';
  // `write` changes the fields and returns the index of the last field it
  // wrote a digit to (-1 for none).
  const change = (write) => {
    const before = isCode(was);
    const last = write();
    was = value();
    if (onType) onType();
    if (isCode(was) && (!before || last === 3)) done();
  };
  const fill = (from, text) => {
    const ds = text.replace(/\D/g, '').split('');
    if (!ds.length) return;
    change(() => {
      let i = from;
      for (const d of ds) {
        if (i > 3) break;
        fields[i++].value = d;
      }
      fields[Math.min(i, 3)].focus();
      return i - 1;
    });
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
        change(() => {
          f.value = e.key;
          if (i < 3) fields[i + 1].focus();
          return i;
        });
      } else if (e.key === 'Backspace' && !f.value && i > 0) {
        e.preventDefault();
        change(() => {
          fields[i - 1].value = '';
          fields[i - 1].focus();
          return -1;
        });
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
      change(() => {
        f.value = ds;
        if (ds && i < 3) fields[i + 1].focus();
        return ds ? i : -1;
      });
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
      was = '';
    },
  };
}
// Four digit fields whose code goes to the node once per typing. Every
// place that sends a code uses this: the code form, the code prompt and
// the code for one computer. The dialogs send by themselves at the fourth
// digit, and a user who then presses Connect as well would send the same
// code twice, which the other computer counts as two wrong codes (it makes
// a new code after a few). So once a code went out, it is not sent again,
// by the fields or by the button, until the fields have held something
// else: the button stays off meanwhile. Typing the same code anew after
// changing or emptying the fields is a new try, and is sent. A send that
// the node did not take (its call failed, so the code was never tried)
// leaves the code free to send again as it stands.
//   send(code): resolves true when the node took the code, false when it
//     did not (having said why); it is not called again while it runs.
//   button: the button that sends; off while a send runs or after it went.
//   full: the button is also off until four digits are typed.
//   auto: "send" sends at the fourth digit, "focus" moves to the button.
//   onType: runs after every change of the fields.
export function codeEntry(labels, { send, button, full = false, auto = 'send', onType }) {
  let running = false;
  let sentCode = null; // the code that went out, while the fields still hold it
  const entry = {};
  const paint = () => {
    if (button) button.disabled = running || sentCode !== null || (full && !/^\d{4}$/.test(df.value()));
  };
  const df = digitFields(
    labels,
    () => (auto === 'send' ? entry.submit() : button && !button.disabled && button.focus()),
    () => {
      if (df.value() !== sentCode) sentCode = null;
      paint();
      if (onType) onType();
    },
  );
  Object.assign(entry, {
    el: df.el,
    fields: df.fields,
    value: df.value,
    // Sends the code in the fields, unless it went out already.
    async submit() {
      const code = df.value();
      if (running || code === sentCode) return;
      running = true;
      paint();
      let taken = false;
      try {
        taken = await send(code);
      } finally {
        running = false;
        if (taken && df.value() === code) sentCode = code;
        paint();
      }
    },
    // Empties the fields for a new try and puts the focus in the first.
    clear(focus) {
      df.clear();
      sentCode = null;
      paint();
      if (focus) df.fields[0].focus();
    },
  });
  paint();
  return entry;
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
