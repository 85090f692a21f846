// The FTP login screen in a browser, one whole path against a pyftpdlib server of the test's own: a server added,
// edited, connected to, deleted with a swipe, and the screen closed.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { startFtpServer } = require('./phones');

const program = new Program('ftp-login');
let server;
after(async () => {
  await program.stop();
  if (server && server.exitCode === null) server.kill('SIGTERM');
});

// The screen's form and list slide for a second and take taps only once they have stopped; the page cannot see
// that, so the test waits it out.
const panelMoving = 1200;

test('an FTP server is added, edited, connected to and deleted, and the screen closes', async () => {
  const ftp = await startFtpServer({ user: 'tester', password: 'ftp pw' });
  server = ftp.child;
  await program.start({ settings: { AutoScanPkgEnabled: true } });
  const { page } = program;
  const noPrevious = program.alert().filter({ hasText: text('NO_PREVIOUS_BACKUP') });
  await noPrevious.waitFor({ timeout: 30000 });
  await program.tap(program.alertButton(noPrevious, text('OK_BUTTON')));
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.tap(program.view('TableViewCell').filter({ hasText: 'FTP' }).first());
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  await program.shot('login-screen');

  // Add: a double tap on the list brings the form in, then its fields and Save; the list shows login@host:port.
  const formShown = () => field('HOST_OR_IP_LABEL').evaluate((input) => {
    for (let el = input; el; el = el.parentElement) if (el.style.opacity !== '' && Number(el.style.opacity) < 1) return false;
    return true;
  });
  await program.tap(program.view('TableView').first(), { taps: 2 });
  await until('the form to come in', formShown, 10000);
  await page.waitForTimeout(panelMoving);
  await program.typeInto(field('HOST_OR_IP_LABEL'), '127.0.0.1');
  await program.typeInto(field('PORT_LABEL'), String(ftp.port));
  await program.typeInto(field('LOGIN_LABEL'), 'tester');
  await program.typeInto(field('PASSWORD_LABEL'), 'ftp pw');
  await program.typeInto(field('ROOT_DIR_LABEL'), '/first');
  await program.tap(program.button(text('SAVE_BUTTON')));
  const row = program.view('TableViewCell').filter({ hasText: `tester@127.0.0.1:${ftp.port}` });
  await row.waitFor({ timeout: 10000 }).catch(async (error) => {
    await program.shot('not-added');
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('server-added');
  await page.waitForTimeout(panelMoving);
  assert.ok(!(await page.locator('#screen').textContent()).includes('ftp pw'), 'the password is never shown');

  // Edit: a double tap on the row fills the form again, and Update keeps the change.
  await program.tap(row, { taps: 2, force: true });
  await until('the form to come in', formShown, 10000);
  await page.waitForTimeout(panelMoving);
  await until('the form to show the saved server',
    async () => (await field('HOST_OR_IP_LABEL').inputValue()) === '127.0.0.1');
  await program.typeInto(field('ROOT_DIR_LABEL'), '/Tessaly-browser');
  await program.tap(program.button(text('UPDATE_BUTTON')));
  await program.shot('server-edited');
  await page.waitForTimeout(panelMoving);
  assert.equal(await row.count(), 1, 'the edit replaced the saved server');

  // Connect: the program logs in and makes the root folder on the server.
  await program.tap(row, { force: true });
  await program.tap(program.button(text('CONNECT_BUTTON')), { force: true });
  await until('the root folder to be made on the server', () => fs.existsSync(path.join(ftp.root, 'Tessaly-browser')),
    30000, async () => `; the screen shows:\n${await program.describe()}`);
  await program.shot('connected');

  // Delete: a swipe to the left over the row shows its Delete button, a tap on it removes the server.
  await page.waitForTimeout(panelMoving);
  await program.swipeLeft(row);
  const confirm = row.locator('[data-kind="Button"]').filter({ hasText: /^\s*Delete\s*$/ }).first();
  await program.tap(confirm, { force: true }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await row.waitFor({ state: 'detached', timeout: 10000 });
  await program.shot('server-deleted');

  await program.tap(program.button(text('CLOSE_BUTTON')), { force: true });
  await field('HOST_OR_IP_LABEL').waitFor({ state: 'detached', timeout: 10000 });
  await program.shot('closed');
});
