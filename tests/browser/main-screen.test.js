// The main screen in a browser, one whole path as a person takes it: a fresh program warns that nothing is scanned,
// the scans and the encryption are switched on in the in-app settings (the photos are measured at once), the
// inventory loads, the package list is printed and mailed from the share sheet, an encrypted backup to the local
// folder runs with its progress text moving and its lines telling of the new backup and ends with its alert, and the
// backup is restored with its password (a wrong one said as such and asked again), restore mode then telling of that
// restore.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { answerAlert, chooseShareActivity, keepProgramLog } = require('./screens');

const program = new Program('main-screen');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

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

const answerDialog = (message, button, field) => answerAlert(program, message, button, field);

// The texts of the labels at a moment the run's progress bar is on show, or none once the run has ended.
function labelsWhileRunning(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('#screen [data-kind="ProgressView"]');
    if (!bar || bar.classList.contains('hidden')) return null;
    return [...document.querySelectorAll('#screen [data-kind="Label"]')].map((label) => label.textContent.trim());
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
  await program.start({ prepare });
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps', 'Scan Photos', 'Scan Videos',
    'Encrypt backup']);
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

  // The photos switched on from the start's warning are measured at once: the Apple tab's Photos row counts them.
  await program.tap(program.button(text('DETAILS_LBL')));
  await program.tap(program.view('TabBarItem', 'Apple', { exact: true }));
  const photosRow = program.view('TableViewCell')
    .filter({ has: page.locator('[data-kind="Label"]', { hasText: new RegExp(`^${text('PHOTOS_LABEL')}$`) }) });
  const photosWhole = async () => parseFloat(((await photosRow.locator('[data-kind="Label"]').allTextContents())
    .find((shown) => /\//.test(shown)) || '/0').split('/')[1]);
  await until('the Photos row to count the photos', async () => (await photosRow.count()) > 0 &&
    (await photosWhole()) > 0, 30000, async () => `; the screen shows:\n${await program.describe()}`);
  await program.shot('photos-measured');
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });

  // Print from the share sheet: the print panel comes, its Print ends the job and takes the panel away.
  await chooseShareActivity(program, 'Print');
  const printButton = program.button('Print');
  await program.view('Label', 'Printer Options').waitFor({ timeout: 10000 });
  await program.shot('print-panel');
  await program.tap(printButton);
  await program.view('Label', 'Printer Options').waitFor({ state: 'detached', timeout: 10000 });
  // The job is in the device's print queue, and the person is told so.
  const printQueue = program.hostPath('var/spool/print');
  const printed = fs.existsSync(printQueue) ? fs.readdirSync(printQueue) : [];
  assert.equal(printed.length, 1, `one copy in the print queue: ${printed}`);
  assert.match(fs.readFileSync(path.join(printQueue, printed[0]), 'latin1'), /^%PDF-/);
  await program.alert().filter({ hasText: 'sent to the printer' }).waitFor({ timeout: 10000 });
  await program.shot('print-sent');
  await answerDialog('sent to the printer', 'OK');

  // Mail from the share sheet: the composer shows the list and the picture, Send puts the message in the outbox.
  const outbox = program.hostPath('var/mobile/Library/Mail/Outbox');
  await chooseShareActivity(program, 'Mail');
  await program.view('Label', 'photo.jpg').waitFor({ timeout: 10000 });
  await program.shot('mail-composer');
  // A mail goes nowhere without a recipient: the person types one.
  await program.typeInto(program.page.locator('#screen [data-kind="TextField"] input').first(), 'friend@example.org');
  await program.tap(program.button('Send'));
  await program.button('Send').waitFor({ state: 'detached', timeout: 10000 });
  const messages = fs.existsSync(outbox) ? fs.readdirSync(outbox).filter((name) => name.endsWith('.eml')) : [];
  assert.equal(messages.length, 1, `one message in the outbox: ${messages}`);
  const message = fs.readFileSync(path.join(outbox, messages[0]), 'utf8');
  assert.match(message, /image\/jpeg/);
  assert.match(message, /photo\.jpg/);
  // Said as the feedback's mail says it.
  await program.alert().filter({ hasText: text('EMAIL_SENT') }).waitFor({ timeout: 10000 });
  await program.shot('mail-sent');
  await answerDialog(text('EMAIL_SENT'), text('OK_BUTTON'));
  await recordLabelTexts(page);
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerDialog(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerDialog(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), title);
  await answerDialog(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'Made by the browser test');
  await answerDialog(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), password);
  await answerDialog(text('ENCRYPTION_KEY_CONFIRM_MESSAGE'), text('OK_BUTTON'), password);

  await program.view('ProgressView').waitFor({ timeout: 10000 });
  // While it runs, the lines tell of the backup being made (the large files keep it running that long).
  const backupLines = await labelsWhileRunning(page);
  assert.ok(backupLines, 'the backup still runs');
  assert.ok(backupLines.includes(title) && backupLines.includes('Made by the browser test'),
    `the lines show the new backup: ${JSON.stringify(backupLines)}`);
  await program.shot('backup-progress');
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await done.waitFor({ timeout: 60000 });
  await program.shot('backup-done');
  const before = new Set(['', text('NEVER_BACKUP_LABEL')]);
  const progressTexts = (await page.evaluate(() => [...window.seenLabelTexts]))
    .filter((shown) => /\.\.\.$/.test(shown) && !before.has(shown));
  assert.ok(progressTexts.length >= 2, `the progress text changed during the backup: ${JSON.stringify(progressTexts)}`);
  const seen = await page.evaluate(() => [...window.seenLabelTexts]);
  assert.ok(!seen.includes(text('NEVER_RESTORE_LABEL')), 'a backup shows the backup lines, not the restore ones');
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
  // A wrong password is said as one, and Try again asks at once once more.
  await answerDialog(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), 'not the password');
  const wrong = program.alert().filter({ hasText: text('WRONG_PASSWORD_TITLE') });
  await wrong.waitFor({ timeout: 30000 });
  await program.steady(wrong);
  await program.shot('wrong-password');
  assert.ok((await program.alertText(wrong)).includes(text('INVALID_ENCRYPTION_KEY_MESSAGE')), 'it says what to do');
  await program.tap(program.alertButton(wrong, text('TRY_AGAIN_BUTTON')));
  await wrong.waitFor({ state: 'detached' });
  // Typed with a trailing space, as a person may: it is trimmed like the backup's.
  await answerDialog(text('ENCRYPTION_KEY_MESSAGE'), text('OK_BUTTON'), `${password} `);
  await program.view('ProgressView').waitFor({ timeout: 10000 });
  // While it runs, the lines tell of the session being restored, not of an earlier restore.
  const restoreLines = await labelsWhileRunning(page);
  assert.ok(restoreLines, 'the restore still runs');
  assert.ok(restoreLines.some((shown) => shown.endsWith(title)) && restoreLines.includes('Made by the browser test') &&
    !restoreLines.includes(text('NEVER_RESTORE_LABEL')), `the lines show the session: ${JSON.stringify(restoreLines)}`);
  await program.shot('restore-progress');
  const restored = program.alert().filter({ hasText: text('RESTORE_DONE_TITLE') });
  await restored.waitFor({ timeout: 60000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('restore-done');
  assert.equal(await program.alert().filter({ hasText: text('INVALID_ENCRYPTION_KEY_MESSAGE') }).count(), 0);

  // Afterwards restore mode tells of that restore: the session's lines and when it came back.
  await program.tap(program.alertButton(restored, text('DISMISS_BUTTON')));
  await restored.waitFor({ state: 'detached' });
  await program.enterMode(text('RESTORE_TEXT'));
  await program.expectLabel(text('LAST_RESTORE_LABEL'));
  await program.expectLabel('Made by the browser test');
  await program.shot('restore-mode-after');
});
