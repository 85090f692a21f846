// The FTP server dies while a backup stores a part on it: the backup fails in one end alert within a minute of the
// loss, and the settings screen still shows FTP as the storage, ticked, with its server (the storage is still FTP,
// and the next backup goes there), never "Sign in to FTP" with no storage ticked at all.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, startFtpServer, connectFtp } = require('./phones');

const phone = new Phone('ftp-dropped', 'phone');
let server;
after(async () => {
  await phone.stop().catch(() => {});
  if (server && server.exitCode === null) server.kill('SIGKILL');
});

const account = { user: 'tester', password: 'ftp pw', root: '/dropped' };
// The FTP backend's own alert for a device folder without sessions, which comes before the main screen's.
const noFileFound = 'No file found in';

// Whether a part of a session (any file but a history file) has begun to arrive below `folder`.
function partArriving(folder) {
  if (!fs.existsSync(folder)) return false;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const entryPath = path.join(folder, entry.name);
    if (entry.isDirectory() && partArriving(entryPath)) return true;
    if (entry.isFile() && !entry.name.endsWith('.tessarc') && fs.statSync(entryPath).size > 0) return true;
  }
  return false;
}

// The end of the program's own log, for a failure's message: what the run did after the server went.
function programLogTail(lines = 60) {
  const log = path.join(phone.device, 'var', 'log', 'Tessaly.log');
  if (!fs.existsSync(log)) return 'no program log';
  return `the program's log ends:\n${fs.readFileSync(log, 'utf8').split('\n').slice(-lines).join('\n')}`;
}

test('after the FTP server dropped a backup, the settings screen ticks FTP', async () => {
  const ftp = await startFtpServer({ ...account, uploadRate: 32 * 1024 });
  server = ftp.child;
  await phone.start();
  await phone.switchOnEverything();
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phone, { port: ftp.port, ...account });
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000, passing: [noFileFound] });

  // A backup of everything, killed with the server while its first part is on its way.
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: 'Dropped' });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: 'Dropped mid-upload' });
  await phone.answer(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), { field: 'dropped pw' });
  await phone.answer(text('ENCRYPTION_KEY_CONFIRM_MESSAGE'), text('OK_BUTTON'), { field: 'dropped pw' });
  const deviceFolder = path.join(ftp.root, 'dropped', 'Tessaly', phone.identity().DeviceName);
  await until('a part to be on its way to the server', () => partArriving(deviceFolder), 120000,
    async () => `; the screen shows:\n${await phone.describeScreen()}`);
  server.kill('SIGKILL');
  await new Promise((resolve) => server.once('exit', resolve));
  const killedAt = Date.now();

  // The backup ends failed, in one alert that says why, within a minute of the loss: the store's repeats are the
  // only ones, and the clean-up tries once.
  await phone.alert().waitFor({ timeout: 180000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await phone.describeScreen()}\n${programLogTail()}`);
  });
  const toldAfter = (Date.now() - killedAt) / 1000;
  const shown = await phone.alertsUntilQuiet({ timeout: 300000 });
  assert.equal(shown.length, 1, `one end alert: ${shown.join(' | ')}`);
  assert.ok(toldAfter <= 60, `the end alert came ${toldAfter} s after the server went\n${programLogTail()}`);
  // The server stopped answering mid-part, or was gone by the next request: never that it refused one.
  const causes = ['FTP_ERROR_NO_ANSWER', 'FTP_ERROR_UNREACHABLE'].map((key) => text(key).replace('%@', '127.0.0.1'));
  assert.ok(causes.some((cause) => shown[0].includes(cause)), `the cause is told: ${shown[0]}`);
  assert.ok(!shown.some((said) => said.includes(text('BACKUP_DONE_TITLE'))), 'the backup failed');
  await phone.shot('backup-ended');

  // The settings show FTP as the storage, ticked, and signed in with its server.
  await phone.tap(phone.captioned(text('SETTINGS_LBL')));
  const ftpRow = phone.view('TableViewCell').filter({ hasText: text('CLOUD_LOGOUT').replace('%@', 'FTP') });
  await ftpRow.waitFor({ timeout: 30000 }).catch(async (error) => {
    await phone.shot('settings-not-ftp');
    throw new Error(`${error.message}\nthe screen shows:\n${await phone.describeScreen()}`);
  });
  await phone.shot('settings-after-drop');
  assert.match(await ftpRow.textContent(), /\u2713/, 'the FTP row has its check mark');
  assert.match(await ftpRow.textContent(), /ftp:\/\/127\.0\.0\.1/, 'the row names the server');
  const signIn = phone.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', 'FTP') });
  assert.equal(await signIn.count(), 0, 'no "Sign in to FTP"');
});
