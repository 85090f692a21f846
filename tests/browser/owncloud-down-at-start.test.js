// ownCloud is the storage, connected through its server screen on the storage tests' Apache WebDAV server, on a
// phone whose local folder holds a backup; the program is ended, the server goes, and the program starts again: the
// person hears once, in plain words, that ownCloud could not be reached (never that the local folder's backups could
// not be read), the connection's own words go to the log, not to the screen, and the main screen shows the local
// folder that serves meanwhile, with its backup.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { text, until } = require('./program');
const { Phone } = require('./phones');
const { startWebDavServer, connectOwnCloud } = require('./cloud-phones');
const { answerAlert, keepProgramLog } = require('./screens');

const phone = new Phone('owncloud-down-at-start', 'phone');
let server;
after(async () => {
  keepProgramLog(phone);
  await phone.stop().catch(() => {});
  if (server && server.child.exitCode === null) server.child.kill('SIGKILL');
});

test('ownCloud gone while the program was ended is told once, naming ownCloud', async () => {
  server = await startWebDavServer({ user: 'backup', password: 's3cret Pa55:word' });
  await phone.start({ trust: server.trust, prepare: (started) => server.trustOn(started) });
  await phone.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(phone, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  // A backup in the local folder first: the folder that serves while ownCloud cannot has something to show.
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: 'On this phone' });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: 'Kept locally' });
  const done = phone.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await until('the local backup to end', async () => (await phone.alert().count()) > 0, 300000);
  assert.equal(await done.count(), 1, `the local backup ends done: ${await phone.alertText()}`);
  await phone.tap(phone.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });
  // Started again, the program shows its main screen on the local folder with that backup.
  await phone.stop();
  await phone.restart();
  await phone.expectLabel(text('LAST_BACKUP_LABEL'), 60000);

  await connectOwnCloud(phone, server);
  // The load from ownCloud, which holds nothing of this phone yet.
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000 });
  await phone.shot('owncloud-connected-main');

  await phone.stop();
  server.child.kill('SIGKILL');
  if (server.child.exitCode === null) await new Promise((resolve) => server.child.once('exit', resolve));

  const log = phone.hostPath('var/log/Tessaly.log');
  const before = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').length : 0;
  await phone.restart();
  const shown = await phone.alertsUntilQuiet({ timeout: 180000, quiet: 15000 });
  assert.equal(shown.length, 1, `one alert: ${JSON.stringify(shown)}`);
  // The storage's one name, as the settings show it.
  const notReached = text('STORAGE_NOT_REACHED').replace('%@', 'OwnCloud\u2122');
  assert.ok(shown[0].includes(notReached), `the alert says ownCloud could not be reached: ${shown[0]}`);
  assert.ok(!shown[0].includes(text('STORAGE_NOT_READ').replace('%@', 'local storage').split('.')[0]),
    `not that the local folder's backups could not be read: ${shown[0]}`);

  // The cause as the connection met it is in the log, and not on the screen.
  const since = fs.readFileSync(log, 'utf8').slice(before).split('\n');
  const logged = since.map((line) => line.match(/errorMessage:(.+)$/)).filter(Boolean).map((match) => match[1].trim());
  assert.ok(logged.length > 0, `the connection's failure is logged:\n${since.slice(-40).join('\n')}`);
  for (const cause of logged) assert.ok(!shown[0].includes(cause), `the log's text stays off the screen: ${cause}`);
  assert.doesNotMatch(shown[0], /curl|errno|Connection refused|Couldn't connect|\(7\)/i, 'in plain words');
  await until('the alert to be gone', async () => (await phone.alert().count()) === 0, 10000);
  // The local folder serves meanwhile, with its backup.
  await phone.expectLabel(text('LAST_BACKUP_LABEL'), 60000);
  await phone.shot('after-the-alert');
});
