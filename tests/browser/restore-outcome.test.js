// The end of a restore as a user sees it: a backup to the local folder whose messages part then goes missing on the
// storage restores with an alert that names Messages (as the Apple tab does) and why, offers no reboot, and lists
// Messages in the restore log; a restore cancelled from its progress, with its Cancel button close under the status
// box, says that it was cancelled.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');

const program = new Program('restore-outcome');
after(() => program.stop());

test('a restore with a kind that fails and a cancelled restore say what happened', async () => {
  // Large Safari data keeps the restore busy long enough to be cancelled from its progress.
  const prepare = (started) => {
    const messages = started.hostPath('var/mobile/Library/SMS');
    fs.mkdirSync(messages, { recursive: true });
    fs.writeFileSync(path.join(messages, 'sms.db'), 'a message worth keeping\n');
    const safari = started.hostPath('var/mobile/Library/Safari');
    fs.mkdirSync(safari, { recursive: true });
    fs.writeFileSync(path.join(safari, 'large.bin'), crypto.randomBytes(96 << 20));
  };
  await program.start({ prepare });
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps']);
  const storage = program.hostPath('var/mobile/Library/Preferences/Tessaly');

  await program.expectLabel(text('NEVER_BACKUP_LABEL'), 30000);
  await program.expectLabel(text('ESTIMATED_SIZE'), 30000);
  await answerDialog(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // The backup, as in the main-screen test.
  await program.enterMode(text('BACKUP_TEXT'));
  await program.button(text('DETAILS_LBL')).waitFor();
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerDialog(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerDialog(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), 'Outcome');
  await answerDialog(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'Made by the browser test');
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await done.waitFor({ timeout: 120000 });
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });

  // The storage loses the messages part (as a damaged or half-copied storage does).
  const [session] = fs.readdirSync(storage, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^\d{4}-\d\d-\d\d_/.test(entry.name)).map((entry) => entry.name);
  assert.ok(session, 'the backup made a session folder');
  const chatParts = path.join(storage, session, 'CHAT');
  assert.ok(fs.readdirSync(chatParts).length > 0, 'the backup stored the messages');
  for (const part of fs.readdirSync(chatParts)) fs.rmSync(path.join(chatParts, part));
  fs.rmSync(program.hostPath('var/mobile/Library/SMS/sms.db'));

  // The restore: the alert names Messages and the reason in plain words, and offers the log instead of a reboot.
  await program.enterMode(text('RESTORE_TEXT'));
  await startRestore();
  const incomplete = program.alert().filter({ hasText: text('RESTORE_INCOMPLETE_TITLE') });
  await incomplete.waitFor({ timeout: 120000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('restore-incomplete');
  const shown = await incomplete.textContent();
  assert.match(shown, new RegExp(`${text('SMS_LABEL')}: ${escaped(text('RESTORE_REASON_NOT_FETCHED'))}`));
  assert.doesNotMatch(shown, /CHAT|Chat|Couldn't fetch|<|errno|No such file/, 'no archive name or raw error text');
  assert.equal(await program.alert().filter({ hasText: text('RESTORE_DONE_TITLE') }).count(), 0);
  assert.equal(await within(incomplete, text('REBOOT_BUTTON')).count(), 0, 'no reboot for a failed restore');
  // The other kinds came back.
  assert.equal(fs.readFileSync(program.hostPath('var/mobile/Library/Safari/large.bin')).length, 96 << 20);
  assert.ok(!fs.existsSync(program.hostPath('var/mobile/Library/SMS/sms.db')));

  await program.tap(program.alertButton(incomplete, text('VIEW_LOG_BUTTON')));
  await program.view('Label', text('RESTORE_LOG_NOT_RESTORED')).first().waitFor({ timeout: 10000 });
  await program.view('Label', text('SMS_LABEL'), { exact: true }).first().waitFor();
  assert.equal(await program.view('Label', 'Chat', { exact: true }).count(), 0, 'no kind by its archive name');
  await program.view('Label', text('RESTORE_REASON_NOT_FETCHED')).first().waitFor();
  await program.shot('restore-log');
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await program.view('Label', text('RESTORE_LOG_NOT_RESTORED')).first().waitFor({ state: 'detached' });

  // A restore cancelled from its progress says so, also with no reboot.
  await program.enterMode(text('RESTORE_TEXT'));
  await startRestore();
  const cancel = program.button(text('CANCEL_BUTTON'));
  await expectCancelUnderTheStatus(cancel);
  await program.shot('restore-running');
  await program.tap(cancel, { timeout: 20000 });
  await answerDialog(text('PROGRESS_CANCEL_MESSAGE'), text('YES_BUTTON'));
  const canceled = program.alert().filter({ hasText: text('RESTORE_CANCELED_MESSAGE') });
  await canceled.waitFor({ timeout: 120000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.shot('restore-cancelled');
  assert.match(await canceled.textContent(), new RegExp(escaped(text('OPERATION_CANCELED_TITLE'))));
  assert.equal(await within(canceled, text('REBOOT_BUTTON')).count(), 0);
  await program.tap(program.alertButton(canceled, text('DISMISS_BUTTON')));
  await canceled.waitFor({ state: 'detached' });
  // A restore is remembered however it ended, a cancelled one included: restore mode shows its date.
  await program.enterMode(text('RESTORE_TEXT'));
  await program.expectLabel(text('LAST_RESTORE_LABEL'));
  assert.ok(!(await program.labels()).some((t) => t.includes(text('NEVER_RESTORE_LABEL'))),
    `no "no restore yet" line: ${JSON.stringify(await program.labels())}`);
  await program.shot('restore-mode-after-cancel');
});

// The Cancel button of a running restore sits close under the status box it came with (as far below it as on the
// smallest screen, a little more on a taller one), not halfway down the screen.
async function expectCancelUnderTheStatus(cancel) {
  const box = await program.steady(cancel);
  const shown = (kind) => program.page.locator(`#screen [data-kind="${kind}"]`).evaluateAll((views) => views
    .map((view) => view.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0)
    .map((r) => ({ top: r.top, bottom: r.bottom })));
  // The progress bar above the button, and the status box: the labels between the two.
  const bars = (await shown('ProgressView')).filter((r) => r.bottom <= box.y);
  assert.ok(bars.length, 'the progress bar shows above the Cancel button');
  const bar = bars[bars.length - 1];
  const between = (await shown('Label')).filter((r) => r.top >= bar.bottom - 1 && r.bottom <= box.y + 1);
  const statusBottom = Math.max(bar.bottom, ...between.map((r) => r.bottom));
  const gap = box.y - statusBottom;
  assert.ok(gap >= 10 && gap <= 60, `the Cancel button is ${gap.toFixed(0)} points under the status box`);
}

function escaped(shown) {
  return shown.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function within(alert, title) {
  return program.alertButton(alert, title);
}

// Taps Restore and answers the confirmation and, when it comes, the system-version question.
async function startRestore() {
  await program.tap(program.button(text('RESTORE_TEXT')));
  await answerDialog(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerDialog(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('NO_BUTTON'));
  await program.view('ProgressView').waitFor({ timeout: 10000 });
}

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
