// A sign-in page the phone cannot reach, as a person meets it: the page says in plain words that it could not be
// reached and what to do, never the loader's own text ("Could not resolve host: ...", "Failed to connect ..."),
// which goes to the program's log.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until, freePort } = require('./program');
const { tapSignInRow } = require('./cloud-phones');
const { keepProgramLog } = require('./screens');

const program = new Program('sign-in-pages');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

test("Box's sign-in page that cannot be reached says so in plain words", async () => {
  // The sign-in address names a loopback port where nothing answers, as a service is when the phone cannot reach it.
  const nowhere = `https://127.0.0.1:${await freePort()}`;
  await program.start({ services: { BoxSignInHost: nowhere } });
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  await tapSignInRow(program, 'Box\u2122');
  const page = program.view('WebView');
  await page.waitFor({ timeout: 30000 });
  let shown = '';
  await until('the page to say it could not be reached', async () => {
    shown = (await page.textContent()).trim();
    return /could not be (reached|loaded)/.test(shown);
  }, 60000, async () => ` (it shows ${JSON.stringify(shown)})`);
  await program.shot('box-sign-in-not-reached');
  assert.ok(!/curl|errno|Couldn't|Could not resolve|Failed to connect|Connection refused/i.test(shown),
    `no library text: ${shown}`);
  assert.match(shown, /Check the network connection/, `it says what to do: ${shown}`);
});
