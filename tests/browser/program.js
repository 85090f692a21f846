// The real program in a browser: each test lays out a fresh device of its own, writes the settings the program
// starts with (the display on a free port, nothing sent to the maker's servers), starts the program in the device
// and opens its "Display:" address in a browser context of its own.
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
// A loopback port nothing listens on: the statistics and update hosts point there, so nothing leaves the machine.
const refusingHost = '127.0.0.1:9';

const baseSettings = {
  DisplayPort: 0, // replaced by a free port
  SendUsageStatistics: false,
  StatisticsServer: refusingHost,
  UpdateServer: refusingHost,
};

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

  // Lays out the device, writes the settings (baseSettings, then `settings`), runs `prepare(program)` for more
  // content, starts the program and opens its display.
  async start({ settings = {}, prepare } = {}) {
    if (fs.existsSync(this.device)) {
      assert.ok(fs.existsSync(path.join(this.device, '.tessaly-device')), `${this.device} is not a device`);
      fs.rmSync(this.device, { recursive: true, force: true });
    }
    fs.mkdirSync(this.artifacts, { recursive: true });
    execFileSync(deviceTool, ['create', this.device], { env: deviceEnv(), stdio: ['ignore', 'ignore', 'inherit'] });
    const all = { ...baseSettings, ...settings, DisplayPort: await freePort() };
    const script = ['set -e', ...Object.entries(all).map(([key, value]) =>
      ['/usr/local/bin/tessaly-defaults', 'write', settingsDomain, ...defaultsArguments(key, value)]
        .map(shellQuote).join(' '))].join('\n');
    this.inDevice(['/bin/sh', '-c', script]);
    if (prepare) await prepare(this);

    const child = spawn(deviceTool, ['run', this.device, '--', programPath],
      { env: deviceEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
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

  // A screenshot of the stage reached, kept as an artifact ("<test>-<n>-<stage>.png").
  async shot(stage) {
    this.stage += 1;
    await this.page.waitForTimeout(150);
    await this.page.screenshot({ path: path.join(this.artifacts, `${this.name}-${this.stage}-${stage}.png`) });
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

module.exports = { Program, text, until, freePort, sourceDir, buildDir, work };
