// The web display in a real browser: Debian's chromium, driven by playwright-core, against the sample program.
// Each test starts its own sample (a free port, a new token) and its own browser context (nothing stored yet).
//   DISPLAY_SAMPLE     the sample program
//   DISPLAY_ARTIFACTS  where the screenshot of the sample screen is kept
'use strict';

const { test, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launchBrowser, followOutput, until, contrastOf } = require('./harness');

const samplePath = process.env.DISPLAY_SAMPLE;
const artifacts = process.env.DISPLAY_ARTIFACTS || path.join(__dirname, 'artifacts');

let browser;
let sample;
let context;
let page;

// The sample program with its output lines, its address and its end.
function startSample(extra = []) {
  const child = spawn(samplePath, ['--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  return followOutput(child, 'the sample');
}

function eventLine(text) {
  return until(`the program to report "${text}"`, () => sample.lines.includes(`event: ${text}`));
}

// A view of a kind showing a text (the face of a view takes no pointer: the view itself is clicked).
function view(kind, text) {
  const all = page.locator(`#screen [data-kind="${kind}"]`);
  return text === undefined ? all : all.filter({ hasText: text });
}

async function expectStatus(text) {
  const labels = () => page.locator('#screen [data-kind="Label"]').allTextContents();
  await until(`the status label to read "${text}"`, async () => (await labels()).includes(text), 5000,
    async () => ` (the labels read ${JSON.stringify(await labels())}; the page says ` +
      `"${await page.locator('#message').textContent()}"; the program heard ${JSON.stringify(sample.lines.slice(1))})`);
}

// A raw request to the sample, with headers as given.
function rawRequest(port, requestPath, headers, method = 'GET', body) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: requestPath, method, headers, setHost: false },
      (response) => {
        let data = '';
        response.on('data', (chunk) => { data += chunk; });
        response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: data }));
      });
    request.on('error', reject);
    if (body) request.write(body);
    request.end();
  });
}

before(async () => {
  assert.ok(samplePath, 'DISPLAY_SAMPLE names the sample program');
  fs.mkdirSync(artifacts, { recursive: true });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
});

beforeEach(async () => {
  sample = startSample();
  const address = await sample.address;
  sample.port = address.port;
  sample.token = address.token;
  context = await browser.newContext({ viewport: { width: 800, height: 820 } });
  page = await context.newPage();
  page.on('pageerror', (error) => { sample.pageErrors = (sample.pageErrors || []).concat(error.message); });
  await page.goto(address.url);
  await page.locator('#connection.connected').waitFor();
  await view('Button', 'Tap me').waitFor();
});

afterEach(async () => {
  await context.close();
  if (!sample.exit) {
    sample.child.kill('SIGTERM');
    await sample.exited;
  }
  assert.deepEqual(sample.pageErrors || [], [], 'the page ran without script errors');
});

test('the token leaves the address bar for the tab, no cookie is set, and the sample screen shows', async () => {
  assert.equal(new URL(page.url()).search, '', 'the token left the address bar');
  assert.deepEqual(await context.cookies(), []);
  await expectStatus('Ready');
  assert.ok(await view('NavigationBar').locator('[data-kind="Label"]', { hasText: 'Display sample' }).isVisible());
  assert.ok(await view('TableViewCell', 'Package 3').isVisible());
  assert.equal(await page.locator('#screen').evaluate((el) => el.style.width), '320px');
  await page.waitForTimeout(200);
  await page.screenshot({ path: path.join(artifacts, 'display-sample.png') });
  // A reload keeps working: the token stays with the tab.
  await page.reload();
  await page.locator('#connection.connected').waitFor();
  await view('Button', 'Tap me').click();
  await expectStatus('tapped 1');
});

test('the status bar and the navigation title and buttons are readable, with tinted bars and without', async () => {
  const title = () => view('NavigationBar').locator('[data-kind="Label"]', { hasText: 'Display sample' });
  const check = async (what) => {
    await page.waitForTimeout(100);
    for (const [name, locator] of [['status bar time', page.locator('#status-time')],
      ['status bar battery', page.locator('#status-battery-text')], ['navigation title', title()],
      ['bar button', view('BarButtonItem', 'Beep')]]) {
      const seen = await contrastOf(page, locator);
      assert.ok(seen >= 3, `${what}: the ${name} stands out ${seen.toFixed(2)}:1 from its background`);
    }
  };
  await check('tinted bars');
  // The same screen without a bar tint: the program's white title and light status texts on light colours.
  const untinted = startSample(['--untinted-bars']);
  try {
    const address = await untinted.address;
    await page.goto(address.url);
    await page.locator('#connection.connected').waitFor();
    await title().waitFor();
    await check('untinted bars');
  } finally {
    untinted.child.kill('SIGTERM');
    await untinted.exited;
  }
});

test('the token reaches no other service of this machine', async () => {
  const seen = [];
  const other = http.createServer((request, response) => {
    seen.push({ url: request.url, headers: request.headers });
    response.setHeader('Content-Type', 'text/html');
    response.end('<p>another service</p>');
  });
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  try {
    const otherURL = `http://127.0.0.1:${other.address().port}`;
    // The page has used its credential, for input and for its stream.
    await view('Button', 'Tap me').click();
    await expectStatus('tapped 1');
    const visit = await context.newPage();
    await visit.goto(`${otherURL}/some/page`);
    await visit.evaluate(async () => { await fetch('/api', { credentials: 'include' }); });
    await visit.goto(`${otherURL}/images/x.png`);
    await visit.close();
    assert.ok(seen.length >= 3, "the other service saw the visits (and the browser's own asks, such as an icon)");
    for (const request of seen) {
      assert.ok(!JSON.stringify(request).includes(sample.token), `the token was sent to ${request.url}`);
      assert.equal(request.headers.cookie, undefined, `a cookie was sent to ${request.url}`);
      assert.equal(request.headers['x-tessaly-token'], undefined);
    }
  } finally {
    other.close();
  }
});

test('a tap on a button changes the label, and its sound is played in the page', async () => {
  await view('Button', 'Tap me').click();
  await expectStatus('tapped 1');
  await view('Button', 'Tap me').click();
  await expectStatus('tapped 2');
  await until('the sound to be shown', async () => (await page.locator('#sound').textContent()) === 'Sound 1104');
  await view('BarButtonItem', 'Beep').click();
  await expectStatus('vibrated');
  await until('the vibration to be shown', async () => (await page.locator('#sound').textContent()) === 'Vibration');
});

test("an alert's button answers the alert with its index, its tag and the text of its field", async () => {
  await view('Button', 'Ask').click();
  const alert = view('AlertView');
  await alert.waitFor();
  assert.ok(await alert.locator('[data-kind="Label"]', { hasText: 'Which one?' }).isVisible());
  // The alert's field has the keyboard.
  await until('the alert field to take the keys', () =>
    alert.locator('input').evaluate((input) => document.activeElement === input));
  await page.keyboard.type('blue');
  await until('the field to show the text', async () => (await alert.locator('input').inputValue()) === 'blue');
  await alert.locator('[data-kind="Button"]', { hasText: 'Yes' }).click();
  await expectStatus('alert 7 answered 1 with blue');
  await eventLine('alert 7 answered 1 with blue');
  await alert.waitFor({ state: 'detached' });
});

test('text typed in a field reaches the program, key by key, and Return ends it', async () => {
  const name = view('TextField').filter({ has: page.locator('input[placeholder="Name"]') });
  await name.click();
  await page.keyboard.type('Adah');
  await expectStatus('name Adah');
  await page.keyboard.press('Backspace');
  await expectStatus('name Ada');
  await page.keyboard.type(' Ł💾');
  await expectStatus('name Ada Ł💾');
  await page.keyboard.press('Backspace');
  await expectStatus('name Ada Ł');
  await page.keyboard.press('Enter');
  await eventLine('return Ada Ł');
  // Replacing the whole text: the selection is deleted in the program, then the new text typed.
  await name.locator('input').fill('Grace');
  await expectStatus('name Grace');

  const secret = view('TextField').filter({ has: page.locator('input[placeholder="Password"]') });
  await secret.click();
  await page.keyboard.type('pw1');
  await expectStatus('secret 3');
  const shown = await secret.locator('input').inputValue();
  assert.equal(shown.length, 3);
  assert.ok(!shown.includes('pw1'), 'a secure field is never sent to the page in the clear');
  assert.equal(await secret.locator('input').getAttribute('type'), 'password');
});

test('switches, segments, rows and scrolling reach the program', async () => {
  await view('Switch').click();
  await expectStatus('switch off');
  await view('SegmentedControl').locator('.segment', { hasText: 'FTP' }).click({ force: true });
  await expectStatus('segment FTP');
  await view('TableViewCell', 'Package 2').click();
  await expectStatus('row 2');
  assert.equal(await view('TableViewCell', 'Package 20').count(), 0, 'rows out of sight have no cells');
  await view('TableView').hover();
  await page.mouse.wheel(0, 700);
  await until('row 20 to come into sight', async () => (await view('TableViewCell', 'Package 20').count()) === 1);
  await view('TableViewCell', 'Package 20').click();
  await expectStatus('row 20');
});

test('a long press is recognised while the press is held', async () => {
  const box = await view('Label', 'Ready').boundingBox();
  await page.mouse.move(box.x + 20, box.y + box.height / 2);
  await page.mouse.down();
  await expectStatus('long press');
  await page.mouse.up();
});

test("the device's URL, notification and power actions reach the program", async () => {
  await page.fill('#url-field', 'tessaly://autobackup');
  await page.click('#open-url');
  await expectStatus('opened tessaly://autobackup');
  await page.fill('#notification-body', 'Backup due');
  await page.fill('#notification-info', '{"kind": "schedule"}');
  await page.click('#notify');
  await expectStatus('notification Backup due schedule');
  await page.uncheck('#plugged');
  await expectStatus('battery unplugged 1.00');
  await page.locator('#battery-level').fill('40');
  await expectStatus('battery unplugged 0.40');
  assert.equal(await page.locator('#status-battery-text').textContent(), '40%');
});

test('the Home button sends the program to the background, which ends it with status 0', async () => {
  await page.click('#home');
  const exit = await sample.exited;
  assert.deepEqual(exit, { code: 0, signal: null });
  assert.ok(sample.lines.includes('event: entered background'));
  await page.locator('#ended').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#connection').textContent(), 'The program is not running');
});

test('a request without the token, or from another origin or host name, is refused', async () => {
  const { port, token } = sample;
  const own = `127.0.0.1:${port}`;
  const noToken = await rawRequest(port, '/screen', { Host: own });
  assert.equal(noToken.status, 401);
  assert.ok(!noToken.body.includes('"windows"'));
  // The page's own files are no secret; what the program shows is.
  const pageFile = await rawRequest(port, '/', { Host: own });
  assert.equal(pageFile.status, 200);
  assert.ok(!pageFile.body.includes(token));
  assert.equal((await rawRequest(port, '/images/x.png', { Host: own })).status, 401);
  const input = JSON.stringify({ type: 'home' });
  // The token is taken from its header only: not as a cookie, not in the address.
  const asCookie = await rawRequest(port, '/input', { Host: own, 'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(input), Cookie: `tessaly_display_${port}=${token}` }, 'POST', input);
  assert.equal(asCookie.status, 401);
  assert.equal((await rawRequest(port, `/screen?token=${token}`, { Host: own })).status, 401);
  const otherSite = await rawRequest(port, '/input', { Host: own, Origin: 'http://evil.example',
    'X-Tessaly-Token': token, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(input) },
  'POST', input);
  assert.equal(otherSite.status, 403);
  const rebound = await rawRequest(port, '/screen', { Host: `evil.example:${port}`, 'X-Tessaly-Token': token });
  assert.equal(rebound.status, 403);
  assert.equal(sample.exit, null, 'the refused Home buttons did nothing');

  // With the token the same request is answered; the browser adds no credential of its own to a request.
  const allowed = await rawRequest(port, '/screen', { Host: own, 'X-Tessaly-Token': token });
  assert.equal(allowed.status, 200);
  assert.ok(JSON.parse(allowed.body).windows.length >= 1);
  const fromPage = await page.evaluate(async () => (await fetch('/screen')).status);
  assert.equal(fromPage, 401);
  // A page of another origin cannot read the display.
  const other = await context.newPage();
  await other.goto('about:blank');
  const crossOrigin = await other.evaluate(async (url) => {
    try {
      await fetch(url, { credentials: 'include' });
      return 'read';
    } catch (error) {
      return 'blocked';
    }
  }, `http://localhost:${port}/screen`);
  assert.equal(crossOrigin, 'blocked');
  assert.ok(!sample.stderr.includes(token), 'the token is kept out of the log');
});
