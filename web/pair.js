// The pairing page's behaviour: four key-like code inputs, the choice
// buttons, the command line for the visitor's system and its copy. The page
// works without this file too (a plain form post); this file makes it
// quicker: the command is copied at once and the visitor never selects it
// by hand. The page hands over its words and commands in a JSON block, since
// its policy runs no inline script.
(() => {
  'use strict';
  const block = document.getElementById('pd');
  const form = document.getElementById('f');
  if (!block || !form) return;
  const data = JSON.parse(block.textContent);
  const P = data.P;
  const L = data.L;
  const slots = [0, 1, 2, 3].map((i) => document.getElementById('s' + i));
  const buttons = ['once', 'inst'].map((id) => document.getElementById(id)).filter(Boolean);
  const msg = document.getElementById('msg');
  const panel = document.getElementById('cmd');
  const cmdText = document.getElementById('cmdText');
  const steps = document.getElementById('steps');
  const copyButton = document.getElementById('copy');
  let busy = false;
  // This computer takes no code from here until the time its last answer
  // gave: the inputs and buttons stay off meanwhile, and then it asks again.
  let held = false;
  // The code this computer took, while the inputs still hold it. A code is
  // checked once: the other choice button then shows its own command for
  // the same check (the pass the check earned serves both), since this
  // computer makes a new code after a right one and the same code sent
  // again would count as a wrong one. A wrong code empties the inputs, so
  // nothing sends it twice either; typing it anew is a new try.
  let accepted = '';

  const isDigit = (c) => c.length === 1 && c >= '0' && c <= '9';
  const complete = () => slots.every((s) => s.value.length === 1 && isDigit(s.value));
  const code = () => slots.map((s) => s.value).join('');

  // A message: a mark and the text, inserted as text.
  function say(text, ok) {
    msg.className = 'msg ' + (ok ? 'ok' : 'bad');
    msg.textContent = (ok ? '✔ ' : '⚠ ') + text;
  }

  function enableByDigits() {
    for (const b of buttons) b.disabled = busy || held || !complete();
  }

  // The code as the last change left it complete, or '' when it was not.
  let was = '';
  // After every change: the message goes and the buttons follow the
  // digits. A change that completes the code (it filled the last empty
  // input, or wrote the fourth) sends the focus out of the inputs, so that
  // a phone's keyboard closes over the buttons. Typing a new code over a
  // full one from its start completes it at its end, not at its first
  // digit, which would leave the rest of the typing nowhere and the old
  // digits in place.
  function changed(last) {
    const before = was;
    was = complete() ? code() : '';
    if (code() !== accepted) accepted = '';
    msg.textContent = '';
    msg.className = 'msg';
    enableByDigits();
    if (was && (!before || last === 3) && slots.includes(document.activeElement)) document.activeElement.blur();
  }

  // Spreads the digits of `text` over the input `from` and those after it,
  // then focuses the input after the last one filled (at most the fourth).
  function spread(from, text) {
    const digits = [...text].filter(isDigit);
    if (digits.length === 0) return;
    let i = from;
    for (const d of digits) {
      if (i > 3) break;
      slots[i].value = d;
      i += 1;
    }
    slots[Math.min(i, 3)].focus();
    changed(i - 1);
  }

  // Holds the inputs for `seconds`, then asks for the code again.
  function hold(seconds) {
    held = true;
    for (const s of slots) s.disabled = true;
    enableByDigits();
    setTimeout(() => {
      held = false;
      for (const s of slots) s.disabled = false;
      enableByDigits();
      slots[0].focus();
      msg.className = 'msg';
      msg.textContent = L.again;
    }, seconds * 1000 + 500);
  }

  slots.forEach((slot, i) => {
    slot.addEventListener('focus', () => slot.select());
    slot.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (isDigit(e.key)) {
        // Typing over a filled input replaces its digit.
        e.preventDefault();
        spread(i, e.key);
      } else if (e.key === 'Backspace' && slot.value === '' && i > 0) {
        e.preventDefault();
        slots[i - 1].value = '';
        slots[i - 1].focus();
        changed(-1);
      } else if (e.key === 'Enter') {
        // Enter would submit the form through its first button.
        e.preventDefault();
      } else if (e.key.length === 1) {
        // Digits only.
        e.preventDefault();
      }
    });
    // What arrives without a key press (a phone's keyboard, autofill).
    slot.addEventListener('input', () => {
      const typed = slot.value;
      slot.value = '';
      if ([...typed].some(isDigit)) {
        spread(i, typed);
      } else {
        changed(-1);
      }
    });
    slot.addEventListener('paste', (e) => {
      e.preventDefault();
      spread(i, (e.clipboardData || window.clipboardData).getData('text'));
    });
  });

  // The asynchronous clipboard only in a secure context; a plain-HTTP page
  // on the local network copies through a hidden, read-only text area.
  async function copy(text) {
    if (window.isSecureContext && navigator.clipboard) {
      try {
        await navigator.clipboard.writeText(text);
        return true;
      } catch {
        return false;
      }
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.className = 'offscreen';
    area.setAttribute('aria-hidden', 'true');
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }

  // Shows the command of `button`, copied, after a right code.
  async function reveal(button) {
    if (P.os === 'other' || !panel) {
      say(L.run, true);
      return;
    }
    const line = button.id === 'once' ? P.once : P.install;
    cmdText.textContent = line;
    panel.hidden = false;
    steps.hidden = false;
    say((await copy(line)) ? L.copied : L.paste, true);
  }

  async function choose(button) {
    if (busy || !complete()) return;
    if (accepted && code() === accepted) {
      await reveal(button);
      return;
    }
    busy = true;
    enableByDigits();
    const small = button.querySelector('small');
    const before = small.textContent;
    small.textContent = L.checking;
    const sent = code();
    try {
      const res = await fetch(form.getAttribute('action'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code: sent }),
      });
      let answer = {};
      try {
        answer = await res.json();
      } catch {
        answer = {};
      }
      if (!res.ok || !answer.ok) {
        // Checked and refused: the inputs are emptied for a new try, and
        // the message stays until the first digit of it. When this computer
        // takes no code from here for a while, the inputs wait that long.
        for (const s of slots) s.value = '';
        was = '';
        slots[0].focus();
        say(typeof answer.error === 'string' && answer.error ? answer.error : L.failed, false);
        if (Number.isInteger(answer.wait) && answer.wait > 0) hold(Math.min(answer.wait, 3600));
      } else {
        accepted = sent;
        await reveal(button);
      }
    } catch {
      // Not checked at all (no connection): the code may go again as it is.
      say(L.failed, false);
    }
    small.textContent = before;
    busy = false;
    enableByDigits();
  }

  for (const b of buttons) {
    b.addEventListener('click', (e) => {
      e.preventDefault();
      choose(b);
    });
  }
  form.addEventListener('submit', (e) => e.preventDefault());

  if (copyButton) {
    // The button holds each of its words; the one shown is marked "on".
    const show = (word) => {
      for (const s of copyButton.children) s.classList.toggle('on', s.dataset.word === word);
    };
    let restore = 0;
    copyButton.addEventListener('click', async () => {
      const ok = await copy(cmdText.textContent);
      show(ok ? 'copyOK' : 'copyFail');
      clearTimeout(restore);
      restore = setTimeout(() => show('copy'), 1500);
    });
  }

  enableByDigits();
  slots[0].focus();
})();
