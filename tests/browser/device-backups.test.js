// The device-backups screen on a phone without backups of its own, over the storage tests' FTP server where another
// phone ("Alma's iPhone") keeps two sessions: the screen opens on that phone's entry, and its heading names that
// phone, not this one, above that phone's two dates.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, startFtpServer, connectFtp } = require('./phones');

const phone = new Phone('device-backups', 'phone');
let server;
after(async () => {
  await phone.stop().catch(() => {});
  if (server && server.exitCode === null) server.kill('SIGTERM');
});

const account = { user: 'tester', password: 'ftp pw', root: '/phones' };
// The FTP backend's own alert for a device folder without sessions, which comes before the main screen's.
const noFileFound = 'No file found in';
const other = "Alma's iPhone";

test("a phone without backups opens the device-backups screen on another phone's, and names that phone", async () => {
  const ftp = await startFtpServer({ ...account });
  server = ftp.child;
  // The other phone's folder as its backups left it: a history file and a session folder per session.
  const folder = path.join(ftp.root, 'phones', 'Tessaly', other);
  for (const session of ['2026-03-01_09~15~00', '2026-04-02_18~30~00']) {
    fs.mkdirSync(path.join(folder, session), { recursive: true });
    fs.writeFileSync(path.join(folder, `${session}.tessarc`), 'history');
  }

  await phone.start();
  const own = phone.identity().DeviceName;
  assert.notEqual(own, other);
  await phone.switchOnAtStart(['Scan Cydia packages']);
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phone, { port: ftp.port, ...account });
  await phone.openOtherDeviceBackups({ passing: [noFileFound] });

  // The wheel lands on the other phone's entry; the heading and the dates are that phone's.
  await until("the other phone's two dates to show", async () => (await phone.view('TableViewCell').count()) === 2,
    30000, () => phone.describeScreen());
  await phone.chosenLabel(other).waitFor({ timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}${await phone.describeScreen()}`);
  });
  assert.equal(await phone.chosenLabel(own).count(), 0, `the heading does not name this phone (${own})`);
  await phone.view('Label', `2 ${text('BACKUP_DATES')}`).first().waitFor({ timeout: 10000 });
  await phone.shot('other-phone-named');

  // The line under the dates says in plain words why they cannot be chosen and how a device is: no heading of
  // asterisks, and each button it names is the one a person then finds. Select shows once the name is tapped.
  const shownTexts = async () => (await phone.labels()).join('\n');
  assert.doesNotMatch(await shownTexts(), /\*\*\*|NOT selectable/, 'no heading of asterisks');
  const footer = phone.view('Label', text('DEVICE_DATES_NOT_SELECTABLE')).first();
  await footer.waitFor({ timeout: 10000 });
  const select = phone.view('Button', text('SELECT_BUTTON'), { exact: true }).last();
  assert.ok(!(await phone.opaque(select)), 'Select is not on show before the name is tapped');
  await phone.showPicker(other);
  assert.ok(await phone.opaque(select), 'Select shows once the name is tapped, as the line says');
  await phone.shot('picker-with-select');
  await phone.tap(select);
  await until('the picker panel to go', async () => !(await phone.opaque(select)), 10000);
});
