// The share button of a program that lists nothing yet (no backup made): the sheet opens alone, with no warning
// over it, and offers no Print, whose page would be the package list; what it offers still works.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');
const { keepProgramLog } = require('./screens');

const program = new Program('share-nothing-listed');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

test('with nothing listed the share sheet opens without a warning over it', async () => {
  await program.start();
  // Only the stock apps are scanned: in backup mode no repository, package or application is listed.
  await program.switchOnAtStart(['Scan Apple stock apps']);
  // Backup mode brings the share button, last on the bar.
  const bar = program.page.locator('#screen [data-kind="NavigationBar"] [data-kind="BarButtonItem"]');
  const items = await bar.count();
  await program.tap(program.captioned(text('BACKUP_TEXT')));
  await until('the share button to come', async () => (await bar.count()) === items + 1, 10000);
  await program.tap(bar.last());
  const copy = program.button('Copy');
  await copy.waitFor({ timeout: 10000 }).catch(async (error) => {
    await program.shot('no-sheet');
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  // An alert would come on the main queue right after the sheet: give it the time it would take.
  await program.page.waitForTimeout(1500);
  await program.shot('share-sheet');
  assert.equal(await program.alert().count(), 0, `no alert over the sheet\n${await program.describe()}`);
  assert.equal(await program.button('Print').count(), 0, 'no Print without a package list');
  assert.equal(await program.button('Mail').count(), 1, 'the sheet still offers the rest');

  await program.tap(copy);
  await until('the sheet to go', async () => (await copy.count()) === 0, 10000);
  await program.page.waitForTimeout(1000);
  assert.equal(await program.alert().count(), 0, `copying says nothing alarming\n${await program.describe()}`);
  await program.shot('copied');
});
