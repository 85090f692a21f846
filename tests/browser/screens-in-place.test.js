// Screens that once hid part of themselves or of the screen behind, as a person meets them: the FTP form keeps each
// field it edits between the status bar and the keyboard, whichever field came first, and can be left with
// Cancel; the share sheet dims the
// main screen, which stays in sight behind it; SugarSync's account question can be left with Cancel, back to the
// settings; OneDrive's sign-in page starts below the status bar.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');
const { startServiceFake, webLink } = require('./cloud-phones');
const { keepProgramLog } = require('./screens');

const program = new Program('screens-in-place');
let oneDrive;
after(async () => {
  keepProgramLog(program);
  await program.stop();
  if (oneDrive) await oneDrive.stop();
});

// The page's box of a locator, once it has stopped moving.
const box = (locator) => program.steady(locator);

test('the FTP form keeps the edited field between the status bar and the keyboard', async () => {
  // OneDrive's fake serves its sign-in page (below).
  oneDrive = await startServiceFake('onedrive');
  await program.start({ trust: oneDrive.trust, services: oneDrive.services, prepare: (phone) => oneDrive.trustOn(phone) });
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  const { page } = program;
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.tap(program.view('TableViewCell').filter({ hasText: 'FTP' }).first());
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  await program.tap(program.button(text('ADD_SERVER_BUTTON')), { force: true });
  await until('the form to come in', () => program.opaque(field('HOST_OR_IP_LABEL')), 10000);
  const statusBar = await box(page.locator('#status-bar'));
  const keyboard = page.locator('#keyboard');
  const atRest = await box(field('HOST_OR_IP_LABEL'));

  // Each field in turn, the host field again after the others, and the port field (its own keyboard).
  const order = ['HOST_OR_IP_LABEL', 'LOGIN_LABEL', 'PASSWORD_LABEL', 'ROOT_DIR_LABEL', 'HOST_OR_IP_LABEL',
    'ROOT_DIR_LABEL', 'PORT_LABEL', 'HOST_OR_IP_LABEL'];
  for (const [index, key] of order.entries()) {
    // The form takes taps once it has slid in: tapped until the field has the keyboard.
    await until(`${key} to take the keyboard`, async () => {
      await program.tap(field(key), { force: true });
      return until('the keyboard', async () => (await keyboard.isVisible()) &&
        field(key).evaluate((input) => input === document.activeElement), 1000).then(() => true, () => false);
    }, 10000);
    const keys = await box(keyboard);
    const shown = await box(field(key));
    await program.shot(`ftp-${index}-${key}`);
    assert.ok(shown.y >= statusBar.y + statusBar.height - 1 && shown.y + shown.height <= keys.y + 1,
      `${key} (step ${index}) stands between the status bar (to ${statusBar.y + statusBar.height}) and the ` +
      `keyboard (from ${keys.y}): ${shown.y}–${shown.y + shown.height}`);
    // The form moves only as far as the field needs: at rest, or with the field just above the keyboard.
    const host = await box(field('HOST_OR_IP_LABEL'));
    assert.ok(Math.abs(host.y - atRest.y) < 1 || keys.y - (shown.y + shown.height) < 30,
      `${key} (step ${index}) lifted the form ${atRest.y - host.y} px, though it stood ` +
      `${keys.y - (shown.y + shown.height)} px above the keyboard`);
  }

  // The form is left without saving: Cancel leads back to the list, whose Close leads back to the settings.
  await program.tap(program.button(text('CANCEL_BUTTON')));
  await until('the form to go', async () => !(await program.opaque(field('HOST_OR_IP_LABEL'))), 10000);
  await program.expectLabel(text('NO_SAVED_SERVERS_MESSAGE'));
  await program.shot('ftp-form-cancelled');
  const close = program.button(text('CLOSE_BUTTON'));
  await until('Close to take the screen away', async () => {
    await program.tap(close, { force: true });
    return close.waitFor({ state: 'detached', timeout: 1000 }).then(() => true, () => false);
  }, 10000);
});

test("SugarSync's account question leads back to the settings with Cancel", async () => {
  const sugarRow = program.view('TableViewCell')
    .filter({ hasText: text('CLOUD_LOGIN').replace('%@', 'SugarSync\u2122') }).first();
  await sugarRow.waitFor({ timeout: 20000 }).catch(async (error) => {
    await program.shot('no-settings');
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.tap(sugarRow);
  const question = program.alert().filter({ hasText: text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE') });
  await question.waitFor({ timeout: 10000 });
  await program.shot('sugarsync-question');
  await program.tap(program.alertButton(question, text('CANCEL_BUTTON')));
  await question.waitFor({ state: 'detached' });
  // Nothing else is asked or said, and the settings take taps again: the row asks the question anew.
  await until('the settings to stay quiet', async () => (await program.alert().count()) === 0, 2000);
  const local = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).first();
  assert.equal((await program.described(local)).properties?.accessoryType, 'checkmark', 'the storage stays local');
  await program.shot('sugarsync-cancelled');
  await program.tap(sugarRow);
  await question.waitFor({ timeout: 10000 });
  await program.tap(program.alertButton(question, text('CANCEL_BUTTON')));
  await question.waitFor({ state: 'detached' });
});

test("OneDrive's sign-in page starts below the status bar", async () => {
  // The settings are open still.
  await program.tap(program.view('TableViewCell')
    .filter({ hasText: text('CLOUD_LOGIN').replace('%@', 'OneDrive\u2122') }).first());
  const pageView = program.view('WebView');
  const statusBar = await box(program.page.locator('#status-bar'));
  const shown = await box(pageView);
  // Its first line, the page's address, is drawn whole below the status bar.
  await webLink(program, 'Allow').waitFor({ timeout: 30000 });
  const address = await box(pageView.locator('.web-address'));
  await program.shot('onedrive-page');
  for (const [what, top] of [['page', shown.y], ['address line', address.y]]) {
    assert.ok(top >= statusBar.y + statusBar.height - 1,
      `the ${what} (from ${top}) starts below the status bar (to ${statusBar.y + statusBar.height})`);
  }
  // Its Cancel leads back to the settings, which say nothing.
  await program.tap(program.button(text('CANCEL_BUTTON')));
  await pageView.waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(await program.alert().count(), 0, 'a cancelled sign-in says nothing');
  await program.tapBack();
});

test('the share sheet dims the main screen, which stays in sight behind it', async () => {
  const settingsButton = program.captioned(text('SETTINGS_LBL'));
  await settingsButton.waitFor({ timeout: 20000 });
  await program.enterMode(text('BACKUP_TEXT'));
  const bar = program.page.locator('#screen [data-kind="NavigationBar"] [data-kind="BarButtonItem"]');
  await program.tap(bar.last());
  const cancel = program.page.locator('#screen [data-kind="Button"]:visible', { hasText: /^\s*Cancel\s*$/ });
  await program.steady(program.button('Mail'));
  await program.steady(cancel);
  await program.shot('share-sheet');
  // The main screen is drawn beneath the sheet's dimming layer.
  assert.ok(await settingsButton.isVisible(), 'the main screen stays in sight');
  await program.tap(cancel);
  await cancel.waitFor({ state: 'detached', timeout: 10000 });
  assert.ok(await settingsButton.isVisible(), 'the main screen is back');
});
