// The KestrelPass page: draws the node's state document, which it polls,
// and turns each user action into one POST to the node's JSON API. It keeps
// no state of its own beyond what it shows. Every user text is written in
// Korean and passes through T(), which looks it up in /i18n.js's table.
// This file polls and draws; the parts of the page live in parts/.
import { $, token, POLL_MS, SITE, finalEnd, translatePage, call, setPoller, setState, showEnd, hideEnd } from './parts/kit.js';
import { seq, toggleLog, renderBanners, renderStatus, renderActivity, renderHotkey, closeMenu, wireBar } from './parts/bar.js';
import { guardWindow } from './parts/drop.js';
import { drawStage, settlePending, wireStage } from './parts/stage.js';
import { updateFinal, dialogKey, userDialog, closeUserDialog, renderDialogs, renderCard, wireDialogs } from './parts/dialogs.js';
import { closeSheet, renderSheet, wireSheet } from './parts/sheet.js';
import { renderSelf, setCodeMsg, renderPeers, wireRack } from './parts/rack.js';

let fails = 0; // failed polls in a row
let pollTimer = 0;
let pollsDone = 0; // polls answered so far, shown to tests on the body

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
  setState(doc);
  $('app').classList.remove('busy');
  part('self', () => renderSelf(doc.self));
  part('peers', () => renderPeers(doc.peers));
  part('pending', () => settlePending(doc));
  part('stage', () => drawStage(false));
  part('banners', () => renderBanners(doc.self));
  part('status', () => renderStatus(doc));
  part('dialogs', () => renderDialogs(doc));
  part('card', () => renderCard(doc.update));
  part('activity', () => renderActivity(doc.activity, () => setCodeMsg('', false)));
  part('hotkey', () => renderHotkey(doc.self));
  part('sheet', () => renderSheet(doc.self));
}

function wire() {
  wireRack();
  wireSheet();
  wireBar();
  wireDialogs();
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

  guardWindow();
  wireStage();
  if (window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches) document.documentElement.classList.add('still');
}

translatePage();
setPoller(poll);
wire();
poll();
