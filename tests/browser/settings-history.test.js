// Settings, storage and history in a browser, one whole path: a backup made from the main screen, the settings'
// storage rows (the local folder kept, its erase declined), then the storage's backup history, where the session is
// deleted from the local folder.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Program, text, until } = require('./program');

const program = new Program('settings-history');
after(() => program.stop());

test('settings, then the storage, then the history, where a session is deleted', async () => {
  await program.start({ settings: { AutoScanPkgEnabled: true, ConfirmBackup: false, BackupTitleEnabled: false,
    BackupDescriptionEnabled: false } });
  const { page } = program;
  const storage = program.hostPath('var/mobile/Library/Preferences/Tessaly');
  const sessions = () => fs.readdirSync(storage, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^\d{4}-\d\d-\d\d_/.test(entry.name)).map((entry) => entry.name);
  const answer = async (message, button) => {
    const alert = program.alert().filter({ hasText: message });
    await alert.waitFor({ timeout: 60000 });
    await program.tap(program.alertButton(alert, button));
    await alert.waitFor({ state: 'detached' });
  };

  // A session to delete, made the way a person makes one.
  await answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.tap(program.button(text('QUICK_BACKUP')));
  await answer(text('BACKUP_DONE_TITLE'), text('OK_BUTTON'));
  assert.equal(sessions().length, 1);

  // Settings: the storage rows, the local folder ticked; tapping it offers to erase it, which is declined.
  await program.tap(program.captioned(text('SETTINGS_LBL')));
  const local = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') });
  await local.waitFor({ timeout: 10000 });
  await program.shot('settings');
  await program.tap(local);
  await answer(text('LOCAL_STORAGE_ERASE_MESSAGE'), text('NO_BUTTON'));
  assert.equal(sessions().length, 1, 'declining the erase keeps the session');
  await program.tap(program.view('NavigationBar').locator('[data-kind="BarButtonItem"]').first());
  await local.waitFor({ state: 'detached', timeout: 10000 });

  // The storage's history, from the storage button in restore mode.
  await program.enterMode(text('RESTORE_TEXT'));
  // The storage button is the first captioned button of the screen; its caption is the storage's name.
  await program.tap(page.locator('#screen [data-kind="Button"][aria-label]').first());
  await program.tap(program.view('Button', text('BACKUP_HISTORY'), { exact: true }).last());
  await program.view('PickerView').waitFor({ timeout: 15000 });
  await program.shot('history');

  // The session's title opens the picker of sessions with its Delete button.
  await program.tap(page.locator('#screen [data-kind="Label"][data-actions~="tap"]').first());
  await program.shot('session-picker');
  await program.tap(program.button(text('DELETE_BUTTON')));
  const confirm = program.alert();
  await confirm.waitFor({ timeout: 10000 });
  await program.shot('delete-confirmation');
  await program.tap(program.alertButton(confirm, text('YES_BUTTON')));
  await until('the session to leave the local folder', () => sessions().length === 0, 20000,
    async () => `; the screen shows:\n${await program.describe()}`);
  await program.shot('deleted');
});
