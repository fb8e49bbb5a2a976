// The pairing page of a real web port, driven in headless Chromium, run by
// tests/app/webport/pair_test.cpp, whose server takes the code 1234:
//   node tests/web/pair.mjs PAGE-ADDRESS
// Exits 0 when the page behaved, 1 with the reasons otherwise. With
// KP_SHOTS set to a folder, the command panel is also photographed there at
// each window width, for looking at by eye.
import { launch, untilInPage } from './harness.mjs';

const [url] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const problems = [];

const until = (page, fn, what) => untilInPage(page, fn, undefined, what);

// The page as the visitor sees it.
function look(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      digits: [0, 1, 2, 3].map((i) => $('s' + i).value).join(','),
      focus: document.activeElement && document.activeElement !== document.body ? document.activeElement.id : '',
      once: $('once').disabled ? 'off' : 'on',
      inst: $('inst').disabled ? 'off' : 'on',
      msg: $('msg').className + ':' + $('msg').textContent,
      panel: $('cmd').hidden ? 'hidden' : 'shown',
      steps: $('steps').hidden ? 'hidden' : 'shown',
      command: $('cmdText').textContent,
      copy: ($('copy').querySelector('.on') || $('copy')).textContent,
    };
  });
}

async function expect(page, what, want) {
  const got = await look(page);
  for (const [k, v] of Object.entries(want)) {
    const ok = v instanceof RegExp ? v.test(got[k]) : got[k] === v;
    if (!ok) problems.push(`${what}: ${k} is ${JSON.stringify(got[k])}, want ${v}`);
  }
}

function paste(page, id, text) {
  return page.evaluate(
    ([id, text]) => {
      const dt = new DataTransfer();
      dt.setData('text/plain', text);
      document.getElementById(id).dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    },
    [id, text],
  );
}

// The widths of a browser window the visitor may have, phones aside.
const WIDTHS = [720, 1000, 1120, 1600];
// Every character of the command lies inside its panel and clear of the
// copy button, and no word of it is broken between two letters or digits
// (a line ending in "sh k" beside the button reads as if the button hid
// the "p"), at every width: the visitor reads the command before running
// it and copies it by hand when copying fails. Besides the command on
// show, the page is tried with the commands of other addresses, ports and
// languages and of the other systems, since where a line breaks depends on
// its length.
async function commandReadable(page, what) {
  for (const width of WIDTHS) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => document.fonts.ready);
    if (process.env.KP_SHOTS) {
      await page.screenshot({ path: `${process.env.KP_SHOTS}/pair-${what.replace(/\W+/g, '-')}-${width}.png`, fullPage: true });
    }
    const faults = await page.evaluate(() => {
      const text = document.getElementById('cmdText');
      const shown = text.textContent;
      const hosts = [];
      for (const ip of ['10.0.0.2', '10.0.12.23', '172.16.12.23', '192.168.12.23', '192.168.123.245']) {
        for (const port of ['', ':8080', ':24850']) for (const lang of ['', '/de', '/pt-br']) hosts.push(ip + port + lang);
      }
      const commands = [shown];
      for (const host of hosts) commands.push('curl -fo kp ' + host + ' && sh kp', 'curl -fo kp ' + host + '/i && sh kp', 'iex(irm ' + host + ')');
      const found = [];
      const inside = (r, box) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
      const range = document.createRange();
      for (const command of commands) {
        text.textContent = command;
        const pre = text.closest('pre');
        const box = pre.getBoundingClientRect();
        const button = document.getElementById('copy').getBoundingClientRect();
        const view = { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: Infinity };
        if (pre.scrollWidth > pre.clientWidth) found.push(`'${command}' is wider than its panel`);
        if (!inside(box, view)) found.push(`the panel of '${command}' leaves the window`);
        const chars = [];
        for (let i = 0; i < command.length; i++) {
          range.setStart(text.firstChild, i);
          range.setEnd(text.firstChild, i + 1);
          const rects = [...range.getClientRects()].filter((r) => r.width > 0);
          chars.push(rects);
          // A blank that ends a line hangs past it unseen.
          if (command[i] === ' ') continue;
          for (const r of rects) {
            if (meets(r, button)) found.push(`the copy button covers '${command[i]}' (${i + 1} of ${command.length}) of '${command}'`);
            if (!inside(r, box)) found.push(`'${command[i]}' (${i + 1} of ${command.length}) of '${command}' lies outside its panel`);
          }
        }
        // Lines break at blanks and after the marks an address breaks at
        // ("/", "-"), never between two letters or digits.
        const line = (i) => (chars[i][0] ? Math.round(chars[i][0].top) : null);
        for (let i = 0; i + 1 < command.length; i++) {
          if (!/[\p{L}\p{N}]/u.test(command[i]) || !/[\p{L}\p{N}]/u.test(command[i + 1])) continue;
          if (line(i) !== line(i + 1)) found.push(`'${command}' is broken between '${command[i]}' and '${command[i + 1]}'`);
        }
      }
      text.textContent = shown;
      // The button is as wide whatever word it shows, so that its "copied"
      // moves no word of the command to another line; only one word is seen.
      const copyButton = document.getElementById('copy');
      const layout = () => {
        const tops = [];
        for (let i = 0; i < shown.length; i++) {
          range.setStart(text.firstChild, i);
          range.setEnd(text.firstChild, i + 1);
          const r = [...range.getClientRects()].filter((r) => r.width > 0)[0];
          tops.push(r ? Math.round(r.top) : null);
        }
        return JSON.stringify([Math.round(copyButton.getBoundingClientRect().width), tops]);
      };
      const words = [...copyButton.children];
      const was = words.find((w) => w.classList.contains('on'));
      const first = layout();
      for (const word of words) {
        for (const w of words) w.classList.toggle('on', w === word);
        const seen = words.filter((w) => getComputedStyle(w).visibility === 'visible');
        if (seen.length !== 1 || seen[0] !== word) found.push(`the copy button shows ${seen.length} words with '${word.textContent}'`);
        if (layout() !== first) found.push(`the copy button's '${word.textContent}' moves the command or the button`);
      }
      for (const w of words) w.classList.toggle('on', w === was);
      return found;
    });
    for (const f of new Set(faults)) problems.push(`${what} at ${width} px: ${f}`);
  }
  // A click on the command selects the command alone, as a visitor who
  // copies it by hand needs it.
  await page.click('#cmdText');
  const selected = await page.evaluate(() => String(window.getSelection()));
  const command = await page.textContent('#cmdText');
  if (selected !== command) problems.push(`${what}: a click on the command selects ${JSON.stringify(selected)}, not ${JSON.stringify(command)}`);
}

const b = await launch();
try {
  const context = await b.browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  // The codes the page sends.
  const posts = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname.startsWith('/pair')) posts.push(r.postData());
  });
  await page.goto(url);
  const data = await page.evaluate(() => JSON.parse(document.getElementById('pd').textContent));

  await until(page, () => document.activeElement && document.activeElement.id === 's0', 'the first key to have the focus');
  await expect(page, 'at first', { digits: ',,,', focus: 's0', once: 'off', inst: 'off', panel: 'hidden', steps: 'hidden' });

  // Digits only; each moves the focus on.
  await page.keyboard.type('1a2');
  await expect(page, 'after 1a2', { digits: '1,2,,', focus: 's2', once: 'off' });
  // Backspace in an empty key clears the one before and moves there.
  await page.keyboard.press('Backspace');
  await expect(page, 'after Backspace', { digits: '1,,,', focus: 's1', once: 'off' });
  // Pasted digits spread over the keys from here on; with four the focus
  // leaves the keys and the buttons come on.
  await paste(page, 's1', '9 8-7 6');
  await expect(page, 'after a paste', { digits: '1,9,8,7', focus: '', once: 'on', inst: 'on' });
  // Focusing a key selects its digit, and typing replaces it.
  await page.focus('#s2');
  await page.keyboard.type('5');
  await expect(page, 'after typing over', { digits: '1,9,5,7', once: 'on' });
  // A new code typed over the full one from its first key replaces it
  // whole: the focus stays in the keys until the fourth digit.
  await page.click('#s0');
  await page.keyboard.type('43');
  await expect(page, 'after typing two digits over a full code', { digits: '4,3,5,7', focus: 's2' });
  await page.keyboard.type('27');
  await expect(page, 'after typing a new code over a full one', { digits: '4,3,2,7', focus: '', once: 'on', inst: 'on' });
  // Enter does not send the form.
  await page.focus('#s0');
  await page.keyboard.press('Enter');
  await sleep(200);
  if (page.url() !== url) problems.push('Enter left the page for ' + page.url());
  await expect(page, 'after Enter', { msg: 'msg:', digits: '4,3,2,7' });

  // A wrong code: the answer's error, and the inputs emptied for a new
  // try, so that no button can send the refused code again.
  await page.click('#inst');
  await until(page, () => !document.getElementById('s0').value, 'the code to go');
  if (posts[0] !== JSON.stringify({ code: '4327' })) problems.push(`the page sent ${posts[0]}, want the code typed last`);
  await until(page, () => /bad/.test(document.getElementById('msg').className), 'the error message');
  await until(page, () => !document.getElementById('inst').querySelector('small').textContent.includes(JSON.parse(document.getElementById('pd').textContent).L.checking), 'the check to end');
  await expect(page, 'after a wrong code', { msg: /^msg bad:⚠ \S/, digits: ',,,', focus: 's0', once: 'off', inst: 'off', panel: 'hidden' });
  // The first digit of the new try clears the message.
  await page.keyboard.type('1');
  await expect(page, 'after a digit', { msg: 'msg:', digits: '1,,,', once: 'off', inst: 'off' });

  // The right code: the command for this system, shown and copied.
  await paste(page, 's0', '1234');
  await page.click('#once');
  await until(page, () => /ok/.test(document.getElementById('msg').className), 'the success message');
  await expect(page, 'after the right code', {
    msg: 'msg ok:✔ ' + data.L.copied,
    panel: 'shown',
    steps: 'shown',
    command: data.P.once,
    once: 'on',
  });
  if (!data.P.once) problems.push('the page carries no command');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  if (copied !== data.P.once) problems.push(`the clipboard holds ${JSON.stringify(copied)}, want the command`);

  // The copy button copies again and says so for a moment, without moving
  // the command or itself: the command keeps its lines while it says so.
  await page.evaluate(() => navigator.clipboard.writeText('something else'));
  const layout = () =>
    page.evaluate(() => {
      const text = document.getElementById('cmdText');
      const range = document.createRange();
      const tops = [];
      for (let i = 0; i < text.textContent.length; i++) {
        range.setStart(text.firstChild, i);
        range.setEnd(text.firstChild, i + 1);
        const r = [...range.getClientRects()].filter((r) => r.width > 0)[0];
        tops.push(r ? Math.round(r.top) : null);
      }
      const b = document.getElementById('copy').getBoundingClientRect();
      return JSON.stringify([Math.round(b.width), Math.round(b.height), tops]);
    });
  const before = await layout();
  await page.click('#copy');
  await until(page, () => (document.getElementById('copy').querySelector('.on') || document.getElementById('copy')).textContent !== JSON.parse(document.getElementById('pd').textContent).L.copy, 'the copy notice');
  if ((await layout()) !== before) problems.push('the copy button saying it copied moved the command or itself');
  await expect(page, 'after the copy button', { copy: data.L.copyOK });
  if ((await page.evaluate(() => navigator.clipboard.readText())) !== data.P.once) problems.push('the copy button did not copy the command');
  await until(page, () => (document.getElementById('copy').querySelector('.on') || document.getElementById('copy')).textContent === JSON.parse(document.getElementById('pd').textContent).L.copy, 'the copy button to read copy again');

  // The other choice after the right code shows its own command without a
  // second check: the code was used up by the first, and sent again it
  // would count as a wrong one.
  await page.click('#inst');
  await until(page, () => document.getElementById('cmdText').textContent === JSON.parse(document.getElementById('pd').textContent).P.install, 'the install command');
  await expect(page, 'after the other choice', { msg: 'msg ok:✔ ' + data.L.copied, panel: 'shown' });
  if ((await page.evaluate(() => navigator.clipboard.readText())) !== data.P.install) problems.push('the other choice did not copy its command');
  if (posts.length !== 2) problems.push(`the page sent ${posts.length} codes for one wrong and one right one: ${posts.join(', ')}`);

  // The command as shown after the right code, whole at every window width.
  await commandReadable(page, 'the shown command');
  // The same page in languages whose copy button is short and long, with
  // the panel shown as the script shows it.
  for (const lang of ['ko', 'de']) {
    await page.goto(url + lang);
    await page.evaluate(() => {
      const { P } = JSON.parse(document.getElementById('pd').textContent);
      document.getElementById('cmdText').textContent = P.once;
      document.getElementById('cmd').hidden = false;
      document.getElementById('steps').hidden = false;
    });
    await commandReadable(page, lang);
  }

  // Wrong codes until this computer takes none from here for a while: the
  // keys and buttons wait that long, and then the page asks again.
  const held = await b.browser.newContext();
  const slow = await held.newPage();
  await slow.clock.install();
  await slow.goto(url);
  let waiting = false;
  for (let i = 0; i < 4 && !waiting; i++) {
    await slow.fill('#s0', '0');
    await slow.keyboard.type('000');
    await slow.click('#inst');
    await until(slow, () => /bad/.test(document.getElementById('msg').className) && !document.getElementById('s0').value, 'a refusal');
    waiting = await slow.evaluate(() => document.getElementById('s0').disabled);
  }
  if (!waiting) problems.push('the keys did not wait after the refusal');
  await expect(slow, 'while refused', { digits: ',,,', once: 'off', inst: 'off', msg: /^msg bad:⚠ .*60/ });
  await slow.clock.fastForward(30000);
  if (!(await slow.evaluate(() => document.getElementById('s0').disabled))) problems.push('the keys came back before the time was up');
  await slow.clock.fastForward(31000);
  await until(slow, () => !document.getElementById('s0').disabled, 'the keys to come back');
  await expect(slow, 'once the time is up', { focus: 's0', msg: 'msg:' + data.L.again });
  await held.close();
} catch (e) {
  problems.push(String(e && e.stack ? e.stack : e));
} finally {
  await b.close();
}
if (problems.length) {
  console.log(problems.join('\n'));
  process.exit(1);
}
process.exit(0);
