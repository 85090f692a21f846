// Screens a person must be able to read, seen in a browser as a person sees them: the repositories of the packages
// tab each under a name a person recognises, and the Cancel of a web service's sign-in page and the status bar of
// the device-backups screen on that service (its fake), each in a colour that stands out from what lies behind it.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');
const { startServiceFake, webLink, signInToService } = require('./cloud-phones');
const { contrastOf } = require('../platform/display/browser/harness');

const program = new Program('readable-screens');
let fake;
after(async () => {
  await program.stop();
  if (fake) await fake.stop();
});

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
    secure: titleOf('https://tweaks.norrith.example/'),
  }, {
    halvenport: 'Apt.halvenport.example',
    blank: 'Files.tarrow.example',
    port: 'Mirror.kestrel.example',
    wellKnown: 'Sablewood',
    secure: 'https://tweaks.norrith.example/',
  });
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
});

test('the device-backups screen has a status bar a person can read', async () => {
  // Still in backup mode from the test before: a backup of the packages to the service (its title left empty), then
  // the screen of every device's backups on it.
  await program.tap(program.button(text('BACKUP_TEXT')));
  await program.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await program.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'));
  await program.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'));
  await program.answer(text('BACKUP_DONE_TITLE'), text('OK_BUTTON'), { timeout: 300000 });
  await program.enterMode(text('RESTORE_TEXT'));
  // The storage button is the first captioned button of the screen.
  await program.tap(program.page.locator('#screen [data-kind="Button"][aria-label]').first());
  await program.tap(program.view('Button', text('OTHER_DEVICE_BACKUP'), { exact: true }).last());
  const title = program.view('Label', text('DEVICE_ID_LABEL')).first();
  await program.steady(title, 30000);
  await program.shot('device-backups');
  const contrast = await contrastOf(program.page, program.page.locator('#status-bar'));
  assert.ok(contrast >= 4.5, `the status bar stands out from the screen behind it (${contrast.toFixed(2)}:1)`);
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await title.waitFor({ state: 'detached', timeout: 30000 });
});
