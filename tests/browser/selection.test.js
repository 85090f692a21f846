// The selection tabs in a browser, one whole path as a new user takes it: the scans switched on in the in-app
// settings, then from the main screen's Details in backup mode through every tab, a package ticked off and on
// again with the status line following, a package found with the search bar, the package's details from its info
// button and its dependencies, the applications' sort bar marking the order shown, and back to the main screen. Then a backup, and in restore mode the folders tab: "All" chooses every folder its status
// line counts, "None" none, and an item ticked in a folder's list counts that folder.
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

test('the tabs open from Details, a package is ticked, and its details open from its info button', async () => {
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps', 'Scan AppStore\u2122 applications',
    'Scan other options']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));

  // Every tab of the backup shows.
  const tabs = program.view('TabBarItem');
  await tabs.first().waitFor({ timeout: 10000 });
  const titles = await tabs.allTextContents();
  assert.ok(titles.length >= 3, `the tab bar offers the tabs of the scanned data: ${JSON.stringify(titles)}`);
  // The packages tab is the one listing the device's "tar" package.
  const label = (shown) => page.locator('[data-kind="Label"]', { hasText: new RegExp(`^${shown}$`) });
  const cell = program.view('TableViewCell').filter({ has: label('tar') });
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

  // The search bar says what it is for, finds the packages by name as it is typed, and Cancel shows them all again.
  const search = program.view('SearchBar').locator('input');
  assert.equal(await search.count(), 1, 'the search bar has one field to type into');
  assert.equal(await search.getAttribute('placeholder'), text('SEARCH_PLACEHOLDER'));
  await program.typeInto(search, 'weather');
  const rowTexts = () => program.view('TableViewCell').allTextContents();
  await until('only the packages named so to be listed', async () => {
    const rows = await rowTexts();
    return rows.length > 0 && rows.every((row) => /weather/i.test(row));
  }, 10000, async () => ` (the rows read ${JSON.stringify(await rowTexts())})`);
  await program.shot('package-search');
  await program.tap(program.view('SearchBar').locator('[data-kind="Button"]', { hasText: 'Cancel' }));
  await cell.waitFor({ timeout: 10000 });
  // The repositories and back: the packages come back with their search bar, empty.
  const segment = (shown) => page.locator('#screen .segment', { hasText: shown }).first();
  await program.tap(segment(text('SOURCES')), { force: true });
  await cell.waitFor({ state: 'detached', timeout: 10000 });
  await program.shot('repositories-segment');
  // A repository has no size: the line counts them and names none.
  await until('the repositories to be counted', async () => (await statusCounts()) !== null);
  const repositories = await statusCounts();
  assert.ok(!repositories.line.includes('['), `the repositories' line names no size: ${repositories.line}`);
  await program.tap(segment('Packages'), { force: true });
  await cell.waitFor({ timeout: 10000 });
  await until('the search bar to come back', async () => (await search.count()) === 1 && search.isVisible());
  assert.equal(await search.inputValue(), '', 'the search bar comes back empty');
  await program.shot('packages-segment-again');

  // A package's info button shows its details, and from there what it depends on, in a list that starts below
  // the navigation bar.
  const tweak = program.view('TableViewCell').filter({ has: label('Weather Glance') });
  const info = tweak.locator('[data-kind="Button"][aria-label="info"]');
  assert.ok(await info.locator('.face').textContent(), 'the info button shows its mark');
  await program.tap(info);
  await program.view('NavigationBar', text('PACKAGE_DETAIL_TITLE')).waitFor({ timeout: 10000 });
  const values = () => page.locator('#screen input').evaluateAll((inputs) => inputs.map((i) => i.value));
  await until('the details to show the package', async () => (await values()).includes('com.halvenport.weatherglance'),
    5000, async () => ` (they read ${JSON.stringify(await values())})`);
  await program.shot('package-detail');
  await program.tap(program.button(text('DEPENDENCIES_BUTTON')));
  await program.view('NavigationBar', text('DEPENDENCIES')).waitFor({ timeout: 10000 });
  const firstRow = program.view('TableViewCell').first();
  const rowBox = await program.steady(firstRow);
  const barBox = await program.view('NavigationBar', text('DEPENDENCIES')).boundingBox();
  assert.ok(rowBox.y >= barBox.y + barBox.height - 1, 'the first dependency is not under the navigation bar');
  assert.match(await firstRow.textContent(), /hookcore/);
  await program.shot('package-dependencies');
  await program.tapBack();
  await program.view('NavigationBar', text('PACKAGE_DETAIL_TITLE')).waitFor({ timeout: 10000 });
  await program.tapBack();
  await tweak.waitFor({ timeout: 10000 });

  // The applications of the App Store tab: the sort bar marks the order shown, by name first, and a tap on size
  // moves the mark there.
  // The tab that holds it shows it once its screen is drawn, which may take a while on a loaded machine.
  for (const [index] of titles.entries()) {
    await program.tap(tabs.nth(index));
    const shown = await segment(text('APPSTORE_APPS')).first().waitFor({ timeout: 5000 }).then(() => true, () => false);
    if (shown) break;
  }
  await program.tap(segment(text('APPSTORE_APPS')), { force: true });
  await segment(`${text('SORT_BY_NAME')} \u25B2`).waitFor({ timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}; the screen shows:\n${await program.describe()}`);
  });
  await program.shot('applications-by-name');
  await program.tap(segment(text('SORT_BY_SIZE')), { force: true });
  await segment(`${text('SORT_BY_SIZE')} \u25B2`).waitFor({ timeout: 10000 });
  await program.shot('applications-by-size');
  await program.tap(tabs.nth(packagesTab));

  // Back on the main screen.
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  await until('the tabs to leave', async () => (await tabs.count()) === 0);
  await program.shot('main-screen');
});

// The options of the tab on show (the navigation bar's last button), then the sheet's entry of `key`.
async function chooseOption(key) {
  await program.tap(program.view('NavigationBar').locator('[data-kind="BarButtonItem"]').last());
  const entry = program.view('ActionSheet').last().locator('[data-kind="Button"]', { hasText: text(key) });
  await program.tap(entry.first());
  await entry.first().waitFor({ state: 'detached', timeout: 10000 });
}

test('in restore mode the folders tab counts what the restore puts back', async () => {
  const { page } = program;
  // Still in backup mode from the first test.
  await program.tap(program.button(text('BACKUP_TEXT')));
  await program.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  for (const [message, button] of [['BACKUP_TITLE_MESSAGE', 'OK_BUTTON'], ['BACKUP_DESCRIPTION_MESSAGE', 'YES_BUTTON']]) {
    const alert = program.alert().filter({ hasText: text(message) });
    await alert.waitFor({ timeout: 30000 });
    await program.tap(program.alertButton(alert, text(button)));
    await alert.waitFor({ state: 'detached' });
  }
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await done.waitFor({ timeout: 300000 });
  // The application without data folders is named as left out, not dropped from the backup without a word.
  await program.steady(done);
  await program.shot('backup-done');
  const said = await program.alertText(done);
  assert.ok(said.includes(text('BACKUP_LEFT_OUT_NO_DATA').replace('%@', 'Quick Sketch')), `it names it: ${said}`);
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });

  await program.enterMode(text('RESTORE_TEXT'));
  await program.tap(program.button(text('DETAILS_LBL')));
  const othersTab = program.view('TabBarItem', text('OTHER_LABEL'), { exact: true });
  await program.tap(othersTab);
  await program.view('NavigationBar', text('OTHER_LABEL')).last().waitFor({ timeout: 10000 });
  await until('the folders to be listed', async () => (await statusCounts())?.all > 0, 10000);
  await program.shot('restore-folders');
  const { all } = await statusCounts();

  await chooseOption('ALL_BUTTON');
  await expectSelected(all);
  await program.shot('restore-folders-all');
  await chooseOption('NONE_BUTTON');
  await expectSelected(0);

  // A folder whose items are chosen one by one: one item ticked in its list counts the folder.
  const withItems = program.view('TableViewCell').filter({ has: page.locator('[data-kind="Label"]', { hasText: /^0\/\d+ / }) });
  assert.ok(await withItems.count() > 0, `a folder lists its items: ${await program.describe()}`);
  const folderName = (await withItems.first().locator('[data-kind="Label"]').allTextContents())[0];
  await program.tap(withItems.first());
  await program.view('NavigationBar', folderName).last().waitFor({ timeout: 10000 });
  await program.tap(program.view('TableViewCell').first());
  await program.shot('restore-folder-item');
  await program.tapBack();
  await program.view('NavigationBar', text('OTHER_LABEL')).last().waitFor({ timeout: 10000 });
  await expectSelected(1);
  await program.shot('restore-folders-one-item');

  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
});
