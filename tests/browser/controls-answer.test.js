// Controls and alerts as a person meets them in the browser: the feedback mail from the main screen's button, its
// recipient and subject typed and a send without a recipient refused; the battery slider dragged; the reset of
// all settings asked before it is done; the application icons after sorting by size; the keyboard gone and the tabs
// answering after the search bar's Cancel; the message composer's text in view and scrolling; the FTP form with
// Connect and Close on the screen.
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

  // Back to the main screen's neutral mode, and into the settings.
  await program.tap(program.captioned(text('BACKUP_TEXT')));
  await until('the settings button to answer again', async () =>
    (await program.described(program.captioned(text('SETTINGS_LBL')))).properties.enabled !== false, 10000);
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
  await program.shot('ftp-form');
});
