// Files dropped on a computer's drawing on the stage: the marks while they
// are dragged over it, and their upload to the node, which sends them on.
import { T, token, h, call, note } from './kit.js';
import { showUpload } from './bar.js';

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
export function wireDrop(el, it) {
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
    const upload = { done: 0, total };
    showUpload(upload);
    for (const item of items) {
      const headers = { 'X-Token': token, 'X-Batch': batch, 'X-Path': encodeURIComponent(item.path) };
      if (item.dir) headers['X-Dir'] = '1';
      else headers['X-Time'] = String(item.file.lastModified || 0);
      // The status line moves with the bytes, not only between files: a
      // single large file would otherwise sit at 0 % until it is all in.
      const base = upload.done;
      const r = await sendUpload(headers, item.dir ? '' : item.file, (sent) => {
        upload.done = base + Math.min(sent, item.file ? item.file.size : 0);
        showUpload(upload);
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
      showUpload(upload);
    }
    await call('sendfiles', { id: peer.id, batch });
  } catch (e) {
    note(T("'{0}'에 파일을 보내지 못했습니다: {1}", peer.name, e && e.message ? e.message : String(e)), 'error');
  } finally {
    uploading = false;
    showUpload(null);
  }
}

// Files dragged over the window are never opened by the browser.
export function guardWindow() {
  for (const ev of ['dragover', 'drop']) {
    window.addEventListener(ev, (e) => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files')) {
        e.preventDefault();
        if (ev === 'dragover') e.dataTransfer.dropEffect = 'none';
      }
    });
  }
}
