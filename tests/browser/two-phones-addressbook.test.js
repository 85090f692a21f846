// One phone's setup moved to another through the address book: phone A, with a package from a signed loopback
// repository, backs up everything with a password into its address book; phone B, a phone of its own, finds A's
// backup record in the same address book, takes A's backups over on the device-backups screen, chooses everything on
// the restore's details screen and restores; then B holds A's packages and A's repositories, and its restore log
// shows what it brought back. The address book keeps the packages and repositories of a backup, no files, so no
// file trees are compared here.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { text, until } = require('./program');
const { Phone, connectAddressBook, addressBookFolder, assertWholeRestoreLog } = require('./phones');

const phoneA = new Phone('two-phones-addressbook-A', 'phoneA');
const phoneB = new Phone('two-phones-addressbook-B', 'phoneB');
let repository;
after(async () => {
  for (const phone of [phoneA, phoneB]) await phone.stop().catch(() => {});
  if (repository) await repository.close();
});

test("phone A backs up into the address book, phone B takes its backups over and restores them", async () => {
  const title = 'Phone A, in the contacts';
  const password = 'contacts pw';
  const packageId = 'net.phones.loopbacktweak';

  // Phone A: the sample device with a package from the loopback repository.
  repository = await phoneA.startWithPackage(packageId);
  const uidA = phoneA.identity().UniqueDeviceID;
  await connectAddressBook(phoneA);
  await phoneA.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000 });
  const backupSeconds = await phoneA.backUpEverything(title, password);
  const packagesA = phoneA.packages();
  const repositoriesA = phoneA.repositories();
  await phoneA.stop();

  // Phone B: a phone of its own without the package.
  await phoneB.start({
    prepare: async (phone) => {
      // The one step outside the screens: B's address book gets A's, as the phones' shared account would sync it.
      fs.rmSync(phone.hostPath(addressBookFolder), { recursive: true, force: true });
      fs.cpSync(phoneA.hostPath(addressBookFolder), phone.hostPath(addressBookFolder), { recursive: true });
      await repository.trustOn(phone);
    },
  });
  const nameB = phoneB.identity().DeviceName;
  assert.notEqual(phoneB.identity().UniqueDeviceID, uidA);
  assert.ok(!phoneB.packages().some((line) => line.startsWith(`${packageId} `)), 'B lacks the package');
  await phoneB.switchOnEverything();
  await phoneB.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectAddressBook(phoneB);
  await phoneB.openOtherDeviceBackups();

  // Device backups: A's record chosen; closing the screen takes its backups over under B's own record.
  // The wheel names a record by the device it belongs to, not by its record id.
  const entryA = phoneA.identity().DeviceName;
  // The wheel fills once the screen has read the records.
  await until('the picker to list a record', async () => (await phoneB.pickerEntries()).length > 0, 30000);
  assert.deepEqual(await phoneB.pickerEntries(), [entryA], "the address book holds A's record alone");
  await phoneB.chooseDevice(entryA, entryA);
  // A's history is encrypted (A backed up with a password); its date shows all the same.
  await until("A's backup date to show", async () => (await phoneB.view('TableViewCell').count()) > 0, 30000,
    () => phoneB.describeScreen());
  await phoneB.shot('a-chosen');
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));
  await phoneB.view('PickerView').waitFor({ state: 'detached', timeout: 20000 });

  // A restore onto another phone starts with none of A's repositories chosen: B chooses them on the details screen.
  const restore = await phoneB.restoreEverything(title, password, { chooseAll: true });
  // The address book keeps no files: the repositories are the one kind besides the packages.
  assertWholeRestoreLog(restore.rows, { packageName: 'Phones test tweak', kinds: ['repository'] });
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));

  // B now holds A's packages and repositories.
  const packagesB = new Set(phoneB.packages());
  assert.deepEqual(packagesA.filter((line) => !packagesB.has(line)), [], "B's package list holds A's packages");
  assert.deepEqual(phoneB.repositories(), repositoriesA, "B's repositories equal A's");
  console.log(`address book: backup ${backupSeconds.toFixed(1)} s, restore ${restore.seconds.toFixed(1)} s`);
});
