// The ownCloud server screen in a browser, one whole path against an Apache WebDAV server of the test's own (see
// webdav-server.sh): a server saved with the folder left empty is told to have no WebDAV folder there and deleted;
// a server added with a wrong password fails to connect with the server's refusal, is edited to
// the right one, a second server is added and deleted, and Return in the form connects and makes the device's
// folder on the server; closed, the screen leaves ownCloud the current storage. The scan is switched on in the
// in-app settings, as a person does on a fresh program.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until, freePort, startWebDav } = require('./program');
const { answerAlert, keepProgramLog } = require('./screens');

const program = new Program('owncloud-server');
let server;
after(async () => {
  keepProgramLog(program);
  await program.stop();
  if (server && server.exitCode === null) server.kill('SIGKILL');
});

// The storage tests' account.
const user = 'backup';
const password = 's3cret Pa55:word';
const folder = '/var/webdav-test';

async function startServer(device, port) {
  server = startWebDav({ device, folder, port, user, password });
  await server.ready;
}

test('an ownCloud server is added, refused, edited, connected to, and a second one deleted', async () => {
  const port = await freePort();
  const origin = `https://127.0.0.1:${port}`;
  await program.start({
    // The test's own certificate authority: the device trusts the test server as a phone trusts a real one.
    trust: `${folder}/ca.pem`,
    prepare: (started) => startServer(started.device, port),
  });
  const { page } = program;
  const served = program.hostPath(`${folder.slice(1)}/www`);
  await program.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // From the settings' ownCloud row to the server screen, with no server saved.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  const storageRow = program.view('TableViewCell').filter({ hasText: 'OwnCloud' }).first();
  await program.tap(storageRow);
  const savedLabel = program.view('Label', text('SAVED_HOSTS_LABEL'), { exact: true });
  await savedLabel.waitFor({ timeout: 10000 });
  // The screen's list: the rows beside its title (the settings' rows lie under the screen). The faded-out form lies
  // over the list in the page, so taps on the list go through it, as the program's do.
  const rows = savedLabel.locator('xpath=..').locator('[data-kind="TableViewCell"]');
  assert.equal(await rows.count(), 0, 'no server is saved yet');
  await program.shot('server-screen');

  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  const fill = async (values) => {
    for (const [key, value] of Object.entries(values)) await program.typeInto(field(key), value);
  };
  const row = (host) => rows.filter({ hasText: `${user}@${host}` });
  const describeScreen = async () => `; the screen shows:\n${await program.describe()}`;
  // The form and the list slide for a second; the form takes taps once it is in.
  const panelMoving = 1200;
  const formIn = async () => {
    await until('the form to come in', () => program.opaque(field('HOST_OR_IP_LABEL')), 10000, describeScreen);
    await page.waitForTimeout(panelMoving);
  };

  // Add: "+" opens the empty form; Save lists login@host+root, the root made to end in the service folder.
  await program.tap(program.button('+'), { force: true });
  await formIn();
  await program.shot('form');
  await fill({ HOST_OR_IP_LABEL: origin, LOGIN_LABEL: user, PASSWORD_LABEL: 'not the password',
    ROOT_DIR_LABEL: 'owncloud/remote.php/webdav' });
  assert.equal(await field('PASSWORD_LABEL').getAttribute('type'), 'password', 'the password is typed unseen');
  await program.tap(program.button(text('SAVE_BUTTON')));
  const root = '/owncloud/remote.php/webdav/Tessaly';
  const saved = row(`${origin}${root}`);
  await saved.waitFor({ timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}${await describeScreen()}`);
  });
  await page.waitForTimeout(panelMoving);
  await program.shot('server-added');

  const connectButton = program.button('Connect').or(program.button(text('CONNECT_BUTTON'))).first();
  const warning = program.alert().filter({ hasText: text('WARNING') });

  // A server saved with the folder left empty: its root, "/Tessaly" at the server's top, takes no WebDAV request.
  // The alert says so and what to enter instead; the server is swiped away again.
  const topLevel = row(`${origin}/Tessaly`);
  await program.tap(program.button('+'), { force: true });
  await formIn();
  await fill({ HOST_OR_IP_LABEL: origin, LOGIN_LABEL: user, PASSWORD_LABEL: password });
  await program.tap(program.button(text('SAVE_BUTTON')));
  await topLevel.waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  await program.tap(topLevel, { force: true });
  await program.tap(connectButton, { force: true });
  await warning.waitFor({ timeout: 20000 }).catch(async (error) => {
    throw new Error(`${error.message}${await describeScreen()}`);
  });
  const noFolder = await warning.textContent();
  const expected = text('OWNCLOUD_NO_WEBDAV_FOLDER').replace('%@', origin).replace('%@', '/Tessaly');
  assert.ok(noFolder.includes(expected), `the alert says what is wrong and what to enter: ${noFolder}`);
  assert.doesNotMatch(noFolder, /Request failed|\b405\b/, 'in plain words, without the library\'s');
  await program.shot('no-webdav-folder');
  await program.tap(program.alertButton(warning, text('OK_BUTTON')));
  await warning.waitFor({ state: 'detached' });
  await program.swipeLeft(topLevel);
  await program.tap(topLevel.locator('[data-kind="Button"]', { hasText: /^\s*Delete\s*$/ }), { force: true });
  await until('the server without a WebDAV folder to be deleted', async () => (await rows.count()) === 1, 10000,
    describeScreen);

  // Connect with the wrong password: the server's refusal is shown and nothing is made on it.
  await program.tap(saved, { force: true });
  await program.tap(connectButton, { force: true });
  const refused = program.alert().filter({ hasText: text('WARNING') });
  await refused.waitFor({ timeout: 20000 }).catch(async (error) => {
    throw new Error(`${error.message}${await describeScreen()}`);
  });
  const refusal = await refused.textContent();
  assert.ok(refusal.includes(text('OWNCLOUD_LOGIN_REFUSED').replace('%@', origin)),
    `the alert says the server refused the login: ${refusal}`);
  assert.doesNotMatch(refusal, /Request failed|\(401\)/, 'in plain words, without the library\'s');
  await program.shot('wrong-password');
  await program.tap(program.alertButton(refused, text('OK_BUTTON')));
  await refused.waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(path.join(served, 'Tessaly')), 'a refused login makes nothing on the server');

  // The same server saved again through "+" with the password mended takes the place of the one kept: one row,
  // which the edit below then opens.
  await program.tap(program.button('+'), { force: true });
  await formIn();
  await fill({ HOST_OR_IP_LABEL: origin, LOGIN_LABEL: user, PASSWORD_LABEL: 'still not the password',
    ROOT_DIR_LABEL: 'owncloud/remote.php/webdav' });
  await program.tap(program.button(text('SAVE_BUTTON')));
  await saved.waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  assert.equal(await rows.count(), 1, 'a server saved twice is listed once');
  await program.shot('server-saved-twice');

  // Edit: a double tap on the row fills the form; Update keeps one row, now with the right password.
  await program.tap(saved, { taps: 2, force: true });
  await program.button(text('UPDATE_BUTTON')).waitFor({ timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}${await describeScreen()}`);
  });
  await formIn();
  assert.equal(await field('HOST_OR_IP_LABEL').inputValue(), origin, 'the form shows the saved server');
  assert.equal(await field('ROOT_DIR_LABEL').inputValue(), root);
  await fill({ PASSWORD_LABEL: password });
  await program.shot('server-edited');
  await program.tap(program.button(text('UPDATE_BUTTON')));
  await saved.waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  assert.equal(await rows.count(), 1, 'the edit replaced the saved server');

  // Delete: a second server, swiped left and deleted, leaves the first alone.
  const spare = 'https://spare.invalid';
  await program.tap(program.button('+'), { force: true });
  await formIn();
  await fill({ HOST_OR_IP_LABEL: spare, LOGIN_LABEL: user, PASSWORD_LABEL: 'spare pw', ROOT_DIR_LABEL: '/spare' });
  await program.tap(program.button(text('SAVE_BUTTON')));
  await row(spare).waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  assert.equal(await rows.count(), 2);
  await program.shot('second-server');
  await program.swipeLeft(row(spare));
  const deleteButton = row(spare).locator('[data-kind="Button"]', { hasText: /^\s*Delete\s*$/ });
  await program.tap(deleteButton, { force: true }).catch(async (error) => {
    throw new Error(`${error.message}${await describeScreen()}`);
  });
  await until('the second server to be deleted', async () => (await rows.count()) === 1, 10000, describeScreen);
  assert.equal(await saved.count(), 1, 'the first server stays');
  await program.shot('second-deleted');

  // Return in the form connects: the device's folder is made on the server, the row takes its check mark, the
  // button disconnects.
  await program.tap(saved, { taps: 2, force: true });
  await formIn();
  await program.tap(field('PASSWORD_LABEL'));
  await program.shot('keyboard-lift');
  await field('PASSWORD_LABEL').press('Enter');
  await until('the device folder to be made on the server', () => fs.existsSync(path.join(served, 'Tessaly')) &&
    fs.readdirSync(path.join(served, 'Tessaly')).length === 1, 20000, describeScreen);
  await program.button('Disconnect').waitFor({ timeout: 10000 });
  assert.equal(await program.alert().count(), 0, 'no alert after a good login');
  await program.shot('connected');

  // Close: ownCloud is the current storage, its settings row offers to sign out and names the account. The screen
  // comes back down from above the keyboard first.
  await page.waitForTimeout(panelMoving);
  await program.tap(program.button(text('CLOSE_BUTTON')), { force: true });
  await savedLabel.waitFor({ state: 'detached', timeout: 20000 });
  const signOut = text('CLOUD_LOGOUT').replace('%@', '');
  // The account by its address without the scheme every such server has.
  const address = origin.replace(/^https:\/\//, '');
  await until('the ownCloud row to show the signed-in, current storage',
    async () => (await storageRow.textContent()).includes(signOut.trim()) &&
      (await storageRow.textContent()).includes(address), 20000, describeScreen);
  await program.shot('ownCloud-current');

  // A backup on the server: the bar at the bottom shows a transfer while it moves and nothing else, no
  // placeholder dots or dashes.
  await program.tapBack();
  // The load from the new storage says it holds no backup yet.
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerAlert(program, text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerAlert(program, text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), 'On ownCloud');
  await answerAlert(program, text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'On ownCloud');
  const bars = new Set();
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await until('the backup on ownCloud to end', async () => {
    for (const bar of await page.locator('#screen [data-kind="NoticeBar"]').all()) {
      const properties = (await program.described(bar).catch(() => ({ properties: {} }))).properties || {};
      if (properties.showing) bars.add(properties.text);
    }
    return (await done.count()) > 0;
  }, 180000, describeScreen);
  await program.shot('backup-on-ownCloud');
  const shownBars = [...bars];
  assert.ok(shownBars.every((shown) => /^(UP|DL): \d+%/.test(shown)),
    `the bar shows only what moves: ${JSON.stringify(shownBars)}`);
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
});
