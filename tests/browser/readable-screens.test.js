// Screens a person must be able to read, seen in a browser as a person sees them: the repositories of the packages
// tab each under a name a person recognises, the Cancel of a web service's sign-in page (on the service's fake), and
// the status bar and the line under the dates of the device-backups screen a second phone opens there to take the
// first one's backups, each in a colour that stands out from what lies behind it.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { text, until } = require('./program');
const { NamedPhone, startServiceFake, webLink, signInToService } = require('./cloud-phones');
const { answerAlert } = require('./screens');
const { contrastOf, commonestColour } = require('../platform/display/browser/harness');

const nameA = "Anna's iPhone";
const nameB = "Ben's iPhone";
const program = new NamedPhone('readable-screens-A', 'phoneA', nameA);
const phoneB = new NamedPhone('readable-screens-B', 'phoneB', nameB);
let fake;
after(async () => {
  for (const phone of [program, phoneB]) await phone.stop().catch(() => {});
  if (fake) await fake.stop();
});

// The status bar lies on the screen as the phone draws it: its texts stand out from what lies behind them, and it
// shows the colour of the screen right below it (no band of a screen covered by another).
// A screen that was just presented may still be sliding in under the bar: the bar is read once the screen has
// settled, and must then show it.
async function expectReadableStatusBar(phone, stage) {
  const bar = phone.page.locator('#status-bar');
  const box = await bar.boundingBox();
  const colours = async () => [await commonestColour(phone.page, box),
    await commonestColour(phone.page, { x: box.x, y: box.y + box.height + 1, width: box.width, height: 6 })];
  await until(`${stage}: the status bar to show the screen below it`, async () => {
    const [shown, below] = await colours();
    return shown === below;
  }, 5000, async () => ` (bar and screen below: ${JSON.stringify(await colours())})`);
  const contrast = await contrastOf(phone.page, bar);
  assert.ok(contrast >= 4.5, `${stage}: the status bar stands out from the screen behind it (${contrast.toFixed(2)}:1)`);
}

test('the sign-in page of a web service has a Cancel a person can read', async () => {
  const name = 'Dropbox\u2122';
  fake = await startServiceFake('dropbox');
  await program.start({ trust: fake.trust, services: fake.services, prepare: async (phone) => fake.trustOn(phone) });
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).waitFor({ timeout: 10000 });
  await program.shot('settings');
  const signIn = program.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', name) }).first();
  await program.tap(signIn);
  await webLink(program, 'Allow').waitFor({ timeout: 30000 });
  const cancel = program.button(text('CANCEL_BUTTON'));
  await program.steady(cancel);
  await program.shot('sign-in-page');
  const contrast = await contrastOf(program.page, cancel);
  assert.ok(contrast >= 4.5, `Cancel stands out from the bar behind it (${contrast.toFixed(2)}:1)`);
  await program.tap(cancel);
  await program.view('WebView').waitFor({ state: 'detached', timeout: 30000 });
  await signIn.waitFor({ timeout: 10000 });
  await program.shot('sign-in-cancelled');
  await program.tapBack();
  await signIn.waitFor({ state: 'detached', timeout: 10000 });
  // Signed in through the page's Allow, the service is the storage; it holds no backup yet.
  await signInToService(program, name);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
});

test('the sources list names each repository as a person knows it', async () => {
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));
  const sources = program.page.locator('#screen .segment', { hasText: text('SOURCES') });
  await program.tap(sources, { force: true });
  const rows = program.view('TableViewCell');
  await until('the repositories to be listed', async () => (await rows.count()) > 5);
  await program.shot('sources');
  const titles = await rows.evaluateAll((cells) => cells.map((cell) => {
    const labels = [...cell.querySelectorAll('[data-kind="Label"]')].map((label) => label.textContent.trim());
    return { title: labels[0] || '', detail: labels[1] || '' };
  }));
  const titleOf = (link) => titles.find((row) => row.detail === link)?.title;
  assert.deepEqual(titles.filter((row) => !row.title), [], 'every repository has a name');
  assert.deepEqual({
    halvenport: titleOf('http://apt.halvenport.example/'),
    blank: titleOf('http://files.tarrow.example/my repo/'),
    port: titleOf('http://mirror.kestrel.example:8080/apt/'),
    wellKnown: titleOf('http://repo.sablewood.example/'),
  }, {
    halvenport: 'Apt.halvenport.example',
    blank: 'Files.tarrow.example',
    port: 'Mirror.kestrel.example',
    wellKnown: 'Sablewood',
  });
  // A secure repository is named by its link; too long for its row, the title is cut in the list's one size while
  // the link below it stays whole.
  const secureLink = 'https://tweaks.norrith.example/';
  const secure = titleOf(secureLink) || '';
  assert.ok(secure === secureLink || (secure.endsWith('\u2026') && secureLink.startsWith(secure.slice(0, -1))),
    `the secure repository is named by its link: ${secure}`);
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
});

test('the device-backups screen has a status bar a person can read', async () => {
  // Still in backup mode from the test before: a backup of the packages to the service (its title left empty).
  await program.tap(program.button(text('BACKUP_TEXT')));
  await program.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await program.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'));
  await program.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'));
  // The main screen's bar and step text while the backup goes up to the service.
  await program.view('ProgressView').waitFor({ timeout: 20000 });
  await program.expectLabel(/: /, 20000);
  await program.shot('backup-progress');
  await program.answer(text('BACKUP_DONE_TITLE'), text('OK_BUTTON'), { timeout: 300000 });
  await program.stop();

  // A second phone signs in to the same account, where only the first phone has backups: the main screen offers
  // them and opens the device-backups screen, where the first phone's entry is chosen.
  await phoneB.start({ trust: fake.trust, services: fake.services, prepare: async (phone) => fake.trustOn(phone) });
  await phoneB.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(phoneB, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await signInToService(phoneB, 'Dropbox\u2122');
  await phoneB.openOtherDeviceBackups();
  await expectReadableStatusBar(phoneB, 'device backups');
  // The wheel of the devices, turned to the first phone.
  const picker = await phoneB.showPicker(nameA);
  await until('the wheel to list the first phone', async () => (await phoneB.pickerEntries()).includes(nameA), 30000);
  const row = (await phoneB.pickerEntries()).indexOf(nameA);
  await phoneB.spin(picker, row);
  await until('the wheel to stop on the first phone', async () =>
    (await phoneB.described(picker)).properties.components[0].selectedRow === row, 10000);
  await phoneB.steady(phoneB.button(text('SELECT_BUTTON')));
  await phoneB.shot('first-phone-on-the-wheel');
  await expectReadableStatusBar(phoneB, 'the wheel of devices');
  await phoneB.tap(phoneB.button(text('SELECT_BUTTON')));
  await phoneB.chosenLabel(nameA).waitFor({ timeout: 10000 });
  await until("the first phone's backup date to show", async () => (await phoneB.view('TableViewCell').count()) > 0,
    30000, () => phoneB.describeScreen());
  await phoneB.shot('a-chosen');
  await expectReadableStatusBar(phoneB, 'first phone chosen');
  // The line under the dates stands out from its grey band.
  const footer = phoneB.page.locator('#screen [data-kind="Label"]').filter({ hasText: text('DEVICE_DATES_NOT_SELECTABLE') }).last();
  const footerContrast = await contrastOf(phoneB.page, footer);
  assert.ok(footerContrast >= 4.5, `the line under the dates can be read (${footerContrast.toFixed(2)}:1)`);
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));
  await phoneB.view('PickerView').waitFor({ state: 'detached', timeout: 60000 });
});
