// A connect to an FTP server that takes the login and then holds its listing: the overlay over the server screen
// offers Cancel, which ends the attempt within seconds without an alarming word; the screen answers again, the
// storage stays the local folder, and once the server answers the same server connects.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { addFtpServer, startFtpServer } = require('./phones');
const { answerAlert, keepProgramLog } = require('./screens');

const program = new Program('ftp-connect-cancel');
let server;
after(async () => {
  keepProgramLog(program);
  await program.stop();
  if (server && server.exitCode === null) server.kill('SIGTERM');
});

// The screen's form and list slide for a second and take taps only once they have stopped.
const panelMoving = 1200;

test('a connect whose listing hangs is cancelled from its overlay', async () => {
  const ftp = await startFtpServer({ user: 'tester', password: 'ftp pw' });
  server = ftp.child;
  // The root is there: its listing is the request that hangs.
  fs.mkdirSync(path.join(ftp.root, 'Tessaly'));
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  const { row, field } = await addFtpServer(program, { port: ftp.port, user: 'tester', password: 'ftp pw' });
  const ftpRow = () => program.view('TableViewCell').filter({ hasText: 'FTP' }).first();

  ftp.stallListings(true);
  await program.tap(row, { force: true });
  await program.tap(program.button(text('CONNECT_BUTTON')), { force: true });
  await until('the listing to hang on the server', () => ftp.listingStalled(), 30000);
  const overlay = page.locator('#screen [data-kind="ProgressOverlay"]:visible');
  const stop = overlay.locator('[data-kind="Button"]').filter({ hasText: text('CANCEL_BUTTON') });
  await stop.waitFor({ timeout: 10000 });
  await program.shot('connect-hanging');
  const tapped = Date.now();
  await program.tap(stop);
  await until('the overlay to go', async () => (await overlay.count()) === 0, 5000,
    async () => `; the screen shows:\n${await program.describe()}`);
  const seconds = (Date.now() - tapped) / 1000;
  // What the cancelled attempt's work still ends with says nothing: no alert comes.
  await page.waitForTimeout(1500);
  assert.equal(await program.alert().count(), 0, `no alert after the cancel\n${await program.describe()}`);
  await program.button(text('CONNECT_BUTTON')).or(program.button('Connect')).first().waitFor({ timeout: 5000 });
  assert.equal(await program.button('Disconnect').count(), 0, 'the screen is not connected');
  await program.shot('connect-cancelled');
  assert.ok(seconds < 5, `the overlay went ${seconds.toFixed(1)} s after Cancel`);

  // The screen answers again, and the storage stayed the local folder: the settings' FTP row has no check mark.
  await program.tap(program.button(text('CLOSE_BUTTON')), { force: true });
  await field('HOST_OR_IP_LABEL').waitFor({ state: 'detached', timeout: 10000 });
  const local = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).first();
  await local.waitFor({ timeout: 10000 });
  assert.doesNotMatch(await ftpRow().textContent(), /\u2713/, 'FTP is not the storage');
  assert.match(await local.textContent(), /\u2713/, 'the local folder is still the storage');
  await program.shot('settings-unchanged');

  // Once the server answers, the same server connects.
  ftp.stallListings(false);
  await program.tap(ftpRow());
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  await program.tap(row, { force: true });
  await program.tap(program.button(text('CONNECT_BUTTON')).or(program.button('Connect')).first(), { force: true });
  await program.button('Disconnect').waitFor({ timeout: 30000 });
  await until('the connection to end', async () => (await overlay.count()) === 0, 30000);
  assert.equal(await program.alert().count(), 0, `the connect passes\n${await program.describe()}`);
  await program.shot('connected-after-cancel');
});
