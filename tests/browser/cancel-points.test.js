// A cancel, as a person gives it from the progress of a backup or a restore on the local folder, at the points a run
// goes through: at once, while a stock app's data is packed, while an archivable folder is packed, and while the
// backup's history is being stored. Each end alert tells what really happened: a run stopped in time says
// "Cancelled" and leaves no session; one whose session was already whole when Yes came says it was kept. A restore
// cancelled half-way lists in its log what came back before the cancel as restored, and the rest as not.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone } = require('./phones');
const { answerAlert } = require('./screens');

const program = new Phone('cancel-points', 'phone');
after(() => program.stop());

// The local folder's history files: one a whole session.
function storedSessions() {
  const folder = program.hostPath('var/mobile/Library/Preferences/Tessaly');
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith('.tessarc')) : [];
}

// The stock app's name, which the table does not translate.
const safari = 'Safari';

function escaped(shown) {
  return shown.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

async function startBackup(title) {
  await program.enterMode(text('BACKUP_TEXT'));
  await program.button(text('DETAILS_LBL')).waitFor();
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerAlert(program, text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerAlert(program, text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), title);
  await answerAlert(program, text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), title);
  await program.view('ProgressView').waitFor({ timeout: 20000 });
}

// Waits until the status box reads a text matching `shown` (the run is at that point), then shots it.
async function reached(shown, stage) {
  let seen = [];
  await until(`the status box to read ${shown}`, async () => {
    seen = await program.labels();
    return seen.some((label) => shown.test(label));
  }, 180000, async () => ` (the labels read ${JSON.stringify(seen)})`);
  await program.shot(stage);
}

// Answers the question with Yes and waits for it to go, so that the run's end alert is the next one on show.
async function answerYes(question) {
  await program.tap(program.alertButton(question, text('YES_BUTTON')));
  await question.waitFor({ state: 'detached', timeout: 10000 });
}

// The Cancel button of the progress, then the question; answers the question's alert.
async function askToCancel() {
  await program.tap(program.button(text('CANCEL_BUTTON')), { timeout: 20000 });
  const question = program.alert().filter({ hasText: text('PROGRESS_CANCEL_MESSAGE') });
  await question.waitFor({ timeout: 10000 });
  return question;
}

// The run's end: exactly one alert; answers its text.
async function endAlert() {
  const shown = await program.alertsUntilQuiet({ timeout: 240000 });
  assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
  await program.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });
  return shown[0];
}

test('a cancel at each point of a backup and of a restore is told as it happened', async () => {
  await program.start({
    prepare: (started) => {
      // Large enough that packing each takes a while on any machine.
      const voicemail = started.hostPath('var/mobile/Library/Voicemail');
      fs.mkdirSync(voicemail, { recursive: true });
      fs.writeFileSync(path.join(voicemail, 'large.amr'), crypto.randomBytes(48 << 20));
      const safari = started.hostPath('var/mobile/Library/Safari');
      fs.mkdirSync(safari, { recursive: true });
      fs.writeFileSync(path.join(safari, 'large.bin'), crypto.randomBytes(256 << 20));
    },
  });
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps', 'Scan other options']);
  await program.expectLabel(text('ESTIMATED_SIZE'), 60000);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // Stopped in time, at once, in a stock app's data and in an archivable folder: "Cancelled", nothing stored.
  const points = [
    { stage: 'at-once', shown: /./ },
    // A stock app's data is packed as its folder: "Packing: /var/mobile/Library/Safari...".
    { stage: 'in-a-stock-app', shown: new RegExp(`/${safari}|^${safari}: `) },
    { stage: 'in-a-folder', shown: new RegExp(`^${escaped(text('VOICEMAIL'))}: `) },
  ];
  for (const { stage, shown } of points) {
    await startBackup(`Cancelled ${stage}`);
    if (stage !== 'at-once') await reached(shown, `backup-${stage}`);
    const question = await askToCancel();
    await answerYes(question);
    const ended = await endAlert();
    assert.ok(ended.startsWith(text('OPERATION_CANCELED_TITLE')), `cancelled ${stage}: ${ended}`);
    assert.deepEqual(storedSessions(), [], `no session stays after a cancel ${stage}`);
  }

  // The question open while the run stores its history; Yes once the history is on the storage, if the question is
  // still there (the run closes it when it ends first). The session was whole: the run keeps it and says so.
  await startBackup('Whole before the cancel');
  await reached(new RegExp(`^${escaped(text('VOICEMAIL'))}: `), 'backup-last-folder');
  const question = await askToCancel();
  await until('the session to be whole on the storage', async () => storedSessions().length === 1, 180000);
  const yes = program.alertButton(question, text('YES_BUTTON'));
  const answered = await yes.click({ timeout: 2000 }).then(() => true, () => false);
  await question.waitFor({ state: 'detached', timeout: 10000 });
  const shown = await program.alertsUntilQuiet({ timeout: 240000 });
  if (shown.length === 0) {
    // The run ended as the finger came down: its end alert took the question's place, and the tap landed on the
    // alert's own button, as it would under a person's finger. Only a tap makes an end alert go unseen.
    assert.ok(answered, 'the run ended with no alert, and nothing was tapped');
    await program.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });
    console.log('the Yes tap met the end alert that had just replaced the question');
  } else {
    assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
    await program.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });
    const [ended] = shown;
    assert.ok(ended.startsWith(text('BACKUP_DONE_TITLE')), `the whole backup is done: ${ended}`);
    assert.equal(ended.includes(text('BACKUP_WHOLE_BEFORE_CANCEL')), answered,
      `the alert says the cancel came too late exactly when Yes was tapped (${answered}): ${ended}`);
  }
  assert.equal(storedSessions().length, 1, 'the session stays');

  // A restore cancelled once Safari's data is under way: the kinds before it came back, what the cancel met and what
  // follows did not.
  await program.enterMode(text('RESTORE_TEXT'));
  await program.tap(program.button(text('RESTORE_TEXT')));
  await answerAlert(program, text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerAlert(program, text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('NO_BUTTON'));
  await reached(new RegExp(safari), 'restore-in-safari');
  const restoreQuestion = await askToCancel();
  await answerYes(restoreQuestion);
  const canceled = program.alert().filter({ hasText: text('RESTORE_CANCELED_MESSAGE') });
  await canceled.waitFor({ timeout: 120000 });
  await program.shot('restore-cancelled');
  await program.tap(program.alertButton(canceled, text('VIEW_LOG_BUTTON')));
  await program.view('Label', text('RESTORE_LOG_NOT_RESTORED')).first().waitFor({ timeout: 10000 });
  await program.shot('restore-log-after-cancel');
  const rows = await program.logRows();
  const canceledReason = text('RESTORE_REASON_CANCELED');
  const undone = rows.filter((row) => row.toLowerCase().endsWith(canceledReason.toLowerCase()));
  // Wherever the cancel met the run (Safari or a later item), what it left undone is not restored, each item once.
  assert.ok(undone.length > 0, `the items the cancel left undone are not restored: ${JSON.stringify(rows, null, 1)}`);
  const items = rows.map((row) => row.split(' / ')[0]);
  assert.equal(new Set(items).size, items.length, `each item is listed once: ${JSON.stringify(rows, null, 1)}`);
  assert.ok(rows.some((row) => row === `${text('CALENDAR_LABEL')} / ${text('RESTORE_LOG_KIND_DATA')}`),
    `the calendar, restored before the cancel, is listed as restored: ${JSON.stringify(rows, null, 1)}`);
  await program.tap(program.button(text('CLOSE_BUTTON')));
});
