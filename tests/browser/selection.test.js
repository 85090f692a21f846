// The selection tabs in a browser, one whole path: from the main screen's Details in backup mode through every tab,
// a package ticked off and on again with the status line following, and back to the main screen.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');

const program = new Program('selection');
after(() => program.stop());

// "selected/all ..." of the tab's status line.
async function statusCounts() {
  const line = (await program.labels()).find((shown) => /^\d+\/\d+ /.test(shown));
  if (!line) return null;
  const [, selected, all] = /^(\d+)\/(\d+) /.exec(line);
  return { line, selected: Number(selected), all: Number(all) };
}

async function expectSelected(selected) {
  await until(`the status line to count ${selected} selected`, async () => (await statusCounts())?.selected === selected,
    10000, async () => ` (it reads ${JSON.stringify((await statusCounts())?.line)})`);
}

test('the tabs open from Details, and ticking a package changes the status line', async () => {
  await program.start({ settings: { AutoScanPkgEnabled: true, AutoScanAppStoreAppsEnabled: true,
    AutoScanStockAppsEnabled: true } });
  const { page } = program;
  const noPrevious = program.alert().filter({ hasText: text('NO_PREVIOUS_BACKUP') });
  await noPrevious.waitFor({ timeout: 30000 });
  await program.tap(program.alertButton(noPrevious, text('OK_BUTTON')));
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));

  // Every tab of the backup shows.
  const tabs = program.view('TabBarItem');
  await tabs.first().waitFor({ timeout: 10000 });
  const titles = await tabs.allTextContents();
  assert.ok(titles.length >= 2, `the tab bar offers the tabs of the scanned data: ${JSON.stringify(titles)}`);
  // The packages tab is the one listing the device's "tar" package.
  const cell = program.view('TableViewCell').filter({ has: page.locator('[data-kind="Label"]', { hasText: /^tar$/ }) });
  let packagesTab;
  for (const [index, title] of titles.entries()) {
    await program.tap(tabs.nth(index));
    await until(`the ${title} tab to show`, async () => (await program.view('NavigationBar', title).count()) > 0 &&
      (await program.view('TableViewCell').count()) > 0);
    await program.shot(`tab-${index}`);
    if (await cell.count()) packagesTab = index;
  }
  assert.notEqual(packagesTab, undefined, `a tab lists the packages: ${await program.describe()}`);

  // A package's state button takes it out of the selection and puts it back.
  await program.tap(tabs.nth(packagesTab));
  await cell.waitFor();
  const start = await statusCounts();
  assert.ok(start && start.selected > 0, `the packages are selected by default: ${start?.line}`);
  const state = cell.locator('[data-kind="Button"]:not([aria-label])');
  await program.tap(state);
  await expectSelected(start.selected - 1);
  assert.equal((await statusCounts()).all, start.all, 'the package stays in the list');
  await program.shot('package-unticked');
  await program.tap(state);
  await expectSelected(start.selected);

  // Back on the main screen.
  await program.tap(program.view('NavigationBar').locator('[data-kind="BarButtonItem"]').first());
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  await until('the tabs to leave', async () => (await tabs.count()) === 0);
  await program.shot('main-screen');
});
