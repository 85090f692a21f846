// A restore whose package would remove one of the phone's: a phone backs up with a package of a loopback repository
// installed, then gives it up for another package that conflicts with it. The restore removes nothing: its end alert
// names the restored package with that cause and the advice for it (not "check the storage"), and, the package
// files asked for being absent from the backup, that the packages came from the repositories; the phone's own
// package stays installed, and the restore log lists the package as not restored.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { text, until } = require('./program');
const { Phone, startRepository } = require('./phones');

const phone = new Phone('restore-packages', 'device');
after(() => phone.stop());

const restored = 'com.test.restoredtweak';
const own = 'com.test.ownedtweak';
// The restored package's name, as its repository's index gives it and the screens show it.
const restoredName = 'Phones test tweak';

test('a restore that would remove a package of the phone names it and removes nothing', async () => {
  await phone.start({
    prepare: async (started) => {
      const repository = await startRepository(started, restored);
      await repository.trustOn(started, { add: true });
    },
  });
  // The package files are asked for at the restore, and the backup holds none: the repositories serve instead.
  await phone.switchOnAtStart(['Scan Cydia packages', 'Restore package from DEB']);
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 120000 });

  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: 'Packages' });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: 'Made by the browser test' });
  const done = phone.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await until('the backup to end', async () => (await phone.alert().count()) > 0, 120000);
  assert.equal(await done.count(), 1, `the backup ends done: ${await phone.alertText()}`);
  await phone.tap(phone.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });

  // The phone gives the package up for one of its own that conflicts with it, while the program is closed (its next
  // start finds the package missing and chooses it for the restore).
  await phone.stop();
  await phone.shAsync([
    'set -e',
    `dpkg -r ${restored} > /dev/null`,
    `rm -rf /tmp/own && mkdir -p /tmp/own/DEBIAN`,
    `printf 'Package: ${own}\\nVersion: 1.0\\nArchitecture: all\\nMaintainer: Test <test@example.invalid>\\n` +
      `Conflicts: ${restored}\\nDescription: the phone own tweak\\n' > /tmp/own/DEBIAN/control`,
    'dpkg-deb -Zgzip --build /tmp/own /tmp/own.deb > /dev/null && dpkg -i /tmp/own.deb > /dev/null',
  ].join('\n'));
  await phone.restart();

  await phone.enterMode(text('RESTORE_TEXT'));
  await phone.expectLabel('Packages', 30000);
  await phone.tap(phone.button(text('RESTORE_TEXT')));
  await phone.answer(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('YES_BUTTON'));
  const incomplete = phone.alert().filter({ hasText: text('RESTORE_INCOMPLETE_TITLE') });
  await until('the restore to end', async () => (await phone.alert().count()) > 0, 600000);
  await phone.shot('restore-ended');
  assert.equal(await incomplete.count(), 1, `the restore ends incomplete: ${await phone.alertText()}`);
  const shown = await incomplete.textContent();
  assert.ok(shown.includes(`${restoredName}: ${text('RESTORE_REASON_PACKAGE_CONFLICT')}`), shown);
  assert.ok(!shown.includes(text('RESTORE_REASON_REPOSITORY_UNREACHABLE')),
    `the phone's repositories that do not answer have no part in a conflict: ${shown}`);
  assert.ok(shown.includes(text('RESTORE_ADVICE_PACKAGE_CONFLICT')), shown);
  assert.ok(!shown.includes(text('RESTORE_AGAIN_ADVICE')), `no storage advice: ${shown}`);
  assert.doesNotMatch(shown, /E: |apt-get|dpkg/, 'no raw command text');
  // The backup holds no package files and the one package chosen was not installed: the end says so, and does not
  // claim that the packages were taken from the repositories.
  assert.ok(shown.includes(text('RESTORE_NO_PACKAGE_FILES_NOR_REPOSITORIES')), `it says what became of the packages: ${shown}`);
  assert.ok(!shown.includes(text('RESTORE_PACKAGES_FROM_REPOSITORIES')), shown);
  const packages = phone.packages();
  assert.ok(packages.includes(`${own} 1.0`), `the phone's own package stays: ${packages.join(', ')}`);
  assert.ok(!packages.some((line) => line.startsWith(`${restored} `)), 'the conflicting package is not installed');

  await phone.tap(phone.alertButton(incomplete, text('VIEW_LOG_BUTTON')));
  await phone.view('TableView').last().waitFor({ timeout: 10000 });
  await phone.shot('restore-log');
  const rows = await phone.logRows();
  assert.ok(rows.some((row) => row.startsWith(`${restoredName} / `)), `the log lists the package: ${rows.join('\n')}`);
  // Its row opens what the install said, which names the package it would have removed.
  await phone.tap(phone.view('TableViewCell').filter({ hasText: restoredName }).first());
  const details = phone.alert().filter({ hasText: text('RESTORE_LOG') });
  await details.waitFor({ timeout: 10000 });
  await phone.shot('package-details');
  assert.ok((await details.textContent()).includes(`would remove ${own}`), await details.textContent());
});
