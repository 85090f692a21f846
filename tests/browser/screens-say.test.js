// Screens that used to say nothing or too little, through the display: the hint of a program with nothing scanned
// reads at a size a person reads; Restore with the package scan off says the storage's backups were not read and how
// to have them read; 0 sessions to keep says that it keeps them all; the ownCloud server screen has its title, says what Connect needs, names the field a Save lacks
// and lets the form be left with Cancel; a post and a text message are kept in the device's outboxes and said to be
// sent; Follow Me without a network says so.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { answerAlert, chooseShareActivity, keepProgramLog } = require('./screens');

const program = new Program('screens-say');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

const networkFile = 'System/Library/Simulation/Network.plist';
const plist = (body) => `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>${body}</dict></plist>\n`;

// The files of a device folder, none when it is missing.
function filesIn(devicePath) {
  const folder = program.hostPath(devicePath);
  return fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => path.join(folder, name)) : [];
}

// Answers the alert that shows `message` (a shot of it first) and waits for it to go.
async function expectAlert(message, stage, button = text('OK_BUTTON')) {
  const alert = program.alert().filter({ hasText: message });
  await alert.waitFor({ timeout: 30000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot(stage);
  await program.tap(program.alertButton(alert, button));
  await alert.waitFor({ state: 'detached' });
}

test('the screens say what happened and what to do', async () => {
  await program.start();
  const { page } = program;

  // Nothing scanned, and the person declines the settings: the hint under the title is read at its own size.
  const warning = program.alert().filter({ hasText: text('NO_SCANS_ENABLED_MESSAGE') });
  await warning.waitFor({ timeout: 30000 });
  await program.tap(program.alertButton(warning, text('NO_BUTTON')));
  const hint = program.view('Label', text('NO_SCANS_HINT'));
  await hint.waitFor({ timeout: 10000 });
  const { properties } = await program.described(hint);
  assert.ok(properties.displayedFontSize >= 10, `the hint is drawn at ${properties.displayedFontSize} points`);
  assert.equal(properties.truncated, false, 'the hint is shown whole');
  await program.shot('no-scans-hint');

  // The ownCloud server screen: a title; Connect with no server says what it needs; a Save lacking a field names
  // it; Cancel leaves the form and the list takes taps again.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  // The number of sessions to keep: 0 says what it means.
  await program.expectLabel(text('KEEP_EVERY_SESSION_LABEL'));
  await program.tap(program.view('TableViewCell').filter({ hasText: 'OwnCloud' }).first());
  const title = program.view('Label', text('OWNCLOUD_HOSTS_LABEL'), { exact: true });
  await title.waitFor({ timeout: 10000 });
  await program.shot('owncloud-list');
  await program.tap(program.button('Connect').or(program.button(text('CONNECT_BUTTON'))).first());
  await expectAlert(text('OWNCLOUD_NO_SERVER_CHOSEN'), 'owncloud-connect-without-server');
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await program.tap(program.button('+'));
  await until('the form to come in', () => program.opaque(field('HOST_OR_IP_LABEL')), 10000);
  const cancel = program.button(text('CANCEL_BUTTON'));
  // The form takes taps once it has slid in, the list once it is back.
  const takesTaps = (view) => until('the panel to take taps',
    async () => (await program.described(view.locator('xpath=..'))).userInteractionEnabled === true, 10000);
  await takesTaps(cancel);
  await program.tap(program.button(text('SAVE_BUTTON')));
  await expectAlert(text('FTP_INVALID_HOST'), 'owncloud-save-without-address');
  await program.typeInto(field('HOST_OR_IP_LABEL'), 'https://cloud.invalid');
  await program.tap(program.button(text('SAVE_BUTTON')));
  await expectAlert(text('FTP_INVALID_LOGIN'), 'owncloud-save-without-user');
  await program.shot('owncloud-form');
  await program.tap(cancel);
  await takesTaps(program.button(text('CLOSE_BUTTON')));
  await program.shot('owncloud-form-left');
  // The list takes taps again: Close leaves the screen.
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await title.waitFor({ state: 'detached', timeout: 20000 });
  await program.shot('owncloud-closed');
  await program.tapBack();

  // Restore with the package scan off: the storage's backups were not read, said with how to read them.
  await program.switchOnAtStart(['Scan Apple stock apps']);
  await program.expectLabel(text('BACKUPS_NOT_READ_LABEL'), 60000);
  await program.shot('backups-not-read');
  await program.tap(program.captioned(text('RESTORE_TEXT')));
  await expectAlert(text('BACKUPS_NOT_READ_MESSAGE').split('%@')[1].slice(0, 40),
    'restore-backups-not-read');

  // A post and a text message: kept in the device's outboxes and said to be sent. The packages are what is shared.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.tap(program.view('TableViewCell').filter({ hasText: 'Tessaly' }).first());
  assert.equal(await program.tapSwitch('Scan Cydia packages'), true, 'the package scan is on');
  await program.tapBack();
  await program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).waitFor({ timeout: 10000 });
  await program.tapBack();
  // The storage icon reads the storage again, as the message said.
  await program.tap(program.captioned('local storage'));
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.expectLabel(text('NEVER_BACKUP_LABEL'), 10000);
  await program.enterMode(text('BACKUP_TEXT'));
  await chooseShareActivity(program, 'Twitter');
  await program.button('Send').waitFor({ timeout: 10000 });
  await program.tap(program.button('Send'));
  await expectAlert(text('SHARE_POST_SENT').replace('%@', 'Twitter'), 'twitter-sent');
  const posts = filesIn('var/mobile/Library/Social/Outbox');
  assert.equal(posts.length, 1, 'the post is kept in the outbox');
  assert.match(fs.readFileSync(posts[0], 'utf8'), /^Service: social\.twitter$/m);
  await chooseShareActivity(program, 'Message');
  await program.button('Send').waitFor({ timeout: 10000 });
  await program.tap(program.button('Send'));
  await expectAlert(text('SHARE_MESSAGE_SENT'), 'message-sent');
  assert.equal(filesIn('var/mobile/Library/SMS/Outbox').length, 1, 'the message is kept in its outbox');

  // Follow Me with the phone off the network: said, and nothing opened.
  fs.writeFileSync(program.hostPath(networkFile), plist('<key>Reachability</key><string>none</string>'));
  await chooseShareActivity(program, 'Follow Me');
  await expectAlert(text('SHARE_FOLLOW_OFFLINE'), 'follow-me-offline');
  fs.rmSync(program.hostPath(networkFile));
});
