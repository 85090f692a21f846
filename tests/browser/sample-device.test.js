// The sample device as a newcomer meets it through scripts/run: its repositories, at hosts nobody serves, are
// answered by the signed loopback repository that scripts/run starts beside the program, so a first restore of a
// backup made there, after a tweak was removed, puts the tweak back and ends "Restore done"; the repository ends
// with the program.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { text, until, accepts, sourceDir, buildDir } = require('./program');
const { Phone } = require('./phones');

// The program as scripts/run starts it in the device the test laid out (which scripts/run reuses).
class SampleRun extends Phone {
  spawnProgram() {
    return spawn(path.join(sourceDir, 'scripts', 'run'), [], {
      env: { ...process.env, TESSALY_BUILD_DIR: buildDir, TESSALY_SAMPLE_DEVICE: this.device },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  }
}

const program = new SampleRun('sample-device', 'sample-device');
const tweak = 'com.halvenport.statustint';
after(() => program.stop());

test("the sample device's first restore reaches its repositories and ends done", async () => {
  await program.start();
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 120000 });

  await program.enterMode(text('BACKUP_TEXT'));
  await program.tap(program.button(text('BACKUP_TEXT')));
  await program.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerWith(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), 'First');
  await answerWith(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'Made by the browser test');
  const backupEnd = program.alert();
  await backupEnd.waitFor({ timeout: 300000 });
  assert.match(await backupEnd.textContent(), new RegExp(text('BACKUP_DONE_TITLE')), 'the backup ends done');
  await program.tap(program.alertButton(backupEnd, text('OK_BUTTON')));
  await backupEnd.waitFor({ state: 'detached' });

  // The owner removes a tweak while the program is closed, then starts it again with scripts/run: the restore
  // chooses the missing package and installs it from its repository, with the files it had.
  const tweakFile = 'Library/MobileSubstrate/DynamicLibraries/StatusTint.dylib';
  const tweakBytes = fs.readFileSync(program.hostPath(tweakFile));
  await program.stop();
  await program.shAsync(`dpkg -r ${tweak} > /dev/null`);
  assert.ok(!fs.existsSync(program.hostPath(tweakFile)), 'the removal took the tweak away');
  await program.restart();

  await program.tap(program.captioned(text('RESTORE_TEXT')));
  await program.expectLabel(text('NEVER_RESTORE_LABEL'), 30000);
  await program.expectLabel('First', 30000);
  await program.tap(program.button(text('RESTORE_TEXT')));
  await program.answer(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await program.answer(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('YES_BUTTON'));
  const restoreEnd = program.alert();
  await restoreEnd.waitFor({ timeout: 600000 });
  await program.shot('restore-ended');
  const shown = await restoreEnd.textContent();
  assert.ok(shown.includes(text('RESTORE_DONE_TITLE')), `the restore ends done: ${shown}`);
  assert.match(program.sh(`dpkg-query -W -f='\${Status} \${Version}' ${tweak}`), /^install ok installed 1\.3\.0$/);
  assert.deepEqual(fs.readFileSync(program.hostPath(tweakFile)), tweakBytes, 'the tweak came back as it was');

  const servedLine = program.run.lines.find((line) => /repositories are served on 127\.0\.0\.1:\d+/.test(line));
  assert.ok(servedLine, `scripts/run says where the repositories are served: ${program.run.lines.join('\n')}`);
  const port = Number(/127\.0\.0\.1:(\d+)/.exec(servedLine)[1]);
  await program.stop();
  await until('the repository to end with the program', async () => !(await accepts(port)), 10000);
  assert.ok(!fs.existsSync(program.hostPath('etc/apt/apt.conf.d/50tessaly-sample-repositories')),
    "the device's APT no longer asks the ended repository");
});

// Waits for the alert showing `message`, types `typed` into its field and taps `button`.
async function answerWith(message, button, typed) {
  const alert = program.alert().filter({ hasText: message });
  await alert.waitFor({ timeout: 30000 });
  await program.typeInto(alert.locator('input').first(), typed);
  await program.tap(program.alertButton(alert, button));
  await alert.waitFor({ state: 'detached' });
}
