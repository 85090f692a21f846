// What the two-phone tests of the web storages share, beside phones.js: phones named by the test, the storage
// tests' WebDAV server (Apache) in a device of its own that both phones reach, the ownCloud server screen driven
// as a person does, the scans a backup of everything needs switched on, and a restore of everything, chosen tab by
// tab on the details screen (phones.js) as restore mode starts with no application or repository chosen.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { text, until, freePort, sourceDir, buildDir, work } = require('./program');
const { Phone } = require('./phones');
const { answerAlert } = require('./screens');

const deviceTool = path.join(sourceDir, 'tools', 'device');

// A phone made with the name the test gives it (and an identifier of its own).
class NamedPhone extends Phone {
  constructor(name, folder, deviceName) {
    super(name, folder);
    this.deviceName = deviceName;
  }
}

// The in-app settings a backup of everything, with a password, needs.
const everything = ['Scan Cydia packages', 'Scan Apple stock apps', 'Scan AppStore\u2122 applications',
  'Scan other options', 'Scan Photos', 'Scan Videos', 'Encrypt backup'];

// A fresh program warns that nothing is scanned: every scan is switched on, then the empty local folder's alert
// is answered.
async function switchOnEverything(phone) {
  await phone.switchOnAtStart(everything);
  await answerAlert(phone, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// The storage tests' Apache WebDAV server (webdav-server.sh) in a device of its own, so that it outlives each
// phone. Answers its address, the host folder of its files and the CA file that signs it.
async function startWebDavServer({ user, password }) {
  const device = path.join(work, 'webdav-server');
  fs.rmSync(device, { recursive: true, force: true });
  execFileSync(deviceTool, ['create', device], { env: { ...process.env, TESSALY_BUILD_DIR: buildDir },
    stdio: ['ignore', 'ignore', 'inherit'] });
  const folder = '/var/webdav-test';
  const port = await freePort();
  const child = spawn(path.join(__dirname, 'webdav-server.sh'), [device, folder, String(port), user, password],
    { env: { ...process.env, TESSALY_BUILD_DIR: buildDir }, stdio: ['ignore', 'ignore', 'inherit'] });
  await until('the WebDAV server to start', () => accepts(port), 30000,
    () => `; see ${path.join(device, folder, 'error.log')}`);
  return {
    child,
    origin: `https://127.0.0.1:${port}`,
    user,
    password,
    served: path.join(device, folder.slice(1), 'www'),
    // The device path where a phone keeps the server's CA, which it trusts as a phone trusts a real server's.
    trust: '/etc/ssl/webdav-test-ca.pem',
    trustOn(phone) {
      fs.copyFileSync(path.join(device, folder.slice(1), 'ca.pem'), phone.hostPath(this.trust.slice(1)));
    },
  };
}

// The settings' ownCloud row, then the server screen: a server added with the form, connected to, and the screen
// closed; ownCloud is then the current storage and the main screen loads from it.
async function connectOwnCloud(phone, server, webdavPath = 'owncloud/remote.php/webdav') {
  const { page } = phone;
  await phone.tap(phone.captioned(text('SETTINGS_LBL')));
  const storageRow = phone.view('TableViewCell').filter({ hasText: 'OwnCloud' }).first();
  await phone.tap(storageRow);
  const savedLabel = phone.view('Label', text('SAVED_HOSTS_LABEL'), { exact: true });
  await savedLabel.waitFor({ timeout: 10000 });
  const rows = savedLabel.locator('xpath=..').locator('[data-kind="TableViewCell"]');
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  // The form and the list slide for a second and take taps only once they have stopped.
  const panelMoving = 1200;
  await phone.tap(phone.button('+'), { force: true });
  await until('the form to come in', () => phone.opaque(field('HOST_OR_IP_LABEL')), 10000);
  await page.waitForTimeout(panelMoving);
  for (const [key, value] of Object.entries({ HOST_OR_IP_LABEL: server.origin, LOGIN_LABEL: server.user,
    PASSWORD_LABEL: server.password, ROOT_DIR_LABEL: webdavPath })) {
    await phone.typeInto(field(key), value);
  }
  await phone.tap(phone.button(text('SAVE_BUTTON')));
  const row = rows.filter({ hasText: `${server.user}@${server.origin}` });
  await row.waitFor({ timeout: 10000 });
  await page.waitForTimeout(panelMoving);
  await phone.tap(row, { force: true });
  await phone.tap(phone.button('Connect').or(phone.button(text('CONNECT_BUTTON'))).first(), { force: true });
  await phone.button('Disconnect').or(phone.alert()).first().waitFor({ timeout: 60000 });
  await phone.shot('owncloud-connected');
  assert.equal(await phone.alert().count(), 0, `the login succeeds${await phone.describeScreen()}`);
  await phone.tap(phone.button(text('CLOSE_BUTTON')), { force: true });
  await savedLabel.waitFor({ state: 'detached', timeout: 60000 });
  // Back from the settings to the main screen.
  await phone.tapBack();
  await storageRow.waitFor({ state: 'detached', timeout: 10000 });
}

module.exports = { NamedPhone, everything, switchOnEverything, startWebDavServer, connectOwnCloud };
