// The pairing page of a real web port, driven in headless Chromium, run by
// tests/app/webport/pair_test.cpp, whose server takes the code 1234:
//   node tests/web/pair.mjs PAGE-ADDRESS
// Exits 0 when the page behaved, 1 with the reasons otherwise.
import { launch } from './harness.mjs';

const [url] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const problems = [];

async function until(page, fn, what) {
  for (const end = Date.now() + 60000; Date.now() < end; ) {
    if (await page.evaluate(fn)) return;
    await sleep(20);
  }
  throw new Error('timed out waiting for ' + what);
}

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
      copy: $('copy').textContent,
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

const b = await launch();
try {
  const context = await b.browser.newContext({ permissions: ['clipboard-read', 'clipboard-write'] });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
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
  // Enter does not send the form.
  await page.focus('#s0');
  await page.keyboard.press('Enter');
  await sleep(200);
  if (page.url() !== url) problems.push('Enter left the page for ' + page.url());
  await expect(page, 'after Enter', { msg: 'msg:', digits: '1,9,5,7' });

  // A wrong code: the answer's error, and the buttons back.
  await page.click('#inst');
  await until(page, () => /bad/.test(document.getElementById('msg').className), 'the error message');
  await until(page, () => !document.getElementById('inst').disabled, 'the buttons to come back');
  await expect(page, 'after a wrong code', { msg: /^msg bad:⚠ \S/, panel: 'hidden' });
  // Any change clears the message; three digits turn the buttons off.
  await page.focus('#s3');
  await page.keyboard.press('Backspace');
  await expect(page, 'after clearing a digit', { msg: 'msg:', once: 'off', inst: 'off' });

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

  // The copy button copies again and says so for a moment.
  await page.evaluate(() => navigator.clipboard.writeText('something else'));
  await page.click('#copy');
  await until(page, () => document.getElementById('copy').textContent !== JSON.parse(document.getElementById('pd').textContent).L.copy, 'the copy notice');
  await expect(page, 'after the copy button', { copy: data.L.copyOK });
  if ((await page.evaluate(() => navigator.clipboard.readText())) !== data.P.once) problems.push('the copy button did not copy the command');
  await until(page, () => document.getElementById('copy').textContent === JSON.parse(document.getElementById('pd').textContent).L.copy, 'the copy button to read copy again');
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
