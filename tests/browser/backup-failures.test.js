// A backup that fails, as a person meets it: the FTP server goes away in the middle of the upload, and the run ends
// with one alert, "Backup failed", that names the server it lost and says what to do, and no alert before it for
// each call that failed; the server then holds at most the half session that the next backup removes.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, startFtpServer, connectFtp } = require('./phones');
const { keepProgramLog } = require('./screens');

const phone = new Phone('backup-failures', 'phone');
let server;
after(async () => {
  keepProgramLog(phone);
  await phone.stop().catch(() => {});
  if (server && server.exitCode === null) server.kill('SIGKILL');
});

const account = { user: 'tester', password: 'ftp pw', root: '/phones' };
const noFileFound = 'No file found in';

test('an FTP server lost in the middle of the upload ends the backup with one alert naming it', async () => {
  // Slow uploads: the large note below takes some seconds, in which the server goes.
  const ftp = await startFtpServer({ ...account, lifetime: 600, uploadRate: 2 << 20 });
  server = ftp.child;
  await phone.start({
    prepare: (started) => {
      const notes = started.hostPath('var/mobile/Library/Notes');
      fs.mkdirSync(notes, { recursive: true });
      fs.writeFileSync(path.join(notes, 'large.bin'), crypto.randomBytes(24 << 20));
    },
  });
  await phone.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps']);
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phone, { port: ftp.port, ...account });
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000, passing: [noFileFound] });

  const folder = path.join(ftp.root, 'phones', 'Tessaly', phone.identity().DeviceName);
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: 'Lost server' });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: 'The server goes' });
  await phone.view('ProgressView').waitFor({ timeout: 20000 });

  // Once the session's data is on its way, the server is gone: killed, as a crash or a power cut ends it.
  const uploading = () => fs.existsSync(folder) && fs.readdirSync(folder, { withFileTypes: true })
    .some((entry) => entry.isDirectory() && fs.readdirSync(path.join(folder, entry.name)).length > 0);
  await until('the upload of the session to start', uploading, 300000, () => phone.describeScreen());
  server.kill('SIGKILL');
  await phone.shot('server-killed');

  const shown = await phone.alertsUntilQuiet({ timeout: 420000 });
  assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
  assert.ok(shown[0].startsWith(text('BACKUP_FAILED')), `it is the run's end: ${shown[0]}`);
  assert.match(shown[0], /127\.0\.0\.1/, 'it names the server that was lost');
  // The screen is back in neutral, its buttons working.
  await phone.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });
  assert.equal(await phone.view('ProgressView').filter({ visible: true }).count(), 0, 'the bar is gone');
});
