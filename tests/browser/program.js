// The real program in a browser: each test lays out a fresh device of its own, starts the program in it and opens
// its "Display:" address in a browser context of its own. The tests then drive the program only as a person does,
// through the display: taps, drags of the pickers, switches, typing. Nothing is written into the program's
// settings behind its back but what the harness needs to run at all (below, each with its reason).
//   TESSALY_BUILD_DIR   the build (its Tessaly.app and the device's tools)
//   BROWSER_WORK        this test's folder: the device, the program's output, the screenshots (artifacts/)
'use strict';

const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { launchBrowser, followOutput, until } = require('../platform/display/browser/harness');

const sourceDir = path.resolve(__dirname, '..', '..');
const deviceTool = path.join(sourceDir, 'tools', 'device');
const buildDir = process.env.TESSALY_BUILD_DIR;
const work = process.env.BROWSER_WORK;
const settingsDomain = 'com.ondrevo.tessaly';
const programPath = '/Applications/Tessaly.app/Tessaly';
// How long a view keeps its place before a tap: a few of the display's refreshes (0.1 s each).
const steadyTime = 400;
// A loopback port nothing listens on.
const refusingHost = '127.0.0.1:9';

// The only settings written before the program starts.
const harnessSettings = {
  DisplayPort: 0, // the display on a free port of this test's own (replaced below), so tests can run side by side
  StatisticsServer: refusingHost, // usage statistics go nowhere: nothing leaves the machine
  UpdateServer: refusingHost, // the update check goes nowhere: no update dialog comes from outside
};
// The TLS peers a test starts are signed by a test CA made at test time, which the program trusts through this.
const trustSetting = 'TrustedCertificateAuthorityFile';
// The web services' addresses, which a service fake's info file names (`services`): a service's address is the
// phone's network, not a user's setting. Only these, and only at a loopback HTTPS origin.
const serviceAddressSettings = new Set(['DropboxApiHost', 'DropboxContentHost', 'DropboxSignInHost', 'BoxApiHost',
  'BoxUploadHost', 'BoxSignInHost', 'GDriveApiHost', 'GDriveSignInHost', 'SkyDriveApiHost', 'SkyDriveSignInHost',
  'SugarSyncApiBase', 'SugarSyncSignUpHost']);
const loopbackOrigin = /^https:\/\/127\.0\.0\.1:[0-9]{1,5}$/;

function serviceAddresses(services = {}) {
  for (const [key, value] of Object.entries(services)) {
    assert.ok(serviceAddressSettings.has(key), `${key} is no service address a test may point elsewhere`);
    assert.match(String(value), loopbackOrigin, `${key} points at a fake on loopback`);
  }
  return services;
}

function deviceEnv() {
  return { ...process.env, TESSALY_BUILD_DIR: buildDir };
}

function shellQuote(text) {
  return `'${String(text).replace(/'/g, "'\\''")}'`;
}

function defaultsArguments(key, value) {
  if (typeof value === 'boolean') return [key, '-bool', value ? 'YES' : 'NO'];
  if (Number.isInteger(value)) return [key, '-int', String(value)];
  if (typeof value === 'number') return [key, '-float', String(value)];
  return [key, '-string', String(value)];
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// The storage tests' Apache WebDAV server (webdav-server.sh) in `device`, its files in `folder` of the device, on
// 127.0.0.1:`port`. Answers the server's process at once (to be ended by the test) with `ready`, which holds once the
// server takes connections; a server that ends before that fails it at once. On a loaded machine the start takes a
// while: two RSA keys are made and the server starts in a device.
function startWebDav({ device, folder, port, user, password }) {
  const child = spawn(path.join(__dirname, 'webdav-server.sh'), [device, folder, String(port), user, password],
    { env: deviceEnv(), stdio: ['ignore', 'ignore', 'inherit'] });
  const log = path.join(device, folder, 'error.log');
  child.ready = until('the WebDAV server to start', async () => {
    if (child.exitCode !== null || child.signalCode !== null) {
      assert.fail(`the WebDAV server ended before it took connections (${child.exitCode ?? child.signalCode}); see ${log}`);
    }
    return accepts(port);
  }, 30000, async () => `; see ${log}`);
  return child;
}

// The texts of the program's localisation table, read from the bundle as the program reads them. A key the table
// lacks stands for itself, as in the program.
let table;
function text(key) {
  if (!table) {
    table = new Map();
    const file = path.join(buildDir, 'Tessaly.app', 'en.lproj', 'Localizable.strings');
    const entry = /^\s*"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;/gm;
    const unescape = (s) => s.replace(/\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{4}|.)/g, (_, e) => {
      if (e.length === 5) return String.fromCodePoint(parseInt(e.slice(1), 16));
      return { n: '\n', t: '\t', r: '\r', 0: '\0' }[e] ?? e;
    });
    for (const match of fs.readFileSync(file, 'utf8').matchAll(entry)) {
      table.set(unescape(match[1]), unescape(match[2]));
    }
  }
  return table.has(key) ? table.get(key) : key;
}

function within(scope, kind, shown, exact) {
  const all = scope.locator(`[data-kind="${kind}"]`);
  if (shown === undefined) return all;
  if (!exact) return all.filter({ hasText: shown });
  const escaped = shown.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return all.filter({ hasText: new RegExp(`^\\s*${escaped}\\s*$`) });
}

// A program started in a fresh device, with its browser page.
class Program {
  constructor(name) {
    assert.ok(buildDir && work, 'TESSALY_BUILD_DIR and BROWSER_WORK are set (run.sh sets them)');
    this.name = name;
    this.device = path.join(work, 'device');
    this.artifacts = path.join(work, 'artifacts');
    this.stage = 0;
  }

  // Lays out the device, writes the harness's settings, runs `prepare(program)` for more content of the device
  // (files, servers; never the program's settings), starts the program and opens its display. `trust` names a CA
  // file (a device path) that signs the test's own TLS peers; `services` the address settings of a service fake.
  async start({ prepare, trust, services, ...rest } = {}) {
    assert.deepEqual(Object.keys(rest), [], 'a test sets the program up through its screens, not its settings');
    if (fs.existsSync(this.device)) {
      assert.ok(fs.existsSync(path.join(this.device, '.tessaly-device')), `${this.device} is not a device`);
      fs.rmSync(this.device, { recursive: true, force: true });
    }
    fs.mkdirSync(this.artifacts, { recursive: true });
    // A device named by the test (`deviceName`) is a phone of that name; else the tool gives it a name of its own.
    execFileSync(deviceTool, ['create', this.device, ...(this.deviceName ? ['--name', this.deviceName] : [])],
      { env: deviceEnv(), stdio: ['ignore', 'ignore', 'inherit'] });
    const all = { ...harnessSettings, DisplayPort: await freePort(), ...(trust ? { [trustSetting]: trust } : {}),
      ...serviceAddresses(services) };
    const script = ['set -e', ...Object.entries(all).map(([key, value]) =>
      ['/usr/local/bin/tessaly-defaults', 'write', settingsDomain, ...defaultsArguments(key, value)]
        .map(shellQuote).join(' '))].join('\n');
    this.inDevice(['/bin/sh', '-c', script]);
    if (prepare) await prepare(this);
    return this.launch();
  }

  // Starts the program again in the device it ran in, as after the phone ended it (call stop() first).
  async restart() {
    this.run = undefined;
    this.browser = undefined;
    return this.launch();
  }

  // Starts the program in its device and opens its display.
  async launch() {
    const child = this.spawnProgram();
    this.run = followOutput(child, 'Tessaly');
    this.address = await this.run.address;

    this.browser = await launchBrowser();
    this.context = await this.browser.newContext({ viewport: { width: 800, height: 820 } });
    this.page = await this.context.newPage();
    this.pageErrors = [];
    this.page.on('pageerror', (error) => this.pageErrors.push(error.message));
    await this.page.goto(this.address.url);
    await this.page.locator('#connection.connected').waitFor();
    return this;
  }

  // The program's process in its device, its output piped.
  spawnProgram() {
    return spawn(deviceTool, ['run', this.device, '--', programPath], { env: deviceEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
  }

  // Runs a command inside the device (not the program's), answering its standard output.
  inDevice(command, extra = []) {
    return execFileSync(deviceTool, ['run', this.device, ...extra, '--', ...command],
      { env: deviceEnv(), encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  }

  // A host path of the device's own folders (/var, /etc, ...).
  hostPath(devicePath) {
    return path.join(this.device, devicePath);
  }

  // Ends the program (SIGTERM, as the system ends it; SIGKILL when it lingers), closes the browser and keeps the
  // program's output with the artifacts.
  async stop() {
    if (this.browser) await this.browser.close();
    if (this.run) {
      if (!this.run.exit) {
        this.run.child.kill('SIGTERM');
        const lingering = setTimeout(() => this.run.child.kill('SIGKILL'), 10000);
        await this.run.exited;
        clearTimeout(lingering);
      }
      fs.writeFileSync(path.join(work, 'program.log'),
        `${this.run.lines.join('\n')}\n--- standard error ---\n${this.run.stderr}`);
      assert.ok(!this.run.stderr.includes(this.address.token), 'the token is kept out of the log');
    }
    assert.deepEqual(this.pageErrors || [], [], 'the page ran without script errors');
  }

  // Views of a kind, those showing a text when one is given (matched in full when `exact`).
  view(kind, shown, { exact = false } = {}) {
    return within(this.page.locator('#screen'), kind, shown, exact);
  }

  button(title) {
    return this.view('Button', title, { exact: true }).or(this.view('BarButtonItem', title, { exact: true })).first();
  }

  alert() {
    return this.view('AlertView').last();
  }

  // Taps a view once it has stopped moving: the page sends a touch at a point, and a view still sliding into place
  // on the program's side (the page follows it a refresh later) would miss it.
  // `force` taps through a faded-out view that lies over the target in the page (the program passes over it too).
  async tap(locator, { timeout = 10000, taps = 1, force = false } = {}) {
    await this.steady(locator, timeout);
    await (taps === 2 ? locator.dblclick({ force }) : locator.click({ force }));
  }

  // Swipes a table row to the left, as a finger does to bring out its Delete button.
  async swipeLeft(row, { timeout = 10000 } = {}) {
    const box = await this.steady(row, timeout);
    const y = box.y + box.height / 2;
    const { mouse } = this.page;
    await mouse.move(box.x + box.width * 0.8, y);
    await mouse.down();
    await mouse.move(box.x + box.width * 0.2, y, { steps: 8 });
    await mouse.up();
  }

  // Whether the view is drawn whole: neither it nor a view around it faded (a panel fading in or out is not yet
  // one a person can use).
  async opaque(locator) {
    return locator.evaluate((view) => {
      for (let el = view; el; el = el.parentElement) if (el.style.opacity !== '' && Number(el.style.opacity) < 1) return false;
      return true;
    });
  }

  // Waits for the view and until it has kept its place for a while; answers its box.
  async steady(locator, timeout = 10000) {
    await locator.waitFor({ timeout });
    let last = '';
    let movedAt = 0;
    let box;
    await until('the view to stop moving', async () => {
      box = await locator.boundingBox();
      const shown = JSON.stringify(box);
      if (shown !== last) [last, movedAt] = [shown, Date.now()];
      return Date.now() - movedAt >= steadyTime;
    }, timeout);
    return box;
  }

  // The program's own description of a view of the page (its kind, properties, children), read from the display
  // for what the page does not show as text, such as the name of the image a button shows.
  async described(locator) {
    const id = Number(await locator.getAttribute('data-view-id'));
    const response = await fetch(new URL('/screen', this.address.url),
      { headers: { 'X-Tessaly-Token': this.address.token } });
    assert.ok(response.ok, `the display describes its screen (${response.status})`);
    const search = (value) => {
      if (!value || typeof value !== 'object') return undefined;
      if (value.id === id && typeof value.kind === 'string') return value;
      for (const inner of Object.values(value)) {
        const found = search(inner);
        if (found) return found;
      }
      return undefined;
    };
    const found = search(await response.json());
    assert.ok(found, `the display describes view ${id}`);
    return found;
  }

  // Types into a text field as a person does: a tap gives it the keyboard, then the text replaces what it holds.
  async typeInto(input, value) {
    await this.tap(input);
    await until('the field to take the keys', () => input.evaluate((el) => document.activeElement === el));
    await input.press('Control+A');
    await input.press('Backspace');
    await this.page.keyboard.type(value);
    // A secure field is shown with stand-in characters only: its length is what the page knows.
    const secure = (await input.getAttribute('type')) === 'password';
    await until(`the field to show ${secure ? `${value.length} characters` : value}`, async () => {
      const shown = await input.inputValue();
      return secure ? [...shown].length === [...value].length : shown === value;
    });
  }

  // Pastes a text into a field as a person pastes a long one: the text copied, a tap gives the field the keyboard,
  // what it holds is deleted and Ctrl+V puts the text in at once (typed key by key it would take minutes).
  async pasteInto(input, value) {
    await this.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await this.page.evaluate((copied) => navigator.clipboard.writeText(copied), value);
    await this.tap(input);
    await until('the field to take the keys', () => input.evaluate((el) => document.activeElement === el));
    await input.press('Control+A');
    await input.press('Backspace');
    await input.press('Control+V');
    await until(`the field to hold the ${[...value].length} characters pasted`, async () =>
      (await input.inputValue()) === value, 30000, async () => {
      const held = await input.inputValue();
      const copied = await this.page.evaluate(() => navigator.clipboard.readText())
        .then((copy) => `${[...copy].length} characters`, (error) => `unreadable (${error.message})`);
      const said = await this.page.locator('#message').textContent();
      return ` (it holds ${[...held].length}: ${held.slice(0, 40)}...${held.slice(-20)}; the clipboard holds ` +
        `${copied}; the page says "${said}"; the screen shows:\n${await this.describe()})`;
    });
  }

  // What a new user does first: the program finds nothing to scan and offers its in-app settings, where the
  // switches named are turned on; back on the main screen the program loads the device's data. With
  // `throughSettings` the offer is declined and the in-app settings are opened from the settings screen instead.
  async switchOnAtStart(labels, { throughSettings = false } = {}) {
    const warning = this.alert().filter({ hasText: text('NO_SCANS_ENABLED_MESSAGE') });
    await warning.waitFor({ timeout: 30000 });
    await this.shot('no-scans');
    await this.tap(this.alertButton(warning, text(throughSettings ? 'NO_BUTTON' : 'YES_BUTTON')));
    if (throughSettings) {
      await this.tap(this.captioned(text('SETTINGS_LBL')));
      await this.tap(this.view('TableViewCell').filter({ hasText: 'Tessaly' }).first());
    }
    for (const label of labels) assert.equal(await this.tapSwitch(label), true, `${label} is on`);
    await this.shot('in-app-settings');
    await this.tapBack();
    if (throughSettings) {
      await this.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).waitFor({ timeout: 10000 });
      await this.tapBack();
    }
    await this.captioned(text('SETTINGS_LBL')).waitFor({ timeout: 10000 });
  }

  // The back button of the navigation bar on top.
  async tapBack() {
    await this.tap(this.view('NavigationBar').locator('[data-kind="BarButtonItem"]').first());
  }

  // Answers the alert that shows `message` with a button, and waits for it to go.
  async answer(message, button, { timeout = 60000 } = {}) {
    const alert = this.alert().filter({ hasText: message });
    await alert.waitFor({ timeout });
    await this.tap(this.alertButton(alert, button));
    await alert.waitFor({ state: 'detached' });
  }

  // Puts the main screen in backup or restore mode with its round button (by its caption). The quick buttons take
  // taps again once the mode's animation has ended, which is when the share button joins the navigation bar.
  async enterMode(caption) {
    const barItems = this.page.locator('#screen [data-kind="NavigationBar"] [data-kind="BarButtonItem"]');
    const before = await barItems.count();
    await this.tap(this.captioned(caption));
    await until(`the ${caption} mode to be entered`, async () => (await barItems.count()) > before, 10000,
      async () => `; the screen shows:\n${await this.describe()}`);
  }

  alertButton(alert, title) {
    return within(alert, 'Button', title, true).first();
  }

  // A round button that shows only an image, by its caption.
  captioned(caption) {
    return this.page.locator(`#screen [data-kind="Button"][aria-label="${caption}"]`);
  }

  labels() {
    return this.page.locator('#screen [data-kind="Label"]').allTextContents();
  }

  // Waits for a label that shows the text (or matches the expression).
  async expectLabel(expected, timeout = 10000) {
    const matches = (t) => (expected instanceof RegExp ? expected.test(t) : t.includes(expected));
    await until(`a label showing ${expected}`, async () => (await this.labels()).some(matches), timeout,
      async () => ` (the labels read ${JSON.stringify(await this.labels())})`);
  }

  // Turns a picker by dragging it, as a finger does, until the row showing `shown` is on its selection line.
  async pickRow(picker, shown, { timeout = 15000 } = {}) {
    await this.steady(picker, timeout);
    const rowOf = async () => {
      const described = await this.described(picker);
      const wheel = described.properties.components[0];
      const texts = await picker.evaluate((el) => Object.fromEntries([...el.querySelectorAll(':scope > [data-view-id]')]
        .map((row) => [row.dataset.viewId, row.textContent.trim()])));
      const found = wheel.rowsInSight.find((r) => (texts[r.view] || '').includes(shown));
      return { wheel, found, rows: wheel.rowsInSight.map((r) => texts[r.view]) };
    };
    const deadline = Date.now() + timeout;
    let direction = 1;
    for (;;) {
      const { wheel, found, rows } = await rowOf();
      if (found && found.row === wheel.selectedRow) return;
      assert.ok(Date.now() < deadline, `the picker to show ${shown} (its rows in sight: ${JSON.stringify(rows)})`);
      let turn;
      if (found) turn = found.row - wheel.selectedRow;
      else {
        // Not in sight: turn as far as the rows in sight go, down the list first, then back up.
        const last = wheel.selectedRow + direction * 2;
        if (last < 0 || last >= wheel.rows) direction = -direction;
        turn = direction * 2;
      }
      await this.dragPicker(picker, turn * wheel.rowHeight);
      await until('the picker to settle', async () => (await rowOf()).wheel.selectedRow !== wheel.selectedRow ||
        !turn, 5000);
    }
  }

  // Drags a picker's rows up by `distance` points (down when negative): later rows come onto the line.
  async dragPicker(picker, distance) {
    const box = await picker.boundingBox();
    const scale = box.width / (await this.described(picker)).bounds.width;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const { mouse } = this.page;
    await mouse.move(x, y);
    await mouse.down();
    await mouse.move(x, y - distance * scale, { steps: 10 });
    await mouse.up();
  }

  // Taps the switch that a label names, after scrolling it into sight through the display when a list hides it (a
  // table makes only the rows in sight: one further down comes as the wheel brings it up). Answers the switch's
  // state after the tap.
  async tapSwitch(label, { timeout = 20000 } = {}) {
    const mark = `switch-${Date.now()}`;
    const table = this.view('TableView').last();
    const scrollOn = async () => {
      const over = (await table.count()) ? await table.boundingBox() : null;
      if (!over) return false;
      await this.page.mouse.move(over.x + over.width / 2, over.y + over.height / 2);
      await this.page.mouse.wheel(0, 100);
      await this.page.waitForTimeout(200);
      return false;
    };
    await until(`a switch labelled ${label}`, async () => (await this.page.evaluate(({ label, mark }) => {
      const shown = (el) => el.textContent.trim() === label;
      const labels = [...document.querySelectorAll('#screen [data-kind="Label"]')].filter(shown);
      for (const sw of document.querySelectorAll('#screen [data-kind="Switch"]')) {
        const cell = sw.closest('[data-kind="TableViewCell"]');
        const box = sw.getBoundingClientRect();
        const near = labels.some((l) => (cell && cell.contains(l)) || (() => {
          const b = l.getBoundingClientRect();
          return !cell && b.top < box.bottom && b.bottom > box.top;
        })());
        if (near) {
          sw.dataset.testMark = mark;
          return true;
        }
      }
      return false;
    }, { label, mark })) || scrollOn(), timeout, async () => `; the screen shows:\n${await this.describe()}`);
    const toggle = this.page.locator(`#screen [data-test-mark="${mark}"]`);
    await this.reveal(toggle);
    const before = (await this.described(toggle)).properties.on;
    await this.tap(toggle);
    await until(`the switch ${label} to turn`, async () => (await this.described(toggle)).properties.on !== before);
    return !before;
  }

  // Scrolls the list that holds a view, with the mouse wheel over it, until the whole view is in sight in it (below
  // the navigation bar, which takes the taps on what lies under it).
  async reveal(locator, { timeout = 10000 } = {}) {
    await locator.waitFor({ timeout });
    const deadline = Date.now() + timeout;
    for (;;) {
      const where = await locator.evaluate((el) => {
        const list = el.parentElement.closest('[data-kind="TableView"], [data-kind="ScrollView"]');
        if (!list) return { off: 0 };
        const box = el.getBoundingClientRect();
        const area = list.getBoundingClientRect();
        const bar = document.querySelector('#screen [data-kind="NavigationBar"]');
        const top = Math.max(area.top, bar ? bar.getBoundingClientRect().bottom : area.top);
        const off = box.top < top ? box.top - top : box.bottom > area.bottom ? box.bottom - area.bottom : 0;
        return { off, x: area.x + area.width / 2, y: area.y + area.height / 2 };
      });
      if (Math.abs(where.off) < 1) return;
      assert.ok(Date.now() < deadline, 'the view to come into sight in its list');
      await this.page.mouse.move(where.x, where.y);
      await this.page.mouse.wheel(0, where.off + Math.sign(where.off) * 20);
      await this.page.waitForTimeout(200);
    }
  }

  // Every alert from now (waiting for the first) until none has come for `quiet` ms after the last, each answered
  // with its first button once its screenshot is taken; their texts, in order, as far as `timeout` lets them come.
  // Each is read once: the next look waits until the page has dropped the answered alert, a refresh after the tap.
  async alertsUntilQuiet({ timeout, quiet = 8000 }) {
    const shown = [];
    const started = Date.now();
    let lastSeen = 0;
    while (Date.now() - started < timeout) {
      const alert = this.alert();
      if ((await alert.count()) > 0) {
        await this.steady(alert);
        const answered = await alert.elementHandle();
        shown.push((await this.alertText(alert)).trim());
        await this.shot(`alert-${shown.length}`);
        await this.tap(alert.locator('[data-kind="Button"]').first());
        await answered.waitForElementState('hidden', { timeout: 10000 });
        lastSeen = Date.now();
        continue;
      }
      if (lastSeen && Date.now() - lastSeen > quiet) break;
      await this.page.waitForTimeout(250);
    }
    return shown;
  }

  // The title and message of the alert on show, as a person reads them.
  async alertText(alert = this.alert()) {
    await alert.waitFor();
    return (await within(alert, 'Label').allTextContents()).map((t) => t.trim()).filter(Boolean).join('\n');
  }

  // What a person would see as a fault on the screen now: a key of the texts table shown as itself, a label or a
  // field that takes no keys whose text does not fit its view, or a character drawn as an empty box. Answers one line for each.
  async screenFaults() {
    text('');
    const rawKeys = [...table.entries()].filter(([key, value]) => key !== value && /^[A-Z][A-Z0-9_]{2,}$/.test(key))
      .map(([key]) => key);
    return this.page.evaluate((rawKeys) => {
      const keys = new Set(rawKeys);
      const faults = [];
      const visible = (el) => {
        for (let e = el; e && e.id !== 'screen'; e = e.parentElement) {
          const style = getComputedStyle(e);
          if (style.display === 'none' || Number(style.opacity) < 0.05) return false;
        }
        const box = el.getBoundingClientRect();
        return box.width > 0 && box.height > 0;
      };
      const texts = document.querySelectorAll('#screen [data-kind="Label"] > .face > .text > span, ' +
        '#screen [data-kind="Button"] > .face > .title, #screen .segment, #screen [data-kind="BarButtonItem"] > .face');
      for (const span of texts) {
        const shown = span.textContent.trim();
        if (!shown || !visible(span)) continue;
        // A title in capitals ("PACKAGES AS DEB FILES") is the program's own English; a key's word among
        // lower-case words, a key with its underscores, or a key alone is a text the table lacked.
        const capitals = !/[a-z]/.test(shown);
        for (const word of shown.match(/[A-Z][A-Z0-9_]{2,}/g) || []) {
          if (keys.has(word) && (!capitals || word.includes('_') || word === shown)) {
            faults.push(`the key ${word} shows as itself in "${shown}"`);
          }
        }
        const view = span.closest('[data-kind]');
        if (view.dataset.kind !== 'Label') continue;
        const room = view.getBoundingClientRect().width;
        const needed = span.scrollWidth * (room / (view.offsetWidth || room));
        if (needed > room + 1.5) {
          faults.push(`"${shown}" needs ${Math.round(needed)} of ${Math.round(room)} pixels`);
        }
        // A text of several lines that shrinks to fit them is shown whole.
        const box = span.parentElement;
        if (box.classList.contains('fit') && box.classList.contains('clamped') &&
            span.scrollHeight > span.clientHeight + 1) {
          faults.push(`"${shown}" needs more lines than its label shows`);
        }
      }
      // A field that takes no keys cannot be scrolled through: what it shows must fit it.
      for (const input of document.querySelectorAll('#screen input:disabled')) {
        if (input.type === 'password' || !input.value || !visible(input)) continue;
        if (input.scrollWidth > input.clientWidth + 1) {
          faults.push(`"${input.value}" needs ${input.scrollWidth} of ${input.clientWidth} pixels of its field`);
        }
      }
      // A character that no font of the machine has shows as an empty box: drawn in its text's font it looks the
      // same as a code point that no font has.
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const pen = canvas.getContext('2d', { willReadFrequently: true });
      const drawn = (character, font) => {
        pen.clearRect(0, 0, 48, 48);
        pen.font = font;
        pen.textBaseline = 'top';
        pen.fillText(character, 4, 4);
        return pen.getImageData(0, 0, 48, 48).data.join();
      };
      const walker = document.createTreeWalker(document.getElementById('screen'), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const style = getComputedStyle(node.parentElement);
        // A sign drawn from an image keeps its character in the text, unseen.
        if (style.color === 'rgba(0, 0, 0, 0)' || !visible(node.parentElement)) continue;
        const font = `${style.fontStyle} ${style.fontWeight} 32px ${style.fontFamily}`;
        for (const character of new Set(node.textContent)) {
          if (character.codePointAt(0) < 0x80 || /\s/u.test(character)) continue;
          if (drawn(character, font) === drawn('\u0378', font)) {
            const code = character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
            faults.push(`"${character}" (U+${code}) of "${node.textContent.trim()}" shows as an empty box`);
          }
        }
      }
      return [...new Set(faults)];
    }, rawKeys);
  }

  // A screenshot of the stage reached, kept as an artifact ("<test>-<n>-<stage>.png"), after checking that the
  // screen shows no raw key and no text too wide for its label.
  async shot(stage) {
    this.stage += 1;
    await this.page.waitForTimeout(150);
    await this.page.screenshot({ path: path.join(this.artifacts, `${this.name}-${this.stage}-${stage}.png`) });
    assert.deepEqual(await this.screenFaults(), [], `the screen of stage ${stage} reads right`);
  }

  // What the program shows now, for failure messages: the kinds and texts of the window's views.
  async describe() {
    return this.page.locator('#screen').evaluate((screen) => [...screen.querySelectorAll('[data-kind]')]
      .filter((el) => !el.classList.contains('hidden'))
      .map((el) => `${el.dataset.kind}${el.getAttribute('aria-label') ? `[${el.getAttribute('aria-label')}]` : ''}` +
        `${el.querySelector(':scope > .face')?.textContent ? `: ${el.querySelector(':scope > .face').textContent}` : ''}`)
      .join('\n'));
  }
}

module.exports = { Program, text, until, freePort, accepts, startWebDav, sourceDir, buildDir, work };
