// The main screen in a browser, one whole path: the inventory loads in a fresh device, an encrypted backup to the
// local folder runs with its progress text moving and ends with its alert, and the backup is restored with its
// password.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');

const program = new Program('main-screen');
after(() => program.stop());

// Every text the labels of the screen showed from now on (the progress text changes faster than a poll sees).
function recordLabelTexts(page) {
  return page.evaluate(() => {
    window.seenLabelTexts = new Set();
    const note = () => document.querySelectorAll('#screen [data-kind="Label"]')
      .forEach((label) => window.seenLabelTexts.add(label.textContent));
    new MutationObserver(note).observe(document.getElementById('screen'),
      { subtree: true, childList: true, characterData: true });
  });
}

test('a backup to the local folder and its restore with the password', async () => {
  const password = 'browser pw';
  const title = 'From the browser';
  // The photo and video albums give the backup several steps, each with its own progress text; a large file in the
  // Notes and in the Safari data keeps two of those texts on the screen long enough for the page to see them
  // however fast the machine packs the rest.
  const prepare = (started) => {
    for (const folder of ['var/mobile/Library/Notes', 'var/mobile/Library/Safari']) {
      fs.mkdirSync(started.hostPath(folder), { recursive: true });
      fs.writeFileSync(path.join(started.hostPath(folder), 'large.bin'), crypto.randomBytes(24 << 20));
    }
  };
  await program.start({ prepare, settings: { AutoScanPkgEnabled: true, EncryptBackupEnabled: true,
    AutoScanStockAppsEnabled: true, AutoScanPhotosEnabled: true, AutoScanVideosEnabled: true } });
  const { page } = program;
  const storage = program.hostPath('var/mobile/Library/Preferences/Tessaly');

  // The inventory: the data load ends with the note that this storage holds no backup yet.
  await program.expectLabel(text('NEVER_BACKUP_LABEL'), 30000);
  await program.expectLabel(text('ESTIMATED_SIZE'), 30000);
  await program.shot('inventory');
  await answerDialog(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // Backup mode, then the dialogs in their order: confirmation, title, description, password twice.
  await program.enterMode(text('BACKUP_TEXT'));
  await program.button(text('DETAILS_LBL')).waitFor();
  await program.shot('backup-mode');
  await recordLabelTexts(page);
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerDialog(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerDialog(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), title);
  await answerDialog(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'Made by the browser test');
  await answerDialog(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), password);
  await answerDialog(text('ENCRYPTION_KEY_CONFIRM_MESSAGE'), text('OK_BUTTON'), password);

  await program.view('ProgressView').waitFor({ timeout: 10000 });
  await program.shot('backup-progress');
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await done.waitFor({ timeout: 60000 });
  await program.shot('backup-done');
  const before = new Set(['', text('NEVER_BACKUP_LABEL')]);
  const progressTexts = (await page.evaluate(() => [...window.seenLabelTexts]))
    .filter((shown) => /\.\.\.$/.test(shown) && !before.has(shown));
  assert.ok(progressTexts.length >= 2, `the progress text changed during the backup: ${JSON.stringify(progressTexts)}`);
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });
  // The session is in the local folder and in the last-backup lines.
  const sessions = fs.readdirSync(storage, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^\d{4}-\d\d-\d\d_/.test(entry.name)).map((entry) => entry.name);
  assert.equal(sessions.length, 1, `one session in the local folder: ${sessions}`);
  await program.expectLabel(title);

  // Restore mode shows the session; the restore asks for the password.
  await program.enterMode(text('RESTORE_TEXT'));
  await program.expectLabel(new RegExp(`${title}.*\\[`));
  await program.shot('restore-mode');
  await program.tap(program.button(text('RESTORE_TEXT')));
  await answerDialog(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerDialog(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('NO_BUTTON'));
  // Typed with a trailing space, as a person may: it is trimmed like the backup's.
  await answerDialog(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), `${password} `);
  await program.view('ProgressView').waitFor({ timeout: 10000 });
  await program.shot('restore-progress');
  const restored = program.alert().filter({ hasText: text('RESTORE_DONE_TITLE') });
  await restored.waitFor({ timeout: 60000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('restore-done');
  assert.equal(await program.alert().filter({ hasText: text('INVALID_ENCRYPTION_KEY_MESSAGE') }).count(), 0);
});

// Waits for the alert showing `message`, types `field` into its field when given, and taps `button`.
async function answerDialog(message, button, field) {
  const alert = program.alert().filter({ hasText: message });
  await alert.waitFor({ timeout: 15000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  if (field !== undefined) await alert.locator('input').first().fill(field);
  await program.tap(program.alertButton(alert, button));
  await alert.waitFor({ state: 'detached' });
}
