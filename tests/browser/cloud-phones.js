// What the two-phone tests of the web storages share, beside phones.js: phones named by the test, the storage
// tests' WebDAV server (Apache) and the web services' fakes, each in a device of its own that both phones reach,
// the ownCloud server screen and the services' sign-in pages driven as a person does, the scans a backup of
// everything needs switched on, and a restore of everything, chosen tab by tab on the details screen (phones.js) as
// restore mode starts with no application or repository chosen.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test, after } = require('node:test');
const { text, until, freePort, startWebDav, sourceDir, buildDir, work } = require('./program');
const { Phone, startRepository, restoredTrees, makeFilesDiffer, differingFiles, assertWholeRestoreLog } =
  require('./phones');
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

// The storage tests' Apache WebDAV server (webdav-server.sh) in a device of its own, so that it outlives each
// phone. Answers its address, the host folder of its files and the CA file that signs it.
async function startWebDavServer({ user, password }) {
  const device = path.join(work, 'webdav-server');
  fs.rmSync(device, { recursive: true, force: true });
  execFileSync(deviceTool, ['create', device], { env: { ...process.env, TESSALY_BUILD_DIR: buildDir },
    stdio: ['ignore', 'ignore', 'inherit'] });
  const folder = '/var/webdav-test';
  const port = await freePort();
  const child = startWebDav({ device, folder, port, user, password });
  await child.ready;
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

// A web service's fake, started as a server of its own (tessaly-service-fake) in a device of
// its own, so that it outlives each phone and both phones reach the one account. Answers its info (the CA's host
// path, the address settings a phone is started with: `services` of Program.start), the device path where a phone
// keeps the CA, `trustOn(phone)` that puts it there, and `stop()`.
// `uploadDelay`: seconds the fake holds each part or chunk over a MiB before it answers (0: none).
async function startServiceFake(service, { lifetime = 1800, uploadDelay = 0 } = {}) {
  const device = path.join(work, `${service}-fake`);
  fs.rmSync(device, { recursive: true, force: true });
  execFileSync(deviceTool, ['create', device], { env: { ...process.env, TESSALY_BUILD_DIR: buildDir },
    stdio: ['ignore', 'ignore', 'inherit'] });
  const installed = '/usr/local/bin/tessaly-service-fake';
  fs.copyFileSync(path.join(buildDir, 'tests', 'fakes', 'tessaly-service-fake'), path.join(device, installed));
  fs.chmodSync(path.join(device, installed), 0o755);
  const infoFile = '/var/tmp/service-fake.json';
  const child = spawn(deviceTool, ['run', device, '--', installed, '--service', service, '--info-file', infoFile,
    '--lifetime', String(lifetime), ...(uploadDelay > 0 ? ['--upload-delay', String(uploadDelay)] : [])], { env: { ...process.env, TESSALY_BUILD_DIR: buildDir },
    stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const hostInfo = path.join(device, infoFile.slice(1));
  await until(`the ${service} fake to start`, () => {
    assert.equal(child.exitCode, null, `the ${service} fake ended early: ${output}`);
    return fs.existsSync(hostInfo);
  }, 30000, () => `: ${output}`);
  const written = JSON.parse(fs.readFileSync(hostInfo, 'utf8'));
  const ca = path.join(device, written.ca.slice(1));
  const trust = `/etc/ssl/${service}-fake-ca.pem`;
  return {
    info: { ca, settings: written.settings },
    services: written.settings,
    trust,
    trustOn(phone) {
      fs.copyFileSync(ca, phone.hostPath(trust.slice(1)));
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// The page of a service's sign-in in the program's web view: the link a person taps to let the program in.
function webLink(phone, shown) {
  return phone.page.locator('#screen [data-kind="WebView"] .web-link').filter({ hasText: shown });
}

// The settings' row of a web service signed out of ("Sign in to <name>"), tapped.
async function tapSignInRow(phone, name) {
  await phone.tap(phone.captioned(text('SETTINGS_LBL')));
  await phone.tap(phone.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', name) }).first());
}

// Once the sign-in has ended: the settings' row shows the service signed in and current, and the settings are left
// for the main screen.
async function leaveSignedIn(phone, name) {
  const signedIn = phone.view('TableViewCell').filter({ hasText: text('CLOUD_LOGOUT').replace('%@', name) }).first();
  await until(`the settings to show ${name} signed in`, async () => (await signedIn.count()) > 0 &&
    (await phone.described(signedIn)).properties?.accessoryType === 'checkmark', 60000,
  async () => phone.describeScreen());
  await phone.shot(`${name}-signed-in`);
  // Leaving the settings stores the storage and reloads the main screen's data from it, which takes a while.
  await phone.tapBack();
  await signedIn.waitFor({ state: 'detached', timeout: 60000 });
}

// The settings' row of a web service signed out of, its sign-in page in the program's web view, where the page's
// "Allow" link lets the program in, and back from the settings to the main screen, with the service the current
// storage.
async function signInToService(phone, name) {
  await tapSignInRow(phone, name);
  const allow = webLink(phone, 'Allow');
  await allow.waitFor({ timeout: 30000 }).catch(async (error) => {
    throw new Error(`${error.message}${await phone.describeScreen()}`);
  });
  await phone.shot(`${name}-sign-in-page`);
  await phone.tap(allow);
  await phone.view('WebView').waitFor({ state: 'detached', timeout: 30000 });
  await leaveSignedIn(phone, name);
}

// The two-phone test of a web service, on its fake (startServiceFake) that both phones reach: phone A, the sample
// device with a package from a signed loopback repository, signs in through the settings screen (the service's page
// in the program's web view) and backs up everything with a password; phone B, a phone of its own with files that
// differ, signs in to the same account and brings A's backups to its own name on the device-backups screen by
// `route`: 'take over' (the screen copies them as it closes, as on Dropbox) or 'rename' (on every other web
// storage). B then restores everything and holds A's files byte for byte, A's packages and A's repositories.
// `fake` names the fake, `service` the settings row's name of the service, `label` the name in the timing line,
// `signIn(phone)` signs a phone in from the settings, through the service's page unless the service signs in
// otherwise.
function moveOverServiceTest({ fake: fakeName, service, label, route,
  signIn = (phone) => signInToService(phone, service) }) {
  assert.ok(['take over', 'rename'].includes(route), `a known route: ${route}`);
  const nameA = "Anna's iPhone";
  const nameB = "Ben's iPhone";
  const phoneA = new NamedPhone(`two-phones-${fakeName}-A`, 'phoneA', nameA);
  const phoneB = new NamedPhone(`two-phones-${fakeName}-B`, 'phoneB', nameB);
  const title = 'Phone A, everything';
  const password = 'moving pw';
  const packageId = 'net.phones.loopbacktweak';
  let fake;
  let repository;
  after(async () => {
    for (const phone of [phoneA, phoneB]) await phone.stop().catch(() => {});
    if (repository) await repository.close();
    if (fake) await fake.stop();
  });

  const brings = route === 'take over' ? 'takes its backups over' : 'renames its backups to its own';
  test(`phone A backs up to ${label}, phone B ${brings} and restores them whole`, async () => {
    fake = await startServiceFake(fakeName);

    // Phone A: the sample device with a package from the loopback repository.
    await phoneA.start({
      trust: fake.trust,
      services: fake.services,
      prepare: async (phone) => {
        fake.trustOn(phone);
        repository = await startRepository(phone, packageId);
        await repository.trustOn(phone, { add: true });
      },
    });
    assert.equal(phoneA.identity().DeviceName, nameA);
    await switchOnEverything(phoneA);
    await signIn(phoneA);
    await phoneA.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000 });
    const backupSeconds = await phoneA.backUpEverything(title, password, { storedOn: service });
    const heldA = phoneA.holding();
    await phoneA.stop();

    // Phone B: a phone of its own, with files that differ and without the package.
    await phoneB.start({
      trust: fake.trust,
      services: fake.services,
      prepare: async (phone) => {
        fake.trustOn(phone);
        makeFilesDiffer(phone);
        await repository.trustOn(phone);
      },
    });
    assert.notEqual(phoneB.identity().UniqueDeviceID, phoneA.identity().UniqueDeviceID);
    assert.ok(!phoneB.packages().some((line) => line.startsWith(`${packageId} `)), 'B lacks the package');
    assert.ok(differingFiles(heldA.files, phoneB.checksums(restoredTrees)).length > 0, "B's files differ from A's");
    await switchOnEverything(phoneB);
    await signIn(phoneB);
    // Only A has backups in the account: the main screen offers them, and Yes opens the device-backups screen.
    await phoneB.openOtherDeviceBackups();

    // Device backups: A's entry chosen, its dates shown.
    await until('the picker to list a device', async () => (await phoneB.pickerEntries()).length > 0, 30000);
    assert.ok((await phoneB.pickerEntries()).includes(nameA), "the account holds A's backups");
    await phoneB.chooseDevice(nameA, nameA);
    await until("A's backup date to show", async () => (await phoneB.view('TableViewCell').count()) > 0, 30000,
      () => phoneB.describeScreen());
    await phoneB.shot('a-chosen');
    // Renamed to B's name (over B's entry, should the account hold one without backups), or copied to it as the
    // screen closes.
    if (route === 'rename') await phoneB.renameChosenDevice(nameA, nameB);
    await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));
    await phoneB.view('PickerView').waitFor({ state: 'detached', timeout: 60000 });

    const restore = await phoneB.restoreEverything(title, password, { chooseAll: true });
    console.log(`${label} (service fake): backup ${backupSeconds.toFixed(1)} s, restore ${restore.seconds.toFixed(1)} s`);
    assertWholeRestoreLog(restore.rows,
      { packageName: 'Phones test tweak', kinds: ['repository', 'data', 'application', 'folder', 'album'] });
    await phoneB.tap(phoneB.button(text('CLOSE_BUTTON'))).catch(() => {});

    // B now holds A's files, packages and repositories.
    phoneB.assertHolds(heldA);
  });
}

// The settings' SugarSync row: the program's own login, no web page. A phone that has never signed in is asked
// whether it has an account ("I have one"), then for the login and password, typed into the form's two fields.
async function signInToSugarSync(phone, { login, password }) {
  const name = 'SugarSync\u2122';
  await tapSignInRow(phone, name);
  await phone.answer(text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE'), text('GOT_ONE_BUTTON'));
  const form = phone.alert().filter({ hasText: text('SUGARSYNC_CREDS') });
  await form.waitFor({ timeout: 10000 });
  const fields = form.locator('input');
  await phone.typeInto(fields.nth(0), login);
  await phone.typeInto(fields.nth(1), password);
  await phone.shot('sugarsync-login-form');
  await phone.tap(phone.alertButton(form, text('OK_BUTTON')));
  await form.waitFor({ state: 'detached', timeout: 10000 });
  await leaveSignedIn(phone, name);
}

module.exports = { NamedPhone, everything, switchOnEverything, startWebDavServer, connectOwnCloud, startServiceFake,
  webLink, tapSignInRow, signInToService, moveOverServiceTest, signInToSugarSync };
