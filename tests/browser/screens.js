// What a person does on the main screen and its settings, through the display only: answer an alert, reach a row
// of a long table with the wheel, tap switches, go back with the bar's back button, choose an activity of the share
// sheet.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { text, until, work } = require('./program');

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

// The part of the screen below the navigation bar (in page coordinates), where a tap reaches the content.
async function contentArea(program) {
  const screen = await program.page.locator('#screen').boundingBox();
  const bar = await program.page.locator('#screen [data-kind="NavigationBar"]').first().boundingBox();
  return { top: bar ? bar.y + bar.height : screen.y, bottom: screen.y + screen.height };
}

// The table row showing `title` in full, scrolled with the wheel until the whole row is in reach.
async function rowInReach(program, title) {
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const label = program.page.locator('[data-kind="Label"]').filter({ hasText: new RegExp(`^\\s*${escaped}\\s*$`) });
  const row = program.view('TableViewCell').filter({ has: label }).first();
  const table = program.view('TableView').last();
  await table.waitFor({ timeout: 10000 });
  // A table makes only the rows in sight: a row further down appears as the wheel brings it up.
  await until(`the row "${title}" to be in reach`, async () => {
    const box = (await row.count()) ? await row.boundingBox() : null;
    const area = await contentArea(program);
    if (box && box.y >= area.top && box.y + box.height <= area.bottom) return true;
    const over = await table.boundingBox();
    await program.page.mouse.move(over.x + over.width / 2, over.y + over.height / 2);
    await program.page.mouse.wheel(0, box && box.y < area.top ? -100 : 100);
    await program.page.waitForTimeout(200);
    return false;
  }, 20000, async () => `; the screen shows:\n${await program.describe()}`);
  return row;
}

// Taps the switch of each row (by title) that is not already in the state asked for.
async function setSwitches(program, titles, on = true) {
  for (const title of titles) {
    const row = await rowInReach(program, title);
    const control = row.locator('[data-kind="Switch"]').first();
    const isOn = async () => (await control.getAttribute('class')).split(/\s+/).includes('on');
    if ((await isOn()) !== on) await program.tap(control);
    await until(`the switch of "${title}" to be ${on ? 'on' : 'off'}`, async () => (await isOn()) === on);
  }
}

// The bar's back button, to the screen under the top one.
async function goBack(program) {
  await program.tap(program.page.locator('#screen [data-kind="NavigationBar"] [data-kind="BarButtonItem"]').first());
}

// A fresh program starts with no scan on: its warning leads to the in-app settings, where the person switches on
// the scans (and other rows) by title and comes back to the main screen, which then loads.
async function switchOnFromStartWarning(program, titles, stage) {
  await answerAlert(program, text('NO_SCANS_ENABLED_MESSAGE'), text('YES_BUTTON'));
  await rowInReach(program, 'Scan Cydia packages');
  await program.shot(`${stage}-inapp-settings`);
  await setSwitches(program, titles);
  await program.shot(`${stage}-switched-on`);
  await goBack(program);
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

module.exports = { answerAlert, rowInReach, setSwitches, goBack, switchOnFromStartWarning, chooseShareActivity,
  keepProgramLog };
