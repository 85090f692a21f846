// Settings, storage and history in a browser, one whole path as a person takes it: the package scan switched on,
// two backups made from the main screen with their titles typed in, the settings' storage rows (the local folder
// kept, its erase declined), then the storage's backup history, where the older session is chosen by dragging the
// wheel (the row on its line drawn as the chosen one) and restored, and then the session the wheel shows is deleted
// from the local folder, and the session left is uploaded again.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { contrastOf } = require('../platform/display/browser/harness');

const program = new Program('settings-history');
after(() => program.stop());

test('two backups, the settings, then the history: the older one restored, the one shown deleted', async () => {
  await program.start();
  const { page } = program;
  const storage = program.hostPath('var/mobile/Library/Preferences/Tessaly');
  const sessions = () => fs.readdirSync(storage, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^\d{4}-\d\d-\d\d_/.test(entry.name)).map((entry) => entry.name).sort();

  // Answers the alerts of an operation until the one that says it is done (closed with `close`): a title is typed
  // where one is asked for, a description left empty, and every question answered Yes (for the restore's system
  // version question: every selected package), else OK.
  const runUntil = async (done, title, close = text('OK_BUTTON')) => {
    const buttonOf = async (alert) => {
      for (const key of ['YES_BUTTON', 'OK_BUTTON']) {
        const button = program.alertButton(alert, text(key));
        if (await button.count()) return button;
      }
      return alert.locator('[data-kind="Button"]').last();
    };
    for (;;) {
      const alert = program.alert();
      await alert.waitFor({ timeout: 90000 });
      const shown = await program.alertText(alert);
      if (shown.includes(done)) {
        await program.shot('done');
        await program.tap(program.alertButton(alert, close));
        await alert.waitFor({ state: 'detached' });
        return;
      }
      const field = alert.locator('[data-kind="TextField"] input');
      if (shown.includes(text('BACKUP_TITLE_MESSAGE')) && (await field.count())) await program.typeInto(field, title);
      await program.tap(await buttonOf(alert));
      await until('the alert to go', async () => (await program.alert().count()) === 0 ||
        (await program.alertText()) !== shown, 10000);
    }
  };

  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  for (const title of ['Morning', 'Evening']) {
    await program.tap(program.button(text('QUICK_BACKUP')));
    await runUntil(text('BACKUP_DONE_TITLE'), title);
    await program.expectLabel(title, 20000);
  }
  assert.equal(sessions().length, 2);
  const [older, newer] = sessions();
  await program.shot('two-backups');

  // Settings: the storage rows, the local folder ticked; tapping it offers to erase it, which is declined.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  const local = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') });
  await local.waitFor({ timeout: 10000 });
  await program.shot('settings');
  await program.tap(local);
  await program.answer(text('LOCAL_STORAGE_ERASE_MESSAGE'), text('NO_BUTTON'));
  assert.equal(sessions().length, 2, 'declining the erase keeps the sessions');
  await program.tapBack();
  await local.waitFor({ state: 'detached', timeout: 10000 });

  // The storage's history, from the storage button in restore mode: the newest session is shown.
  const openHistory = async () => {
    // The storage button is the first captioned button of the screen; its caption is the storage's name.
    await program.tap(page.locator('#screen [data-kind="Button"][aria-label]').first());
    await program.tap(program.view('Button', text('BACKUP_HISTORY'), { exact: true }).last());
    await program.view('PickerView').waitFor({ timeout: 15000 });
  };
  await program.enterMode(text('RESTORE_TEXT'));
  await openHistory();
  const title = page.locator('#screen [data-kind="Label"][data-actions~="tap"]').first();
  await until('the history to show the newest session', async () => (await title.textContent()) === 'Evening');
  await program.shot('history');

  // The title opens the wheel of sessions; dragging it to the older session shows that one.
  await program.tap(title);
  const picker = program.view('PickerView');
  await program.steady(picker);
  await program.shot('session-picker');
  // The row on the wheel's line reads as the chosen one: it stands out from the panel, and more than any other row.
  await until('the wheel to be drawn whole', () => program.opaque(picker));
  const wheel = (await program.described(picker)).properties.components[0];
  const pickerBox = await picker.boundingBox();
  const seen = [];
  for (const { row, view } of wheel.rowsInSight) {
    const rowView = page.locator(`#screen [data-view-id="${view}"]`);
    const box = await rowView.boundingBox();
    if (!box || box.y < pickerBox.y || box.y + box.height > pickerBox.y + pickerBox.height + 1) continue;
    seen.push({ chosen: row === wheel.selectedRow, text: (await rowView.textContent()).trim(),
      contrast: await contrastOf(page, rowView) });
  }
  const chosen = seen.find((row) => row.chosen);
  const others = seen.filter((row) => !row.chosen);
  assert.ok(chosen && others.length, `the wheel shows the chosen row and another: ${JSON.stringify(seen)}`);
  assert.ok(chosen.contrast >= 4.5 && others.every((row) => row.contrast < chosen.contrast),
    `the chosen row stands out most: ${JSON.stringify(seen)}`);
  await program.pickRow(picker, 'Morning');
  await until('the history to show the chosen session', async () => (await title.textContent()) === 'Morning');
  await program.shot('older-session-chosen');
  await program.tap(program.button(text('SELECT_BUTTON')));
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await program.view('PickerView').waitFor({ state: 'detached', timeout: 10000 });

  // The main screen restores the chosen session.
  await program.expectLabel('Morning', 20000);
  await program.shot('older-session-to-restore');
  await program.tap(program.button(text('RESTORE_TEXT')));
  await runUntil(text('RESTORE_DONE_TITLE'), '', text('DISMISS_BUTTON'));
  await program.shot('restored');

  // Opened again, the wheel shows the session restored; Delete removes that one, and only that one.
  await program.enterMode(text('RESTORE_TEXT'));
  await openHistory();
  await until('the history to show the restored session', async () => (await title.textContent()) === 'Morning');
  await program.tap(title);
  await program.steady(picker);
  await program.tap(program.button(text('DELETE_BUTTON')));
  const confirm = program.alert();
  await confirm.waitFor({ timeout: 10000 });
  await program.shot('delete-confirmation');
  await program.tap(program.alertButton(confirm, text('YES_BUTTON')));
  await until('the shown session to leave the local folder', () => sessions().length === 1, 20000,
    async () => `; the screen shows:\n${await program.describe()}`);
  assert.deepEqual(sessions(), [newer], `the deleted one is the older, shown session (${older})`);
  await until('the history to show the session left', async () => (await title.textContent()) === 'Evening');
  await program.shot('deleted');

  // Upload stores the shown session's history on the storage again, and says how that ended.
  const historyFile = path.join(storage, `${newer}.tessarc`);
  const before = fs.statSync(historyFile).mtimeMs;
  await program.tap(program.button(text('SELECT_BUTTON')));
  await program.tap(program.button(text('UPLOAD_BUTTON')));
  const outcome = program.alert().filter({ hasText: text('UPLOAD_DONE_TITLE') });
  await outcome.waitFor({ timeout: 30000 }).catch(async (error) => {
    throw new Error(`${error.message}; the screen shows:\n${await program.describe()}`);
  });
  assert.ok((await outcome.textContent()).includes('not its data'), await outcome.textContent());
  await program.shot('uploaded');
  assert.ok(fs.statSync(historyFile).mtimeMs > before, 'the history file was written again');
  await program.tap(program.alertButton(outcome, text('OK_BUTTON')));
  await outcome.waitFor({ state: 'detached' });
});
