// Coming back to the main screen, as a person does between a look at the details and a backup: a return from the
// details or the settings that changed nothing leaves the screen as it was (the share button answers at once, the
// load's warning is not given again); a package removed on the details screen reloads the lists without a second
// "no previous backup" and without a cancel question under the next tap; a storage changed in the settings loads
// that storage and warns for it.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Program, text, until } = require('./program');
const { keepProgramLog } = require('./screens');
const { connectAddressBook } = require('./phones');

const program = new Program('main-screen-returns');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

// Counts, in the page, every alert that came up showing one of the texts, however briefly it stayed.
function countAlerts(page, texts) {
  return page.evaluate((watched) => {
    window.alertsSeen = Object.fromEntries(watched.map((shown) => [shown, 0]));
    const counted = new Set();
    const note = () => document.querySelectorAll('#screen [data-kind="AlertView"]').forEach((alert) => {
      const id = alert.dataset.viewId;
      if (counted.has(id)) return;
      for (const shown of watched) {
        if (!alert.textContent.includes(shown)) continue;
        counted.add(id);
        window.alertsSeen[shown] += 1;
      }
    });
    new MutationObserver(note).observe(document.getElementById('screen'),
      { subtree: true, childList: true, characterData: true });
    note();
  }, texts);
}
const alertsSeen = (page) => page.evaluate(() => ({ ...window.alertsSeen }));

// How many data loads the program has finished, by its log.
function loadsEnded() {
  const log = program.hostPath('var/log/Tessaly.log');
  return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('Packages loaded/reloaded!').length - 1 : 0;
}

test('returns from the details and the settings', async () => {
  await program.start();
  const { page } = program;
  const noBackup = text('NO_PREVIOUS_BACKUP');
  const cancelQuestion = text('PROGRESS_CANCEL_TITLE');
  await countAlerts(page, [noBackup, cancelQuestion]);
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(noBackup, text('OK_BUTTON'));
  await program.expectLabel(text('ESTIMATED_SIZE'), 30000);

  const shareButton = program.view('NavigationBar').locator('[data-kind="BarButtonItem"]').last();
  // The sheet's own Cancel (the main screen's hidden cancel button bears the same title).
  const shareSheetCancel = page.locator('#screen [data-kind="Button"]:visible').filter({ hasText: /^\s*Cancel\s*$/ });
  const printChoice = program.button('Print');
  // The share button, tapped as soon as the screen is back, opens the share sheet, which is then closed again.
  const shareOpened = async (stage) => {
    await printChoice.waitFor({ timeout: 10000 }).catch(async (error) => {
      throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
    });
    await program.shot(stage);
    await program.tap(shareSheetCancel);
    await printChoice.waitFor({ state: 'detached', timeout: 10000 });
  };
  const shareAtOnce = async (stage) => {
    await program.tap(shareButton);
    await shareOpened(stage);
  };
  const openDetails = async () => {
    await program.tap(program.button(text('DETAILS_LBL')));
    await program.view('TabBarItem').first().waitFor({ timeout: 10000 });
  };
  const backFromDetails = async () => {
    await program.tapBack();
    await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  };

  // Details, and back: the share button answers at once.
  await program.enterMode(text('BACKUP_TEXT'));
  await openDetails();
  await backFromDetails();
  await shareAtOnce('share-after-details');

  // Settings, and back: nothing to reload.
  await program.tap(program.captioned(text('BACKUP_TEXT')));
  await program.button(text('QUICK_BACKUP')).waitFor({ timeout: 10000 });
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  const localRow = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') });
  await localRow.waitFor({ timeout: 10000 });
  await program.tapBack();
  await localRow.waitFor({ state: 'detached', timeout: 10000 });
  await program.enterMode(text('BACKUP_TEXT'));
  await shareAtOnce('share-after-settings');
  assert.deepEqual(await alertsSeen(page), { [noBackup]: 1, [cancelQuestion]: 0 }, 'no warning again, no question');

  // A package removed on the details screen: the lists are loaded anew on the way back.
  const shareBox = await program.steady(shareButton);
  await openDetails();
  const tabs = program.view('TabBarItem');
  const packageRow = program.view('TableViewCell').filter({ hasText: 'tar' }).first();
  for (let index = 0; !(await packageRow.count()); index += 1) {
    assert.ok(index < (await tabs.count()), `a tab lists the packages: ${await program.describe()}`);
    await program.tap(tabs.nth(index));
    await until('the tab to show its rows', async () => (await program.view('TableViewCell').count()) > 0, 10000);
  }
  const box = await program.steady(packageRow);
  await page.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
  await page.mouse.down();
  const removeNow = program.button(text('REMOVE_NOW_BUTTON'));
  await removeNow.waitFor({ timeout: 10000 });
  await page.mouse.up();
  await program.tap(removeNow);
  await until('the removal to end', async () => (await program.view('ProgressOverlay').count()) === 0, 30000);
  const loadsBefore = loadsEnded();
  await backFromDetails();
  // A tap on the share button as soon as the reload's overlay is seen lands on the overlay (unless the reload was
  // over before the page could see it), which asks no question of a reload nobody asked for.
  const overlay = program.view('ProgressOverlay');
  await Promise.race([overlay.waitFor({ timeout: 60000 }).catch(() => {}),
    until('the reload to end', () => loadsEnded() > loadsBefore, 60000).catch(() => {})]);
  if (await overlay.count()) {
    await page.mouse.click(shareBox.x + shareBox.width / 2, shareBox.y + shareBox.height / 2);
    await program.shot('tap-during-reload');
  }
  await until('the reload to end', async () => loadsEnded() > loadsBefore && (await overlay.count()) === 0, 60000);
  if (!(await printChoice.count())) await program.tap(shareButton, { force: true });
  await shareOpened('share-after-removal');
  assert.deepEqual(await alertsSeen(page), { [noBackup]: 1, [cancelQuestion]: 0 }, 'no warning again, no question');

  // Another storage chosen in the settings is loaded on the way back, and its own warning is given.
  await program.tap(program.captioned(text('BACKUP_TEXT')));
  await program.button(text('QUICK_BACKUP')).waitFor({ timeout: 10000 });
  await connectAddressBook(program);
  await program.answer(noBackup, text('OK_BUTTON'));
  assert.deepEqual(await alertsSeen(page), { [noBackup]: 2, [cancelQuestion]: 0 }, 'the new storage warns');
});
