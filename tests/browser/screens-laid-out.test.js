// Screens whose layout a person reads at a glance, through the display: the backup schedule's event editor keeps
// Cancel and Done clear of the screen's edges and the backup it saves is listed with its time, and the package
// manager's repositories line up, with or without an icon.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text } = require('./program');
const { answerAlert, keepProgramLog } = require('./screens');

const program = new Program('screens-laid-out');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

// The box of a view in the page, and of the phone's screen.
const box = (locator) => locator.boundingBox();

test('bar buttons and list rows keep their margins', async () => {
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan AppStore\u2122 applications']);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  const screen = await box(page.locator('#screen'));

  // The event editor, from the settings' backup schedule and its "+".
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  await program.reveal(program.view('TableViewCell').filter({ hasText: text('BACKUP_SCHEDULE_LABEL') }).first());
  await program.tap(program.view('TableViewCell').filter({ hasText: text('BACKUP_SCHEDULE_LABEL') }).first());
  const bar = () => page.locator('#screen [data-kind="NavigationBar"]').last().locator('[data-kind="BarButtonItem"]');
  await bar().first().waitFor({ timeout: 10000 });
  await program.shot('backup-schedule');
  await program.tap(bar().last());
  const cancel = bar().filter({ hasText: /^\s*Cancel\s*$/ });
  const done = bar().filter({ hasText: /^\s*Done\s*$/ });
  const cancelBox = await program.steady(cancel);
  const doneBox = await program.steady(done);
  await program.shot('event-editor');
  const scale = screen.width / 320;
  const cancelText = await cancel.locator('.face').evaluate((face) => {
    const range = document.createRange();
    range.selectNodeContents(face);
    const r = range.getBoundingClientRect();
    return { left: r.left, right: r.right };
  });
  const doneText = await done.locator('.face').evaluate((face) => {
    const range = document.createRange();
    range.selectNodeContents(face);
    const r = range.getBoundingClientRect();
    return { left: r.left, right: r.right };
  });
  assert.ok(cancelText.left - screen.x >= 8 * scale, `Cancel starts ${cancelText.left - screen.x} px from the edge`);
  assert.ok(screen.x + screen.width - doneText.right >= 8 * scale,
    `Done ends ${screen.x + screen.width - doneText.right} px from the edge`);
  assert.ok(cancelBox && doneBox);
  // A scheduled backup saved from the editor is listed on its day with the time it starts.
  await program.typeInto(page.locator('#screen [data-kind="TextField"] input[placeholder="Title"]').first(),
    'Nightly backup');
  await program.tap(done);
  await done.waitFor({ state: 'detached', timeout: 10000 });
  const scheduled = program.view('TableViewCell').filter({ hasText: 'Nightly backup' }).first();
  await scheduled.waitFor({ timeout: 10000 });
  assert.match(await scheduled.textContent(), /Nightly backup\s*\d\d:\d\d/, 'the row shows when the backup starts');
  await program.shot('scheduled-backup');
  await program.tapBack();
  await program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).waitFor({ timeout: 10000 });
  await program.tapBack();

  // The selection's tabs: each list's row titles in one size (a long one cut, not shrunk); the repositories' rows
  // in one column, with or without a picture of their own.
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));
  const tabs = program.view('TabBarItem');
  await tabs.first().waitFor({ timeout: 10000 });
  // The title sizes and left edges of a list's first rows.
  const rowTitles = async () => {
    const rows = program.view('TableViewCell');
    const sizes = new Set();
    const lefts = new Set();
    for (let i = 0; i < Math.min(await rows.count(), 12); i += 1) {
      const label = rows.nth(i).locator('[data-kind="Label"]').first();
      if (!(await label.count()) || !(await label.isVisible())) continue;
      sizes.add(Math.round((await program.described(label)).properties.displayedFontSize * 10) / 10);
      lefts.add(Math.round((await label.boundingBox()).x));
    }
    return { sizes: [...sizes], lefts: [...lefts] };
  };
  const titles = await tabs.allTextContents();
  for (const [index, title] of titles.entries()) {
    await program.tap(tabs.nth(index));
    await program.view('TableViewCell').first().waitFor({ timeout: 10000 });
    await program.shot(`tab-${index}`);
    const { sizes } = await rowTitles();
    assert.equal(sizes.length, 1, `the ${title} rows' titles come in one size: ${sizes}`);
  }
  await program.tap(tabs.filter({ hasText: 'Cydia' }));
  await program.tap(page.locator('#screen .segment', { hasText: text('CYDIA_USER_SOURCES') }), { force: true });
  await program.view('TableViewCell').filter({ hasText: 'halvenport' }).first().waitFor({ timeout: 10000 });
  await program.shot('repositories');
  const { lefts } = await rowTitles();
  assert.ok(Math.max(...lefts) - Math.min(...lefts) <= 2, `the repositories start in one column: ${lefts}`);
});
