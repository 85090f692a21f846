// What a person does on the main screen and its settings, through the display only: answer an alert (typing into its
// field), choose an activity of the share sheet.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { work } = require('./program');

// Waits for the alert showing `message`, types `field` into its field when given, and taps `button`.
async function answerAlert(program, message, button, field) {
  const alert = program.alert().filter({ hasText: message });
  await alert.waitFor({ timeout: 30000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  if (field !== undefined) await alert.locator('input').first().fill(field);
  await program.tap(program.alertButton(alert, button));
  await alert.waitFor({ state: 'detached' });
}

// Opens the main screen's share sheet (the action button of a mode's bar) and chooses the activity by its title.
async function chooseShareActivity(program, title) {
  const bar = program.page.locator('#screen [data-kind="NavigationBar"] [data-kind="BarButtonItem"]');
  await program.tap(bar.last());
  const choice = program.button(title);
  await choice.waitFor({ timeout: 10000 });
  await program.shot(`share-sheet-${title.toLowerCase()}`);
  await program.tap(choice);
}

// Keeps the program's log file from the device with the artifacts, as the terminal shows only warnings.
function keepProgramLog(program) {
  const log = program.hostPath('var/log/Tessaly.log');
  if (fs.existsSync(log)) fs.copyFileSync(log, path.join(work, 'device-log.txt'));
}

module.exports = { answerAlert, chooseShareActivity, keepProgramLog };
