// The dialogs over the page (a connection request, the code prompt, a code
// for one computer, feedback), the install button they share with the
// settings sheet, and the update card.
import { T, $, h, setKids, sig, osName, osIcon, st, call, showEnd, note, noteError, codeEntry, dialogLabels, decimal } from './kit.js';

export let updateFinal = false; // the update reached "installing"
export let dialogKey = null; // the key of the dialog on show
export let userDialog = null; // {key, kind, peer} opened by the user
const feedbackDraft = { title: '', body: '' };
let dialogParts = null; // live parts of the dialog on show
// Requests answered from this page. Their dialog closes with the answer,
// and a state that was already on its way when the answer went out does
// not bring it back.
const answered = new Set();

export function openUserDialog(d) {
  userDialog = d;
  if (st) renderDialogs(st);
}
export function closeUserDialog() {
  userDialog = null;
  if (st) renderDialogs(st);
}

// Installing copies the program, sets it up and starts it again in a new
// window, so it is asked for once more before it starts, and the box says
// so while it runs. The step is kept here, not in the box: a dialog or the
// sheet may be drawn afresh meanwhile and must show the same step.
export let installStep = 'idle'; // 'idle', 'confirm' or 'installing'
export function installButton(label) {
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
  const requests = doc.requests || [];
  for (const id of answered) if (!requests.some((r) => r.id === id)) answered.delete(id);
  const r = requests.find((q) => !answered.has(q.id));
  if (r) return { key: 'req:' + r.id, build: () => buildRequest(r), update: () => updateRequest(r) };
  if (doc.prompt) {
    const p = doc.prompt;
    // A refusal that ends builds the prompt anew, taking codes again.
    return { key: 'prompt:' + p.addr + '\n' + (p.error || '') + '\n' + (p.tries || 0) + '\n' + (p.wait > 0), build: () => buildPrompt(p) };
  }
  if (userDialog) {
    const u = userDialog;
    return { key: u.key, build: () => (u.kind === 'feedback' ? buildFeedback() : buildCodeEntry(u.peer)) };
  }
  return null;
}

export function renderDialogs(doc) {
  const want = dialogFor(doc);
  const layer = $('dlg-layer');
  if (!want) {
    // The key alone does not tell whether a dialog is on show: answering
    // a request clears it so that the next state rebuilds the dialog.
    if (dialogKey !== null || !layer.hidden) {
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
      answered.add(r.id);
    } catch (e) {
      noteError(e);
    } finally {
      // The next state rebuilds the dialog, whatever the answer; an
      // answered request's dialog goes at once, showing what comes next.
      dialogKey = null;
      if (st) renderDialogs(st);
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
  // The answer comes with a later state: a refusal changes the prompt's
  // message or its count of tries, which builds the dialog anew with empty
  // fields.
  const send = async (code) => {
    if (!/^\d{4}$/.test(code)) return false;
    try {
      await call('prompt', { code });
      return true;
    } catch (e) {
      noteError(e);
      return false;
    }
  };
  const df = codeEntry(dialogLabels(), { send, button: go });
  later.addEventListener('click', () => call('prompt', {}).catch(() => {}));
  go.addEventListener('click', () => df.submit());
  // That computer takes no code from here for now (the message says how
  // long): nothing can be typed until it does, and then the prompt is
  // built anew and asks again.
  const waiting = p.wait > 0;
  if (waiting) {
    for (const f of df.fields) f.disabled = true;
    go.disabled = true;
  }
  const title = p.invited ? T('{0}에서 연결하려고 합니다', p.name) : T('{0}에 연결', p.name);
  const hint = p.invited ? T('{0} 화면의 연결 코드 · IP {1}', p.name, p.ip || '') : T('{0} 화면의 연결 코드', p.name);
  let link = null;
  // A request would be closed as a code is, meanwhile.
  if (!p.invited && !waiting) {
    link = h('button', { type: 'button', class: 'link-btn', text: T('코드 대신 허용 요청 보내기') });
    link.addEventListener('click', () => call('prompt', { request: true }).catch(noteError));
  }
  return {
    title,
    nodes: [dialogHead(title), h('p', { class: 'hint', text: hint }), df.el, msg, link, h('div', { class: 'dlg-buttons' }, later, go), installButton()],
    focus: waiting ? later : df.fields[0],
  };
}

function buildCodeEntry(peer) {
  const msg = h('div', { class: 'msg err' });
  const close = h('button', { type: 'button', class: 'btn', text: T('닫기') });
  const go = h('button', { type: 'button', class: 'btn primary', text: T('연결') });
  const send = async (code) => {
    if (!/^\d{4}$/.test(code)) {
      msg.textContent = T('4자리 숫자를 모두 입력하세요.');
      return false;
    }
    if (st && code === st.self.code) {
      msg.textContent = T('이 컴퓨터의 코드입니다.');
      return false;
    }
    try {
      await call('code', { code, id: peer.id });
    } catch (e) {
      msg.textContent = e.message;
      return false;
    }
    closeUserDialog();
    note(T('{0}에 연결하는 중입니다.', peer.name), 'info');
    return true;
  };
  const df = codeEntry(dialogLabels(), { send, button: go, onType: () => (msg.textContent = '') });
  close.addEventListener('click', closeUserDialog);
  go.addEventListener('click', () => df.submit());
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
const mb = (n) => decimal(n / 1048576, 1);

export function renderCard(u) {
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

export function wireDialogs() {
  $('fb-open').addEventListener('click', () => openUserDialog({ key: 'feedback', kind: 'feedback' }));
}
