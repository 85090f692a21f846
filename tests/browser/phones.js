// Two phones for the tests that move one phone's setup to another: each phone is a program in a device of its own
// (its own identity), started one after the other in the same test folder. Beside them: a signed APT repository on
// loopback that both phones reach, the checksums of the trees a restore puts back, and the steps a person takes on
// the screens (connecting a storage, a backup of everything with a password, choosing another phone's backups, a
// restore) written once for every storage's test.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { Program, text, until, sourceDir, work } = require('./program');

const deviceTool = path.join(sourceDir, 'tools', 'device');
const containerRecord = '.com.apple.mobile_container_manager.metadata.plist';

// A phone: a program whose device is its own folder of the test's, so that two phones live side by side.
class Phone extends Program {
  constructor(name, folder) {
    super(name);
    this.device = path.join(work, folder);
    this.folder = folder;
  }

  // The identity the device was made with (its name names its folder on a file storage).
  identity() {
    const plist = this.hostPath('System/Library/Simulation/Device.plist');
    return JSON.parse(execFileSync('/usr/bin/python3', ['-c',
      'import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], "rb"))))', plist],
    { encoding: 'utf8' }));
  }

  // Each phone keeps its own program output.
  async stop() {
    await super.stop();
    const log = path.join(work, 'program.log');
    if (fs.existsSync(log)) fs.renameSync(log, path.join(work, `program-${this.folder}.log`));
  }

  // Runs a shell script inside the device, answering its output.
  sh(script) {
    return this.inDevice(['/bin/sh', '-c', script]);
  }

  // The same without holding this process (whose servers the script may reach); resolves when it ends well.
  shAsync(script) {
    return new Promise((resolve, reject) => {
      const child = spawn(deviceTool, ['run', this.device, '--', '/bin/sh', '-c', script],
        { env: { ...process.env }, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      child.stdout.on('data', (chunk) => { output += chunk; });
      child.stderr.on('data', (chunk) => { output += chunk; });
      child.on('close', (status) => (status === 0 ? resolve(output)
        : reject(new Error(`${script} ended with ${status}: ${output}`))));
    });
  }

  // The installed packages, one "name version" a line, sorted.
  packages() {
    return this.sh("dpkg-query -W -f='${Package} ${Version}\\n' | sort").trim().split('\n');
  }

  // The APT source lines, sorted, without comments and blank lines.
  repositories() {
    return this.sh('cat /etc/apt/sources.list.d/*.list 2>/dev/null; cat /etc/apt/sources.list 2>/dev/null; true')
      .split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#')).sort();
  }

  // The SHA-256 of every regular file under the device's folders, by path.
  checksums(folders) {
    const sums = new Map();
    const walk = (devicePath) => {
      const host = this.hostPath(devicePath);
      if (!fs.existsSync(host)) return;
      for (const entry of fs.readdirSync(host, { withFileTypes: true })) {
        const child = `${devicePath}/${entry.name}`;
        if (entry.isDirectory()) walk(child);
        else if (entry.isFile() && entry.name !== containerRecord) {
          sums.set(child, crypto.createHash('sha256').update(fs.readFileSync(this.hostPath(child))).digest('hex'));
        }
      }
    };
    for (const folder of folders) walk(folder);
    return sums;
  }

  // Waits for the alert showing `message`, types `field` into its field when given, and taps `button`.
  // Alerts showing a text of `passing` that come before it or over it are answered with OK on the way (and kept in
  // `this.passed`).
  async answer(message, button, { field, timeout = 30000, passing = [] } = {}) {
    const alert = this.alert().filter({ hasText: message });
    const passOne = () => this.passAlert(passing);
    await until(`an alert showing ${message}`, async () => {
      if ((await alert.count()) > 0) return true;
      await passOne();
      return false;
    }, timeout).catch(() => {});
    await alert.waitFor({ timeout: 1000 }).catch(async (error) => {
      await this.shot('no-alert');
      throw new Error(`${error.message}\nthe screen shows:\n${await this.describe()}`);
    });
    if (field !== undefined) await this.typeInto(alert.locator('input').first(), field);
    await this.tap(this.alertButton(alert, button));
    await alert.waitFor({ state: 'detached' });
    while (await passOne());
  }

  // Answers with OK the alert on top when it shows a text of `passing` (kept in `this.passed`); whether it did.
  async passAlert(passing) {
    this.passed = this.passed || [];
    const last = this.alert();
    if ((await last.count()) === 0) return false;
    const shown = await last.textContent();
    if (!passing.some((other) => shown.includes(other))) return false;
    this.passed.push(shown);
    await this.tap(this.alertButton(last, text('OK_BUTTON')));
    await until('the passed alert to go', async () => (await this.alert().count()) === 0 ||
      (await this.alert().textContent()) !== shown, 10000);
    return true;
  }

  // After connecting a storage that holds only other devices' backups: the main screen's alert that this device has
  // none, then the device-backups screen, through the alert's Yes when it offers the other devices' backups, else
  // through the storage button's sheet.
  async openOtherDeviceBackups({ timeout = 60000, passing = [] } = {}) {
    const alert = this.alert().filter({ hasText: text('NO_PREVIOUS_BACKUP') });
    await until('the main screen to say this device has no backup', async () => (await alert.count()) > 0 ||
      (await this.passAlert(passing)) && false, timeout, () => this.describeScreen());
    await this.shot('no-backup-of-this-device');
    const offered = (await alert.textContent()).includes(text('USE_OTHER_DEVICE_BACKUP_MESSAGE'));
    await this.tap(this.alertButton(alert, text(offered ? 'YES_BUTTON' : 'OK_BUTTON')));
    await alert.waitFor({ state: 'detached' });
    while (await this.passAlert(passing));
    if (offered) {
      await this.view('PickerView').waitFor({ timeout: 30000 });
      await this.view('Label', text('DEVICE_ID_LABEL')).first().waitFor({ timeout: 30000 });
    } else {
      await this.openDeviceBackups();
    }
    await this.shot('device-backups');
  }

  async describeScreen() {
    return `; the screen shows:\n${await this.describe()}`;
  }

  // Turns a picker's wheel to a row, as a finger spins it (the display's "spin" input; the page draws no wheel).
  async spin(picker, row) {
    const id = Number(await picker.getAttribute('data-view-id'));
    const response = await fetch(new URL('/input', this.address.url), {
      method: 'POST',
      headers: { 'X-Tessaly-Token': this.address.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'spin', id, row }),
    });
    assert.ok(response.ok, `the picker turns (${response.status} ${await response.text()})`);
  }

  // Backup mode, then BACKUP with a title, a description and the password twice; the time the run took, in seconds.
  // With `storedOn`, the done alert names the storage so, as the settings name it.
  async backUpEverything(title, password, { storedOn } = {}) {
    await this.enterMode(text('BACKUP_TEXT'));
    this.mode = 'backup';
    await this.tap(this.button(text('BACKUP_TEXT')));
    await this.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
    await this.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: title });
    await this.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: `${title}, the whole phone` });
    await this.answer(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), { field: password });
    const started = Date.now();
    await this.answer(text('ENCRYPTION_KEY_CONFIRM_MESSAGE'), text('OK_BUTTON'), { field: password });
    // A backup into the address book stores one record and may be over before the page has drawn its bar.
    const progress = this.view('ProgressView').filter({ visible: true });
    await until('the backup to show its bar or end', async () => (await progress.count()) > 0 ||
      (await this.alert().count()) > 0, 20000);
    if (await progress.count() > 0) await this.shot('backup-progress');
    const done = this.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
    const failed = this.alert().filter({ hasNotText: text('BACKUP_DONE_TITLE') });
    await until('the backup to end', async () => (await done.count()) > 0 || (await failed.count()) > 0, 600000);
    const seconds = (Date.now() - started) / 1000;
    await this.shot('backup-ended');
    assert.equal(await done.count(), 1, `the backup ends done: ${await this.alert().textContent()}`);
    if (storedOn) {
      const said = await done.textContent();
      assert.ok(said.includes(`${text('BACKUP_ON_CLOUD')} ${storedOn}`), `the done alert names ${storedOn}: ${said}`);
    }
    await this.tap(this.alertButton(done, text('OK_BUTTON')));
    await done.waitFor({ state: 'detached' });
    return seconds;
  }

  // A fresh program's first steps for a backup of everything: its no-scans warning declined, then every scan and
  // the encryption switched on in the in-app settings opened from the settings screen (so that leaving them has the
  // photo library scanned).
  async switchOnEverything() {
    await this.switchOnAtStart(everythingSwitches, { throughSettings: true });
  }

  // What a move to another phone must bring along: checksums of the restored trees, the package lines and the
  // repositories.
  holding() {
    return { files: this.checksums(restoredTrees), packages: this.packages(), repositories: this.repositories() };
  }

  // Checks that this phone holds what `held` (another phone's holding) lists: every file byte-equal, each of its
  // packages and the same repositories.
  assertHolds(held) {
    assert.deepEqual(differingFiles(held.files, this.checksums(restoredTrees)), [],
      'every file A backed up is byte-equal on B');
    const packages = new Set(this.packages());
    assert.deepEqual(held.packages.filter((line) => !packages.has(line)), [], "B's package list holds A's packages");
    assert.deepEqual(this.repositories(), held.repositories, "B's repositories equal A's");
  }

  // Phone A of a two-phone test: started with the package `id` of a new loopback repository installed before the
  // program starts (as a person's phone has its packages), every scan switched on and the first alert answered.
  // Answers the repository.
  async startWithPackage(id) {
    let repository;
    await this.start({
      prepare: async (phone) => {
        repository = await startRepository(phone, id);
        await repository.trustOn(phone, { add: true });
      },
    });
    assert.ok(this.packages().some((line) => line.startsWith(`${id} `)), 'the phone has the loopback package');
    await this.switchOnEverything();
    await this.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
    return repository;
  }

  // Restore mode, RESTORE with every package and the password, until the restore-done alert; then the restore log.
  // With `chooseAll`, every list of the details screen but the packages is chosen first (chooseEverythingToRestore).
  // The time the run took, in seconds, and the rows of the log (each row's texts joined by " / ", as in logRows).
  async restoreEverything(title, password, { chooseAll = false } = {}) {
    // The device-backups screen is opened from restore mode, which the main screen keeps when it closes.
    if (this.mode !== 'restore') await this.enterMode(text('RESTORE_TEXT'));
    await this.expectLabel(title, 30000);
    await this.shot('restore-mode');
    if (chooseAll) await this.chooseEverythingToRestore();
    await this.tap(this.button(text('RESTORE_TEXT')));
    await this.answer(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
    await this.answer(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('YES_BUTTON'));
    const started = Date.now();
    await this.answer(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), { field: password });
    await this.view('ProgressView').waitFor({ timeout: 20000 });
    await this.shot('restore-progress');
    const ended = this.alert();
    await ended.waitFor({ timeout: 600000 });
    const seconds = (Date.now() - started) / 1000;
    await this.shot('restore-ended');
    const shown = await ended.textContent();
    assert.ok(shown.includes(text('RESTORE_DONE_TITLE')), `the restore ends done: ${shown}`);
    await this.tap(this.alertButton(ended, text('VIEW_LOG_BUTTON')));
    const log = this.view('TableView').last();
    await log.waitFor({ timeout: 10000 });
    await this.shot('restore-log');
    const rows = await this.logRows();
    return { seconds, rows };
  }

  // In restore mode: Details, then on every tab each list but the packages (which a restore starts with chosen)
  // gets its options' "All", as a person moving a whole phone does: a restore starts with no application,
  // repository, folder or album of another phone chosen. The stock apps' "All" chooses every album too.
  async chooseEverythingToRestore() {
    await this.tap(this.button(text('DETAILS_LBL')));
    const tabs = this.view('TabBarItem');
    await tabs.first().waitFor({ timeout: 10000 });
    const titles = (await tabs.allTextContents()).map((title) => title.trim());
    for (const [index, title] of titles.entries()) {
      await this.tap(tabs.nth(index));
      await this.shownBar().filter({ hasText: title }).waitFor({ timeout: 10000 });
      const segmented = this.page.locator('#screen [data-kind="SegmentedControl"]:visible').first();
      const segments = segmented.locator('.segment');
      const lists = (await segmented.count()) ? await segments.count() : 1;
      for (let list = 0; list < lists; list += 1) {
        if (lists > 1) {
          const shown = (await segments.nth(list).textContent()).trim();
          if (shown.toLowerCase() === text('PACKAGES').toLowerCase()) continue;
          const chosen = async () => (await segments.nth(list).getAttribute('class')).split(/\s+/).includes('selected');
          // The control takes the touch for its segments.
          if (!(await chosen())) await this.tap(segments.nth(list), { force: true });
          await until(`the list ${shown} to show`, chosen, 5000);
        }
        await this.chooseAllOfList(`${title}-${list}`);
      }
    }
    await this.tapBack();
    await this.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
    await until('the tabs to leave', async () => (await tabs.count()) === 0, 10000);
  }

  // The navigation bar on show (a tab keeps a hidden one of its own).
  shownBar() {
    return this.page.locator('#screen [data-kind="NavigationBar"]:visible').first();
  }

  // The options button of the list on show (the last button of the navigation bar), then "All".
  async chooseAllOfList(stage) {
    await this.tap(this.shownBar().locator('[data-kind="BarButtonItem"]').last());
    const sheet = this.view('ActionSheet').last();
    await sheet.waitFor({ timeout: 10000 });
    await this.tap(within(sheet, text('ALL_BUTTON')));
    await sheet.waitFor({ state: 'detached', timeout: 10000 });
    await this.shot(`chosen-${stage}`);
  }

  // The rows of the table on show, each its texts joined by " / ", top to bottom: the table makes only the rows in
  // sight, so the wheel takes it down until no new row comes.
  async logRows() {
    const table = this.view('TableView').last();
    const rows = [];
    const seen = new Set();
    let still = 0;
    while (still < 2) {
      const cells = table.locator('[data-kind="TableViewCell"]');
      const before = rows.length;
      for (let index = 0; index < await cells.count(); index += 1) {
        const shown = (await cells.nth(index).locator('[data-kind="Label"]').allTextContents())
          .map((t) => t.trim()).filter(Boolean).join(' / ');
        if (shown && !seen.has(shown)) {
          seen.add(shown);
          rows.push(shown);
        }
      }
      still = rows.length === before ? still + 1 : 0;
      const box = await table.boundingBox();
      await this.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await this.page.mouse.wheel(0, box.height * 0.6);
      await this.page.waitForTimeout(300);
    }
    return rows;
  }

  // The storage button's sheet, then "Other devices' backups": the device-backups screen.
  async openDeviceBackups() {
    if (this.mode !== 'restore') await this.enterMode(text('RESTORE_TEXT'));
    this.mode = 'restore';
    // The storage button is the first captioned button of the screen; its caption is the storage's name.
    await this.tap(this.page.locator('#screen [data-kind="Button"][aria-label]').first());
    await this.tap(this.view('Button', text('OTHER_DEVICE_BACKUP'), { exact: true }).last());
    await this.view('PickerView').waitFor({ timeout: 30000 });
    await this.view('Label', text('DEVICE_ID_LABEL')).first().waitFor({ timeout: 30000 });
  }

  // On the device-backups screen: the picker's entries (the labels of its rows).
  async pickerEntries() {
    return (await this.view('PickerView').last().locator('[data-kind="Label"]').allTextContents())
      .map((entry) => entry.trim()).filter((entry) => entry);
  }

  // On the device-backups screen: the label under the title, which shows the chosen entry (`shown`); a tap on it
  // shows or hides the picker panel.
  chosenLabel(shown) {
    return this.page.locator('#screen [data-kind="Label"][data-actions~="tap"]').filter({ hasText: shown }).last();
  }

  // On the device-backups screen: a tap on the label showing `shown` brings the picker panel in. A tap that lands
  // while the screen is still busy reading the storage is lost: a person taps again once nothing has happened.
  async showPicker(shown) {
    const picker = this.view('PickerView').last();
    for (let attempt = 1; ; ++attempt) {
      await this.tap(this.chosenLabel(shown));
      try {
        await until('the picker panel to come in', () => this.opaque(picker), 5000);
        return picker;
      } catch (error) {
        if (attempt === 3) throw new Error(`${error.message}${await this.describeScreen()}`);
      }
    }
  }

  // On the device-backups screen: chooses `entry` in the picker, the label showing `shown` before.
  async chooseDevice(entry, shown) {
    const picker = await this.showPicker(shown);
    let row = -1;
    await until(`the picker to list ${entry}`, async () => {
      row = (await this.pickerEntries()).indexOf(entry);
      return row >= 0;
    }, 30000, async () => `; the picker lists ${JSON.stringify(await this.pickerEntries())}`);
    await this.spin(picker, row);
    await this.shot('device-chosen');
    await this.tap(this.view('Button', text('SELECT_BUTTON'), { exact: true }).last());
    await this.chosenLabel(entry).waitFor({ timeout: 10000 }).catch(async (error) => {
      throw new Error(`${error.message}${await this.describeScreen()}`);
    });
  }

  // On the device-backups screen: renames the chosen entry (`shown`) to `name` and waits until the picker lists
  // that name alone and the label under the title shows it.
  // Closing on another phone's backups where the storage cannot copy them: the screen says what would work and
  // what it does to the other phone's list, and renames them for this phone once that is confirmed.
  async takeOverByRenaming(shown, name) {
    await this.tap(this.button(text('CLOSE_BUTTON')));
    const guidance = this.alert().filter({ hasText: text('TAKE_OVER_UNAVAILABLE_TITLE') });
    await guidance.waitFor({ timeout: 20000 });
    const said = await guidance.textContent();
    for (const part of [`rename them to "${name}"`, `${shown} no longer lists them`]) {
      assert.ok(said.includes(part), `the take-over's alert says ${part}: ${said}`);
    }
    await this.shot('take-over-guidance');
    await this.tap(this.alertButton(guidance, text('RENAME_FOR_THIS_DEVICE_BUTTON')));
    await guidance.waitFor({ state: 'detached' });
    const confirmation = this.alert().filter({ hasText: text('RENAME_TAKE_AWAY_TITLE') });
    await confirmation.waitFor({ timeout: 10000 });
    assert.ok((await confirmation.textContent()).includes(`${shown} will no longer list them`));
    await this.shot('take-over-confirmation');
    await this.answer(text('RENAME_TAKE_AWAY_TITLE'), text('RENAME_BUTTON'));
    await until(`the picker to list ${name} alone`, async () => {
      const entries = await this.pickerEntries();
      return entries.includes(name) && entries.length === 1;
    }, 60000, async () => `; the picker lists ${JSON.stringify(await this.pickerEntries())}${await this.describeScreen()}`);
    await this.chosenLabel(name).waitFor({ timeout: 10000 });
    await this.shot('taken-over');
  }

  async renameChosenDevice(shown, name) {
    await this.showPicker(shown);
    await this.tap(this.view('Button', text('RENAME_BUTTON'), { exact: true }).last());
    await this.answer(text('RENAME_DEVICE_BACKUP_CONFIRMATION_MESSAGE'), text('OK_BUTTON'), { field: name });
    // Before anything moves, the screen says that the phone of the old name loses these backups from its list.
    const confirmation = this.alert().filter({ hasText: text('RENAME_TAKE_AWAY_TITLE') });
    await confirmation.waitFor({ timeout: 10000 });
    assert.ok((await confirmation.textContent()).includes(`${shown} will no longer list them`),
      `the confirmation names ${shown}: ${await confirmation.textContent()}`);
    await this.shot('rename-confirmation');
    await this.answer(text('RENAME_TAKE_AWAY_TITLE'), text('RENAME_BUTTON'));
    await until(`the picker to list ${name} alone`, async () => {
      const entries = await this.pickerEntries();
      return entries.includes(name) && entries.length === 1;
    }, 60000, async () => `; the picker lists ${JSON.stringify(await this.pickerEntries())}${await this.describeScreen()}`);
    await this.chosenLabel(name).waitFor({ timeout: 10000 }).catch(async (error) => {
      throw new Error(`${error.message}${await this.describeScreen()}`);
    });
    await this.shot('device-renamed');
  }
}

// The switches of the in-app settings that a backup of everything needs: every scan, and the encryption.
const everythingSwitches = ['Scan Cydia packages', 'Scan Apple stock apps', 'Scan AppStore\u2122 applications',
  'Scan other options', 'Scan Photos', 'Scan Videos', 'Encrypt backup'];

// The buttons of a view showing `title`.
function within(scope, title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return scope.locator('[data-kind="Button"]').filter({ hasText: new RegExp(`^\\s*${escaped}\\s*$`) }).first();
}

// The storage tests' FTP server (pyftpdlib): 127.0.0.1 only, one user, a port it writes to a file, an end of its own.
// Answers the child process, its port and the folder it serves.
// `packaged`: pyftpdlib as Debian packages it, without the test server's mends of its faults.
// uploadRate: uploads slowed to about that many bytes a second, so that a test can act in the middle of one.
// storageLimit: the user's storage allocation in bytes, refused past it as a quota server does (552, 452) until the
// answer's liftStorageLimit() is called.
// The answer's stallListings(true) makes every listing from then on open its data connection and send nothing, until
// stallListings(false); listingStalled() tells whether one has. `stallAfterHistory`: the stall turns on by itself
// the moment a history file starts to arrive (no test could act in time). Its answerAll(reply) has the server answer every
// request with that line (a server refusing for a while), until answerAll(null).
async function startFtpServer({ user, password, lifetime = 300, packaged = false, uploadRate = 0, storageLimit = 0,
  stallAfterHistory = false }) {
  const folder = path.join(work, 'ftp');
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(path.join(folder, 'root'), { recursive: true });
  const portFile = path.join(folder, 'port');
  const limited = path.join(folder, 'limited');
  const stalling = path.join(folder, 'stalling');
  const faults = path.join(folder, 'faults');
  if (storageLimit > 0) fs.writeFileSync(limited, '');
  const child = spawn('/usr/bin/python3', [path.join(sourceDir, 'tests/storage/ftp/ftp_test_server.py'),
    '--root', path.join(folder, 'root'), '--user', user, '--password', password, '--port-file', portFile,
    '--lifetime', String(lifetime), ...(packaged ? ['--packaged'] : []),
    ...(uploadRate > 0 ? ['--upload-rate', String(uploadRate)] : []),
    ...(storageLimit > 0 ? ['--storage-limit', String(storageLimit), '--storage-limit-while', limited] : []),
    '--stall-listings-while', stalling, ...(stallAfterHistory ? ['--stall-listings-after-history'] : []),
    '--fault-file', faults, '--request-log', path.join(folder, 'requests')],
  { stdio: ['ignore', 'ignore', 'inherit'] });
  // Python starts slowly on a loaded machine.
  await until('the FTP server to start', () => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(),
    60000);
  return { child, port: Number(fs.readFileSync(portFile, 'utf8').trim()), root: path.join(folder, 'root'),
    liftStorageLimit: () => fs.rmSync(limited, { force: true }),
    stallListings: (on) => (on ? fs.writeFileSync(stalling, '') : fs.rmSync(stalling, { force: true })),
    listingStalled: () => fs.existsSync(`${portFile}.stalled`),
    answerAll: (reply) => (reply ? fs.writeFileSync(faults, `${reply}\n`) : fs.rmSync(faults, { force: true })) };
}

// The settings' FTP row, then the FTP login screen with a server on 127.0.0.1 added (the passive switch left as it
// comes): its row in the list, and the screen's text fields by their placeholder keys.
async function addFtpServer(phone, { port, user, password, root = '' }) {
  const { page } = phone;
  await phone.tap(phone.captioned(text('SETTINGS_LBL')));
  await phone.tap(phone.view('TableViewCell').filter({ hasText: 'FTP' }).first());
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  const formShown = () => phone.opaque(field('HOST_OR_IP_LABEL'));
  await phone.tap(phone.view('TableView').first(), { taps: 2 });
  await until('the form to come in', formShown, 10000);
  await page.waitForTimeout(ftpPanelMoving);
  await phone.typeInto(field('HOST_OR_IP_LABEL'), '127.0.0.1');
  await phone.typeInto(field('PORT_LABEL'), String(port));
  await phone.typeInto(field('LOGIN_LABEL'), user);
  await phone.typeInto(field('PASSWORD_LABEL'), password);
  await phone.typeInto(field('ROOT_DIR_LABEL'), root);
  await phone.tap(phone.button(text('SAVE_BUTTON')));
  const row = phone.view('TableViewCell').filter({ hasText: `${user}@127.0.0.1:${port}` });
  await row.waitFor({ timeout: 10000 });
  await page.waitForTimeout(ftpPanelMoving);
  return { row, field };
}

// The FTP screen's form and list slide for a second and take taps only once they have stopped.
const ftpPanelMoving = 1200;

// The settings' FTP row, then the FTP login screen: a server added (the passive switch left as it comes), connected
// to, and the screen closed; FTP is then the current storage.
async function connectFtp(phone, { port, user, password, root }) {
  const { page } = phone;
  const { row, field } = await addFtpServer(phone, { port, user, password, root });
  await phone.tap(row, { force: true });
  await phone.tap(phone.button(text('CONNECT_BUTTON')), { force: true });
  // Logged in, the button offers to disconnect.
  await phone.button('Disconnect').or(phone.alert()).first().waitFor({ timeout: 60000 });
  // The button turns as soon as the login passed; the connection's overlay, which takes the screen's taps, stays
  // while the server's folders are read.
  const overlay = page.locator('#screen [data-kind="ProgressOverlay"]:visible');
  await until('the connection to end', async () => (await overlay.count()) === 0, 60000);
  await phone.shot('ftp-connected');
  assert.equal(await phone.alert().count(), 0, `the login succeeds${await phone.describeScreen()}`);
  await phone.tap(phone.button(text('CLOSE_BUTTON')), { force: true });
  await field('HOST_OR_IP_LABEL').waitFor({ state: 'detached', timeout: 10000 });
  // Back from the settings to the main screen.
  const settingsRow = phone.view('TableViewCell').filter({ hasText: 'FTP' }).first();
  await phone.tap(phone.view('NavigationBar').locator('[data-kind="BarButtonItem"]').first());
  await settingsRow.waitFor({ state: 'detached', timeout: 10000 });
}

// The settings' address-book row, which makes the address book the storage (the device grants contacts access), and
// back to the main screen.
async function connectAddressBook(phone) {
  await phone.tap(phone.captioned(text('SETTINGS_LBL')));
  const row = phone.view('TableViewCell').filter({ hasText: text('ADDRESSBOOK') }).first();
  await phone.tap(row);
  await until('the address book to be ticked', async () =>
    (await phone.described(row)).properties?.accessoryType === 'checkmark', 10000,
  async () => ` (the row is ${JSON.stringify((await phone.described(row)).properties)})`);
  await phone.shot('address-book-chosen');
  await phone.tapBack();
  await row.waitFor({ state: 'detached', timeout: 10000 });
}

// The address book's database, as the device keeps it.
const addressBookFolder = 'var/mobile/Library/AddressBook';

// A signed APT repository of one package, built in `phone`'s device (dpkg-deb, dpkg-scanpackages, gpg) and served
// on 127.0.0.1 from the test's folder; it stops with the test process.
async function startRepository(phone, id) {
  const folder = '/var/tmp/phones-repository';
  phone.sh([
    'set -e',
    `rm -rf ${folder} /tmp/build && mkdir -p ${folder} /tmp/build/DEBIAN /tmp/build/var/mobile/Library/${id}`,
    `printf '${id} was installed from the loopback repository\\n' > /tmp/build/var/mobile/Library/${id}/installed`,
    `printf 'Package: ${id}\\nVersion: 1.2-1\\nArchitecture: all\\nMaintainer: Test <test@example.invalid>\\n` +
      `Section: Tweaks\\nName: Phones test tweak\\nDescription: a package from a repository both phones reach\\n' ` +
      '> /tmp/build/DEBIAN/control',
    `dpkg-deb -Zgzip --build /tmp/build ${folder}/${id}.deb > /dev/null`,
    `cd ${folder} && dpkg-scanpackages -m . /dev/null > Packages 2>/dev/null`,
    `cd ${folder} && { echo 'Origin: Phones Test'; echo 'Label: Phones Test'; echo "Date: $(date -Ru)"; ` +
      "echo 'SHA256:'; echo \" $(sha256sum Packages | cut -d' ' -f1) $(stat -c%s Packages) Packages\"; } > Release",
    'export GNUPGHOME=/tmp/gnupg && rm -rf $GNUPGHOME && mkdir -m 700 $GNUPGHOME',
    "gpg --batch --quiet --passphrase '' --quick-gen-key 'Phones Test <test@example.invalid>' rsa2048 sign never " +
      '2>/dev/null',
    `cd ${folder} && gpg --batch --quiet --yes --clearsign -o InRelease Release && ` +
      'gpg --batch --quiet --yes -abs -o Release.gpg Release',
    `gpg --export > ${folder}/key.gpg`,
  ].join('\n'));
  const served = path.join(work, 'repository');
  fs.rmSync(served, { recursive: true, force: true });
  fs.cpSync(phone.hostPath(folder.slice(1)), served, { recursive: true });
  const server = http.createServer((request, response) => {
    const name = path.basename(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = path.join(served, name);
    if (!name || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Length': fs.statSync(file).size });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  server.unref();
  const uri = `http://127.0.0.1:${server.address().port}/`;
  return {
    uri,
    id,
    key: path.join(served, 'key.gpg'),
    close: () => new Promise((resolve) => server.close(resolve)),
    // The phone trusts the repository's key, as its user would; `add` also lists it as a source and installs
    // the package.
    async trustOn(other, { add = false } = {}) {
      fs.copyFileSync(path.join(served, 'key.gpg'), other.hostPath('etc/apt/trusted.gpg.d/phones-test.gpg'));
      if (!add) return;
      fs.writeFileSync(other.hostPath('etc/apt/sources.list.d/phones-test.list'), `deb ${uri} ./\n`);
      // The package manager keeps its repositories in its settings too, where the backup reads them.
      execFileSync('/usr/bin/python3', ['-c', [
        'import plistlib, sys',
        'path, uri = sys.argv[1], sys.argv[2]',
        'with open(path, "rb") as f: settings = plistlib.load(f)',
        'settings.setdefault("CydiaSources", {})["deb:%s:./" % uri] = ' +
          '{"Distribution": "./", "Sections": [], "Type": "deb", "URI": uri}',
        'with open(path, "wb") as f: plistlib.dump(settings, f, fmt=plistlib.FMT_BINARY)',
      ].join('\n'), other.hostPath('var/mobile/Library/Preferences/com.velmor.Cydia.plist'), uri]);
      // Only this source is read for the install: the sample device's own repositories are not on this network.
      const only = '-o Dir::Etc::sourceparts=- -o Dir::Etc::sourcelist=/etc/apt/sources.list.d/phones-test.list';
      await other.shAsync(`set -e; apt-get ${only} update; apt-get ${only} install -y ${id}`);
    },
  };
}

// User files of the sample device that a restore of everything puts back, folders of the device. A data container's
// own record (which application it belongs to) is the phone's, not the user's, and stays out.
const restoredTrees = [
  'var/mobile/Library/AddressBook',
  'var/mobile/Library/Calendar',
  'var/mobile/Library/Notes',
  'var/mobile/Library/SMS',
  'var/mobile/Library/Safari',
  'var/mobile/Media/DCIM',
  'var/mobile/Containers/Data/Application',
];

// Makes phone B's files differ from A's in every tree the restore puts back.
function makeFilesDiffer(phone) {
  for (const tree of restoredTrees) {
    const host = phone.hostPath(tree);
    if (!fs.existsSync(host)) continue;
    const files = [];
    const walk = (folder) => {
      for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const child = path.join(folder, entry.name);
        if (entry.isDirectory()) walk(child);
        else if (entry.isFile() && entry.name !== containerRecord) files.push(child);
      }
    };
    walk(host);
    // The first file of each tree holds phone B's own bytes.
    if (files.length) fs.writeFileSync(files.sort()[0], `phone B's own ${tree}\n`);
  }
}

// The files of A's trees whose bytes B lacks after the restore.
function differingFiles(before, after) {
  const missing = [];
  for (const [file, sum] of before) if (after.get(file) !== sum) missing.push(file);
  return missing;
}

// The restore log's texts for the kinds of what it brought back besides packages (the detail of each row).
const restoreLogKinds = {
  repository: 'RESTORE_LOG_KIND_REPOSITORY',
  data: 'RESTORE_LOG_KIND_DATA',
  application: 'RESTORE_LOG_KIND_APPLICATION',
  folder: 'RESTORE_LOG_KIND_FOLDER',
  album: 'RESTORE_LOG_KIND_ALBUM',
};

// The kinds (keys of restoreLogKinds) that no row of the log (rows as logRows gives them) shows as restored.
function kindsMissingFromLog(rows, kinds) {
  return kinds.filter((kind) => !rows.some((row) => row.endsWith(` / ${text(restoreLogKinds[kind])}`)));
}

// The texts of every reason a restore gives for an item it did not bring back.
function restoreReasons() {
  return ['NOT_FETCHED', 'NOT_DECRYPTED', 'DAMAGED', 'REFUSED', 'TOO_LARGE', 'NO_SPACE', 'NOT_WRITTEN',
    'NOT_INSTALLED', 'OUTSIDE_FOLDER', 'PACKAGE_MISMATCH', 'PACKAGE_FAILED', 'REPOSITORY_REFUSED', 'ALBUM_NOT_SAVED',
    'CANCELED', 'SPECIAL_FILE', 'NOT_IN_BACKUP', 'STEP_FAILED', 'STORAGE_LOST']
    .map((reason) => text(`RESTORE_REASON_${reason}`));
}

// The rows of the log that say an item was not restored (their detail is a reason).
function notRestoredRows(rows) {
  const reasons = restoreReasons().map((reason) => reason.toLowerCase());
  return rows.filter((row) => reasons.some((reason) => row.toLowerCase().endsWith(` / ${reason}`)));
}

// Checks the restore log (rows as logRows gives them) after a whole restore: it lists the package `packageName`, a
// row of each of `kinds` (keys of restoreLogKinds), and nothing as not restored.
function assertWholeRestoreLog(rows, { packageName, kinds }) {
  const log = rows.join('\n');
  assert.ok(rows.some((row) => row.startsWith(`${packageName} / `)), `the restore log lists the package: ${log}`);
  assert.deepEqual(kindsMissingFromLog(rows, kinds), [], `the restore log shows every kind: ${log}`);
  assert.deepEqual(notRestoredRows(rows), [], `the restore log notes nothing as not restored: ${log}`);
}

module.exports = { Phone, startFtpServer, addFtpServer, connectFtp, connectAddressBook, addressBookFolder, startRepository, restoredTrees, makeFilesDiffer, differingFiles,
  everythingSwitches, restoreLogKinds, kindsMissingFromLog, restoreReasons, notRestoredRows, assertWholeRestoreLog };
