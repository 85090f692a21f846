// Controls and alerts as a person meets them in the browser: the feedback mail from the main screen's button, its
// recipient and subject typed and a send without a recipient refused; the battery slider dragged; the reset of
// all settings asked before it is done; the application icons after sorting by size; the keyboard gone and the tabs
// answering after the search bar's Cancel; the message composer's text in view and scrolling; the usage map that has
// nothing to show saying so; the help page that cannot be loaded saying so; the FTP form with
// Connect and Close on the screen, its Save saying what is missing, and a host of 10,000 characters pasted into it,
// whose alert fits the screen and goes.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { answerAlert, chooseShareActivity, keepProgramLog } = require('./screens');

const program = new Program('controls-answer');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

// The box of the program's screen in the page, and whether a view's box lies wholly inside it.
async function screenBox() {
  return program.page.locator('#screen').boundingBox();
}
async function onScreen(locator) {
  const [box, screen] = [await program.steady(locator), await screenBox()];
  return box.y >= screen.y - 1 && box.y + box.height <= screen.y + screen.height + 1 &&
    box.x >= screen.x - 1 && box.x + box.width <= screen.x + screen.width + 1;
}

// Answers an alert that may come (the mail's outcome), with OK.
async function dismissAnyAlert() {
  await program.page.waitForTimeout(800);
  const alert = program.alert();
  if (await alert.count()) {
    await program.tap(program.alertButton(alert, text('OK_BUTTON')));
    await alert.waitFor({ state: 'detached' });
  }
}

test('controls answer and alerts fit the screen', async () => {
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan AppStore\u2122 applications']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // The feedback mail opens from the main screen's bar; Send without a recipient is refused, the typed recipient
  // and subject go into the mail.
  await program.tap(page.locator(`#screen [data-kind="BarButtonItem"][aria-label="${text('SUPPORT_BTN_LBL')}"]`));
  const send = program.button('Send');
  await send.waitFor({ timeout: 15000 });
  const to = page.locator('#screen [data-kind="TextField"] input').first();
  const subject = page.locator('#screen [data-kind="TextView"] textarea').first();
  // The program's icon goes with the mail, and the composer says it is attached.
  await program.view('Label', 'Attached: Tessaly').first().waitFor({ timeout: 10000 });
  await program.shot('feedback-mail');
  await program.typeInto(to, '');
  await program.tap(send);
  await answerAlert(program, text('MAIL_NO_RECIPIENT_MESSAGE'), text('OK_BUTTON'));
  await program.typeInto(to, 'friend@example.org');
  await program.typeInto(subject, 'Ideas for Tessaly');
  await program.shot('feedback-mail-filled');
  await program.tap(send);
  await send.waitFor({ state: 'detached', timeout: 10000 });
  const outbox = program.hostPath('var/mobile/Library/Mail/Outbox');
  await until('the mail to be in the outbox', () => fs.existsSync(outbox) && fs.readdirSync(outbox).length === 1);
  const mail = fs.readFileSync(path.join(outbox, fs.readdirSync(outbox)[0]), 'utf8');
  assert.match(mail, /^To: friend@example\.org\r$/m);
  assert.match(mail, /^Subject: Ideas for Tessaly\r$/m);
  await dismissAnyAlert();

  // The in-app settings: the battery slider follows a drag; the reset of all settings asks, and No keeps all.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.tap(program.view('TableViewCell').filter({ hasText: 'Tessaly' }).first());
  const slider = program.view('Slider').first();
  await program.reveal(slider);
  const before = (await program.described(slider)).properties.value;
  const box = await program.steady(slider);
  await page.mouse.move(box.x + 4, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 6 });
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 6 });
  await page.mouse.up();
  await until('the slider to follow the drag', async () => {
    const value = (await program.described(slider)).properties.value;
    return value !== before && value > 0.9;
  }, 5000, async () => ` (it holds ${(await program.described(slider)).properties.value})`);
  await program.expectLabel('100%');
  await program.shot('battery-dragged');

  const table = program.view('TableView').last();
  const over = await table.boundingBox();
  for (let i = 0; i < 8; i += 1) {
    await page.mouse.move(over.x + over.width / 2, over.y + over.height / 2);
    await page.mouse.wheel(0, 400);
    await page.waitForTimeout(150);
  }
  const resetAll = program.view('TableViewCell').filter({ hasText: 'Activate' }).last().locator('[data-kind="Switch"]');
  await program.reveal(resetAll);
  await program.tap(resetAll);
  const question = program.alert().filter({ hasText: text('RESET_ALL_SETTINGS_CONFIRM_MESSAGE') });
  await question.waitFor({ timeout: 10000 });
  await program.shot('reset-asks');
  await program.tap(program.alertButton(question, text('NO_BUTTON')));
  await question.waitFor({ state: 'detached' });
  await until('the switch to be off again', async () => (await program.described(resetAll)).properties.on === false);
  assert.ok(!program.run.exit, 'the program keeps running');
  await program.tapBack();

  await program.tapBack();
  await program.captioned(text('SETTINGS_LBL')).waitFor({ timeout: 10000 });

  // The applications keep their own icons when sorted by size.
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));
  const tabs = program.view('TabBarItem');
  await tabs.first().waitFor({ timeout: 10000 });
  await program.tap(tabs.first());
  const appsSegment = page.locator('#screen .segment', { hasText: text('APPSTORE_APPS') }).first();
  if (await appsSegment.count() && !(await appsSegment.getAttribute('class')).includes('selected')) {
    await program.tap(appsSegment, { force: true });
  }
  await program.view('SegmentedControl', text('SORT_BY_SIZE')).first().waitFor({ timeout: 10000 });
  const icons = async () => {
    const cells = program.view('TableViewCell');
    const found = new Map();
    for (let i = 0; i < await cells.count(); i += 1) {
      const cell = cells.nth(i);
      const name = (await cell.locator('[data-kind="Label"]').first().textContent()).trim();
      const image = cell.locator('[data-kind="ImageView"]').first();
      const shown = (await image.count()) ? (await program.described(image)).properties.currentImage : null;
      found.set(name, shown ? shown.name : null);
    }
    return found;
  };
  const byName = await icons();
  assert.ok(byName.size > 1, `the tab lists applications: ${await program.describe()}`);
  // The segment's control takes the touch at the segment's place.
  await program.tap(page.locator('#screen .segment', { hasText: text('SORT_BY_SIZE') }).first(), { force: true });
  await page.waitForTimeout(800);
  const bySize = await icons();
  await program.shot('apps-by-size');
  assert.deepEqual(new Map([...bySize].sort()), new Map([...byName].sort()), 'each application keeps its own icon');

  // The search bar's Cancel takes the keyboard away, and the tab bar answers again.
  const packagesTab = tabs.filter({ hasText: 'Cydia' }).first();
  await program.tap(packagesTab);
  const search = program.view('SearchBar').locator('input');
  await program.typeInto(search, 'tar');
  assert.ok(await page.locator('#keyboard').isVisible(), 'the keyboard shows while searching');
  await program.tap(program.view('SearchBar').locator('[data-kind="Button"]', { hasText: 'Cancel' }));
  await until('the keyboard to go', async () => !(await page.locator('#keyboard').isVisible()));
  await until('the search field to empty', async () => (await search.inputValue()) === '');
  await program.shot('search-cancelled');
  await program.tap(tabs.first());
  await program.view('SegmentedControl', text('SORT_BY_SIZE')).first().waitFor({ timeout: 10000 });
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });

  // The message composer shows the package list from its first line and scrolls it.
  await chooseShareActivity(program, 'Message');
  const body = program.view('TextView').first();
  await body.waitFor({ timeout: 15000 });
  assert.ok(await onScreen(body), 'the text sits on the screen');
  const cancelBox = await program.steady(program.button('Cancel'));
  assert.ok((await body.boundingBox()).y >= cancelBox.y + cancelBox.height - 1, 'the text starts under the buttons');
  const textBox = await body.boundingBox();
  await page.mouse.move(textBox.x + textBox.width / 2, textBox.y + textBox.height / 2);
  await page.mouse.wheel(0, 300);
  await until('the text to scroll', async () => (await program.described(body)).properties.contentOffset.y > 0);
  await program.shot('message-scrolled');
  await program.tap(program.button('Cancel'));
  await body.waitFor({ state: 'detached', timeout: 10000 });

  // The usage map, from the share sheet: with no operations to show it says so in words, over the map.
  await chooseShareActivity(program, 'App Usage');
  const nothing = program.view('Label', text('USAGE_MAP_NOTHING_TO_SHOW'));
  await until('the map to say it has nothing to show', async () => (await nothing.count()) > 0 &&
    nothing.first().isVisible(), 60000, async () => `; the screen shows:\n${await program.describe()}`);
  await program.steady(nothing.first());
  await program.shot('usage-map-empty');
  await program.tap(program.button('Close'));
  await nothing.first().waitFor({ state: 'detached', timeout: 10000 });

  // Back to the main screen's neutral mode, and into the settings.
  await program.tap(program.captioned(text('BACKUP_TEXT')));
  await until('the settings button to answer again', async () =>
    (await program.described(program.captioned(text('SETTINGS_LBL')))).properties.enabled !== false, 10000);
  // The help page, which the phone cannot load here, says so and what to do, and Close leads back.
  await program.tap(program.button(text('HELP_BTN_LBL')));
  await program.expectLabel(text('PAGE_NOT_LOADED_MESSAGE').split('%@')[0].trim(), 60000);
  await program.steady(program.button(text('CLOSE_BUTTON')));
  await program.shot('help-not-loaded');
  assert.equal(await program.view('Label', text('HELP_BTN_LBL'), { exact: true }).count(), 1, 'the page says what it is');
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await program.view('WebView').waitFor({ state: 'detached', timeout: 30000 });
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.view('TableViewCell').filter({ hasText: 'FTP' }).first().waitFor({ timeout: 10000 });

  // The FTP screen: the add-server form leaves Connect and Close on the screen.
  await program.tap(program.view('TableViewCell').filter({ hasText: 'FTP' }).first());
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  await field('HOST_OR_IP_LABEL').waitFor({ timeout: 10000 });
  await program.tap(program.button(text('ADD_SERVER_BUTTON')), { force: true });
  await until('the form to come in', () => program.opaque(field('HOST_OR_IP_LABEL')), 10000);
  await page.waitForTimeout(1200);
  for (const key of ['CONNECT_BUTTON', 'CLOSE_BUTTON']) {
    assert.ok(await onScreen(program.button(text(key))), `${key} stays on the screen beside the form`);
  }
  // The switches' names, as drawn, keep clear of every switch on their line.
  const switches = await Promise.all((await program.view('Switch').all()).map((one) => one.boundingBox()));
  assert.equal(switches.length, 2, 'the form has its passive and TLS switches');
  for (const key of ['FTP_PASSIVE_LABEL', 'FTP_TLS_LABEL']) {
    const drawn = await program.view('Label', text(key), { exact: true }).first().evaluate((label) => {
      const range = document.createRange();
      range.selectNodeContents(label);
      const { left, right, top, bottom } = range.getBoundingClientRect();
      return { left, right, top, bottom };
    });
    for (const one of switches) {
      const sameLine = one.y < drawn.bottom && one.y + one.height > drawn.top;
      const clear = one.x >= drawn.right + 8 || one.x + one.width <= drawn.left - 4;
      assert.ok(!sameLine || clear, `"${text(key)}" keeps clear of the switch at x ${one.x}: it is drawn ` +
        `from ${drawn.left} to ${drawn.right}`);
    }
  }
  await program.shot('ftp-form');
});

// The alert's title and message are in sight in it: wholly, or the rest comes into sight as they scroll.
async function expectTextsReadable(alert) {
  const texts = alert.locator('[data-kind="ScrollView"]').first();
  const area = await program.steady(texts);
  const message = alert.locator('[data-kind="Label"]').last();
  const box = await message.boundingBox();
  if (box.y + box.height <= area.y + area.height + 1) return;
  await program.page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
  await program.page.mouse.wheel(0, box.y + box.height - (area.y + area.height));
  await until('the message to scroll', async () => (await program.described(texts)).properties.contentOffset.y > 0);
}

test('a host of 10,000 characters gives an alert that fits the screen and goes', async () => {
  // Still on the FTP form from the test before: the host is pasted, as a person pastes a long text.
  const { page } = program;
  const field = (key) => page.locator(`#screen [data-kind="TextField"] input[placeholder="${text(key)}"]`);
  const longHost = `backup.${'h'.repeat(10000 - 'backup.'.length)}`;
  await program.pasteInto(field('HOST_OR_IP_LABEL'), longHost);
  await program.typeInto(field('PORT_LABEL'), '21');
  // Save says what is missing rather than doing nothing.
  await program.tap(program.button(text('SAVE_BUTTON')));
  await answerAlert(program, text('FTP_INVALID_LOGIN'), text('OK_BUTTON'));
  await program.typeInto(field('LOGIN_LABEL'), 'tester');
  await program.typeInto(field('PASSWORD_LABEL'), 'ftp pw');
  await program.tap(program.button(text('SAVE_BUTTON')));
  // The saved server's row names it by a start a person can read.
  const row = program.view('TableViewCell').filter({ hasText: 'tester@backup.hhhh' });
  await row.waitFor({ timeout: 10000 });
  await page.waitForTimeout(1200);
  await program.shot('long-host-saved');
  const title = (await program.described(row.locator('[data-kind="Label"]').first())).properties;
  assert.ok(title.displayedFontSize >= 9, `the row's text is drawn at ${title.displayedFontSize} points`);

  // Connect: one alert, within seconds, that fits the 667-point screen and says in a few lines what is wrong.
  const started = Date.now();
  await program.tap(program.button(text('CONNECT_BUTTON')), { force: true });
  const alert = program.alert();
  await alert.waitFor({ timeout: 60000 }).catch(async (error) => {
    await program.shot('no-long-host-alert');
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  const seconds = (Date.now() - started) / 1000;
  assert.ok(seconds < 30, `the alert came after ${seconds.toFixed(1)} s`);
  const [box, screen] = [await program.steady(alert), await screenBox()];
  await program.shot('long-host-alert');
  assert.ok(box.y >= screen.y && box.y + box.height <= screen.y + screen.height, 'the alert fits the screen');
  const said = await program.alertText(alert);
  const unreachable = text('FTP_ERROR_UNREACHABLE').split('%@');
  assert.ok(said.includes(unreachable[0].trim()) && said.includes(unreachable[1].trim()), `it says why: ${said}`);
  assert.ok(said.length < 300, `the host is named by its start: ${said.length} characters`);
  await expectTextsReadable(alert);
  await program.tap(program.alertButton(alert, text('OK_BUTTON')));
  await alert.waitFor({ state: 'detached' });

  // The screen answers again: its button brings the form in.
  await program.tap(program.button(text('ADD_SERVER_BUTTON')), { force: true });
  await until('the form to come in', () => program.opaque(field('HOST_OR_IP_LABEL')), 10000);
  await page.waitForTimeout(1200);
  await program.shot('long-host-form-again');
});
