// The mouse wheel in a browser turns a picker as a finger spins it: over the history screen's wheel of sessions,
// one notch down brings the older session onto the line and the screen shows it; one notch up brings the newer one
// back. Two backups are made from the main screen first, each with its title typed in.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');

const program = new Program('picker-wheel');
after(() => program.stop());

// Answers a backup's questions (Yes, the title typed in, the description left empty) until it is done.
async function backUp(title) {
  await program.tap(program.button(text('QUICK_BACKUP')));
  for (;;) {
    const alert = program.alert();
    await alert.waitFor({ timeout: 90000 });
    const shown = await program.alertText(alert);
    if (shown.includes(text('BACKUP_DONE_TITLE'))) {
      await program.tap(program.alertButton(alert, text('OK_BUTTON')));
      await alert.waitFor({ state: 'detached' });
      return;
    }
    if (shown.includes(text('BACKUP_TITLE_MESSAGE'))) {
      await program.typeInto(alert.locator('[data-kind="TextField"] input'), title);
    }
    const yes = program.alertButton(alert, text('YES_BUTTON'));
    await program.tap((await yes.count()) ? yes : program.alertButton(alert, text('OK_BUTTON')));
    await until('the next question', async () => (await program.alert().count()) === 0 ||
      (await program.alertText()) !== shown, 10000);
  }
}

test('the mouse wheel turns the wheel of sessions one row a notch', async () => {
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  for (const title of ['Older', 'Newer']) {
    await backUp(title);
    await program.expectLabel(title, 20000);
  }

  // The history, from the storage button in restore mode; its title opens the wheel, the newest session on it.
  await program.enterMode(text('RESTORE_TEXT'));
  await program.tap(page.locator('#screen [data-kind="Button"][aria-label]').first());
  await program.tap(program.view('Button', text('BACKUP_HISTORY'), { exact: true }).last());
  const picker = program.view('PickerView');
  await picker.waitFor({ timeout: 15000 });
  const title = page.locator('#screen [data-kind="Label"][data-actions~="tap"]').first();
  await until('the history to show the newest session', async () => (await title.textContent()) === 'Newer');
  await program.tap(title);
  await program.steady(picker);
  await until('the wheel to be drawn whole', () => program.opaque(picker));
  const selected = async () => (await program.described(picker)).properties.components[0].selectedRow;
  assert.equal(await selected(), 0, 'the newest session is at the top of the wheel');
  await program.shot('wheel-newest');

  // One notch of the mouse wheel over the picker: the next row comes onto the line, and the screen shows it.
  const box = await picker.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 40);
  await until('the wheel to turn one row down', async () => (await selected()) === 1, 10000);
  await until('the history to show the older session', async () => (await title.textContent()) === 'Older', 10000);
  await program.shot('wheel-older');
  // Past the last row the wheel stays on it.
  await page.mouse.wheel(0, 200);
  await page.waitForTimeout(500);
  assert.equal(await selected(), 1, 'the wheel stops at its last row');
  await page.mouse.wheel(0, -40);
  await until('the wheel to turn back up', async () => (await selected()) === 0, 10000);
  await until('the history to show the newer session again', async () => (await title.textContent()) === 'Newer',
    10000);
  await program.shot('wheel-newer-again');
});
