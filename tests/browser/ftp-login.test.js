// The FTP login screen in a browser, one whole path against a pyftpdlib server of the test's own, as a person takes
// it from a fresh program: the scan switched on in the in-app settings, a server added with the screen's own
// button, edited, connected to and closed, the settings row and the main screen showing FTP as the storage, and the
// main screen's load and reload from the empty server ending with one plain warning. The server is pyftpdlib as it is
// packaged, in its default (active) mode, whose fault in that mode once held every sign-in for a minute; when it goes
// away, the program says that it falls back to the local folder, and why.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { startFtpServer } = require('./phones');
const { answerAlert, keepProgramLog } = require('./screens');

const program = new Program('ftp-login');
let server;
after(async () => {
  keepProgramLog(program);
  await program.stop();
  if (server && server.exitCode === null) server.kill('SIGTERM');
});

// Whether a button of the screen shows the image of that name (the page has only the picture).
async function showsImage(program, name) {
  const buttons = program.page.locator('#screen [data-kind="Button"]');
  for (let i = 0; i < await buttons.count(); i += 1) {
    const described = await program.described(buttons.nth(i));
    if (JSON.stringify(described.properties || {}).includes(`"${name}"`)) return true;
  }
  return false;
}

// The screen's form and list slide for a second and take taps only once they have stopped; the page cannot see
// that, so the test waits it out.
const panelMoving = 1200;

test('an FTP server is added, connected to and shown as the storage', async () => {
  const ftp = await startFtpServer({ user: 'tester', password: 'ftp pw', packaged: true });
  server = ftp.child;
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  const ftpRow = () => program.view('TableViewCell').filter({ hasText: 'FTP' }).first();
  await program.tap(ftpRow());
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  await program.expectLabel(text('NO_SAVED_SERVERS_MESSAGE'));
  await program.shot('login-screen');

  // Connect with nothing saved says what to do.
  // The faded-out form lies over the list in the page: taps on the list's side go through it.
  await program.tap(program.button(text('CONNECT_BUTTON')), { force: true });
  await answerAlert(program, text('NO_SERVER_CHOSEN_MESSAGE'), text('OK_BUTTON'));

  // Add: the screen's own button brings the form in; Save lists the server as login@host:port.
  const formShown = () => program.opaque(field('HOST_OR_IP_LABEL'));
  await program.tap(program.button(text('ADD_SERVER_BUTTON')), { force: true });
  await until('the form to come in', formShown, 10000);
  await page.waitForTimeout(panelMoving);
  await program.shot('form');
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
  await page.waitForTimeout(panelMoving);
  await program.shot('server-added');
  assert.ok(!(await page.locator('#screen').textContent()).includes('ftp pw'), 'the password is never shown');

  // Edit: a double tap on the row fills the form again, and Update keeps the change.
  await program.tap(row, { taps: 2, force: true });
  await until('the form to come in', formShown, 10000);
  await page.waitForTimeout(panelMoving);
  await until('the form to show the saved server',
    async () => (await field('HOST_OR_IP_LABEL').inputValue()) === '127.0.0.1');
  await program.typeInto(field('ROOT_DIR_LABEL'), '/Tessaly-browser');
  await program.tap(program.button(text('UPDATE_BUTTON')));
  await page.waitForTimeout(panelMoving);
  await program.shot('server-edited');
  assert.equal(await row.count(), 1, 'the edit replaced the saved server');

  // Connect: the saved server is the chosen one; the program logs in and makes the root folder on the server.
  await program.tap(program.button(text('CONNECT_BUTTON')), { force: true });
  await until('the root folder to be made on the server', () => fs.existsSync(path.join(ftp.root, 'Tessaly-browser')),
    30000, async () => `; the screen shows:\n${await program.describe()}`);
  await program.button('Disconnect').waitFor({ timeout: 30000 });
  await program.shot('connected');

  // Closing makes FTP the storage: the settings row says so with its check mark, and so does the main screen.
  const closed = Date.now();
  await program.tap(program.button(text('CLOSE_BUTTON')), { force: true });
  await field('HOST_OR_IP_LABEL').waitFor({ state: 'detached', timeout: 30000 });
  const signedIn = program.view('TableViewCell').filter({ hasText: text('CLOUD_LOGOUT').replace('%@', 'FTP') });
  await signedIn.waitFor({ timeout: 30000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  assert.match(await signedIn.textContent(), /\u2713/, 'the FTP row has its check mark');
  await program.shot('settings-ftp-current');
  await program.tapBack();
  await program.captioned(text('SETTINGS_LBL')).waitFor({ timeout: 10000 });
  await until('the main screen to show the FTP icon', () => showsImage(program, 'FTP'), 10000);
  await program.shot('main-screen-ftp');
  assert.ok(await showsImage(program, 'FTP'), 'the main screen shows the FTP icon');

  // The main screen loads from the server, which holds no backup yet: one warning says so in plain words, and the
  // load ends with its lines filled and the transfer bar gone. A reload with the storage icon does the same.
  for (const stage of ['ftp-loaded', 'ftp-reloaded']) {
    if (stage === 'ftp-reloaded') await program.tap(program.page.locator('#screen [aria-label="FTP"]').first());
    await expectOneWarning(text('NO_PREVIOUS_BACKUP'));
    // The sign-in and the first load take seconds, not the minute of a reply that never comes.
    if (stage === 'ftp-loaded') {
      const seconds = (Date.now() - closed) / 1000;
      assert.ok(seconds < 20, `the sign-in's load took ${seconds.toFixed(1)} s`);
    }
    await program.expectLabel(text('NEVER_BACKUP_LABEL'), 30000);
    await until('the load to end', async () => !(await shownTexts()).includes('...'), 30000,
      async () => `; the screen shows:\n${await program.describe()}`);
    await program.shot(stage);
  }

  // The server goes away: a reload then ends on the local folder, with no transfer bar left over the device line.
  server.kill('SIGTERM');
  await new Promise((resolve) => server.once('exit', resolve));
  await program.tap(program.page.locator('#screen [aria-label="FTP"]').first());
  // The fall-back says that it happened, why, and where backups go meanwhile: no library text.
  const fellBackWords = text('STORAGE_FELL_BACK_TO_LOCAL').split('%@')[1].trim();
  const fellBack = program.alert().filter({ hasText: `FTP ${fellBackWords}` });
  await fellBack.waitFor({ timeout: 60000 }).catch(async (error) => {
    await program.shot('no-fall-back-message');
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('fell-back');
  const said = await fellBack.textContent();
  assert.ok(said.includes(text('FTP_ERROR_UNREACHABLE').replace('%@', '127.0.0.1')), `the cause is told: ${said}`);
  assert.ok(!/curl|errno|Couldn't connect/.test(said), `no library text: ${said}`);
  await program.tap(program.alertButton(fellBack, text('OK_BUTTON')));
  await fellBack.waitFor({ state: 'detached' });
  await until('the load to end', async () => !(await shownTexts()).includes('...'), 60000,
    async () => `; the screen shows:\n${await program.describe()}`);
  // What the local folder then says of itself is its own (it holds no backup), never that it has no room.
  for (let i = 0; i < 3 && await program.alert().count() > 0; i += 1) {
    const alert = program.alert();
    const answered = await alert.elementHandle();
    const shown = await alert.textContent();
    assert.ok(!shown.includes('no free space'), `no free space alert: ${shown}`);
    await program.tap(program.alertButton(alert, text('OK_BUTTON')));
    // Looked at again only once the page has taken the answered one away (a refresh after the tap).
    await answered.waitForElementState('hidden', { timeout: 10000 });
  }
  await program.shot('ftp-gone');
});

// The texts of the views on show (the transfer bar's "..." among them while a load runs).
function shownTexts() {
  return program.page.locator('#screen [data-kind]:visible > .face').allTextContents()
    .then((texts) => texts.map((shown) => shown.trim()));
}

// Waits for the alert that shows `message`, checks that it is the only alert of the load, and answers it.
async function expectOneWarning(message) {
  const warning = program.alert().filter({ hasText: message });
  await warning.waitFor({ timeout: 60000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('warning');
  const alerts = async () => (await program.view('AlertView').allTextContents()).map((shown) => shown.trim());
  assert.deepEqual((await alerts()).filter((shown) => !shown.includes(message)), [], 'no other alert is up');
  await program.tap(program.alertButton(warning, text('OK_BUTTON')));
  await warning.waitFor({ state: 'detached' });
  // A second alert of the same load would follow the first.
  await program.page.waitForTimeout(1500);
  assert.deepEqual(await alerts(), [], 'the warning came once');
}
