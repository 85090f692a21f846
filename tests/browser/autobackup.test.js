// An automatic backup as a person sets one up: on a fresh program, "Automatic backup" switched on in the in-app
// settings with the package scan; back on the main screen the backup runs by itself, titled "Autobackup", over a
// storage that holds none yet, with no warning of the load over its run, and ends with its own alert.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');

const program = new Program('autobackup');
after(() => program.stop());

test('an automatic backup runs without the warning of its load over it', async () => {
  await program.start();
  await program.switchOnAtStart(['Scan Cydia packages', 'Automatic backup']);
  const warning = program.alert().filter({ hasText: text('NO_PREVIOUS_BACKUP') });
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  const progress = program.view('ProgressView').filter({ visible: true });
  let shotRunning = false;
  await until('the automatic backup to end', async () => {
    assert.equal(await warning.count(), 0, 'no warning of the load shows over the automatic backup');
    if (!shotRunning && (await progress.count()) > 0) {
      shotRunning = true;
      await program.shot('autobackup-running');
    }
    return (await done.count()) > 0 || (await program.alert().count()) > 0;
  }, 240000);
  await program.shot('autobackup-ended');
  await program.view('Label', 'Autobackup', { exact: true }).first().waitFor({ timeout: 10000 });
  assert.equal(await done.count(), 1, `the automatic backup ends done: ${await program.alert().textContent()}`);
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });
  assert.equal(await warning.count(), 0, 'the warning does not come after the run either');
});
