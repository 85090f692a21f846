// A cancel that comes after the backup is whole on the storage: the person taps Yes on "Cancel?" while the run, its
// history stored on the FTP server, reads the storage's listing back (the server holds that listing until the Yes has
// been given). The session stays on the server and in the list, and the end alert says the backup was kept because it
// was already complete.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, startFtpServer, connectFtp } = require('./phones');

const phone = new Phone('late-cancel', 'phone');
let server;
after(async () => {
  await phone.stop().catch(() => {});
  if (server && server.exitCode === null) server.kill('SIGKILL');
});

const account = { user: 'tester', password: 'ftp pw', root: '/late' };
// The FTP backend's own alert for a device folder without sessions, which comes before the main screen's.
const noFileFound = 'No file found in';

function histories(folder) {
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith('.tessarc')) : [];
}

test('a cancel given once the session is whole on the storage keeps it and says so', async () => {
  // The server holds the listings from the moment the history file begins to arrive.
  const ftp = await startFtpServer({ ...account, lifetime: 600, stallAfterHistory: true });
  server = ftp.child;
  await phone.start();
  // The package scan stays off: the storage's sessions are not read at start, and no alert says there are none.
  await phone.switchOnAtStart(['Scan other options']);
  await phone.expectLabel(text('ESTIMATED_SIZE'), 60000);
  await connectFtp(phone, { port: ftp.port, ...account });

  const title = 'Kept after a late cancel';
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'), { passing: [noFileFound] });
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: title });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: title });
  await phone.view('ProgressView').waitFor({ timeout: 20000 });

  // The history file is stored last, after every part: the server holds every listing from the moment it begins to
  // arrive, so the run's next listing, which reads its sessions back, waits with the session whole.
  const deviceFolder = path.join(ftp.root, account.root.slice(1), 'Tessaly', phone.identity().DeviceName);
  await until('the run to read the listing back, with the session whole', () => ftp.listingStalled(), 300000,
    async () => `; the screen shows:\n${await phone.describeScreen()}`);
  await phone.tap(phone.button(text('CANCEL_BUTTON')), { timeout: 20000 });
  const question = phone.alert().filter({ hasText: text('PROGRESS_CANCEL_MESSAGE') });
  await question.waitFor({ timeout: 10000 });
  await phone.shot('cancel-asked');
  await phone.tap(phone.alertButton(question, text('YES_BUTTON')));
  await question.waitFor({ state: 'detached', timeout: 10000 });
  ftp.stallListings(false);

  const shown = await phone.alertsUntilQuiet({ timeout: 240000 });
  assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
  assert.ok(shown[0].startsWith(text('BACKUP_DONE_TITLE')), `the backup is done: ${shown[0]}`);
  assert.ok(shown[0].includes(text('BACKUP_WHOLE_BEFORE_CANCEL')), `the alert says it was kept: ${shown[0]}`);
  await phone.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });

  // The session stays on the server, and the main screen shows it as the current one.
  assert.equal(histories(deviceFolder).length, 1, 'the history file stays on the server');
  await phone.view('Label', title).first().waitFor({ timeout: 30000 });
  await phone.shot('session-kept');
});
