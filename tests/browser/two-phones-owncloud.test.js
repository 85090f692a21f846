// One phone's setup moved to another over ownCloud, on the storage tests' Apache WebDAV server: phone A, with a
// package from a signed loopback repository, backs up everything with a password; phone B, a phone of its own with
// files that differ, connects to the same server (its server screen makes B's own, empty folder), renames A's
// backups to its own name over that empty entry on the device-backups screen, restores them, and then holds A's
// files byte for byte, A's packages and A's repositories.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { startRepository, restoredTrees, makeFilesDiffer, differingFiles, assertWholeRestoreLog } = require('./phones');
const { NamedPhone, switchOnEverything, startWebDavServer, connectOwnCloud } = require('./cloud-phones');

const nameA = "Anna's iPhone";
const nameB = "Ben's iPhone";
const phoneA = new NamedPhone('two-phones-owncloud-A', 'phoneA', nameA);
const phoneB = new NamedPhone('two-phones-owncloud-B', 'phoneB', nameB);
let server;
let repository;
after(async () => {
  for (const phone of [phoneA, phoneB]) await phone.stop().catch(() => {});
  if (repository) await repository.close();
  if (server && server.child.exitCode === null) server.child.kill('SIGKILL');
});

test('phone A backs up to ownCloud, phone B renames its backups to its own and restores them whole', async () => {
  server = await startWebDavServer({ user: 'backup', password: 's3cret Pa55:word' });
  const title = 'Phone A, everything';
  const password = 'moving pw';
  const packageId = 'net.phones.loopbacktweak';
  const tessaly = path.join(server.served, 'Tessaly');

  // Phone A: the sample device with a package from the loopback repository.
  await phoneA.start({
    trust: server.trust,
    prepare: async (phone) => {
      server.trustOn(phone);
      repository = await startRepository(phone, packageId);
      await repository.trustOn(phone, { add: true });
    },
  });
  assert.equal(phoneA.identity().DeviceName, nameA);
  assert.ok(phoneA.packages().some((line) => line.startsWith(`${packageId} `)), 'A has the loopback package');
  await switchOnEverything(phoneA);
  await connectOwnCloud(phoneA, server);
  await phoneA.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000 });
  const backupSeconds = await phoneA.backUpEverything(title, password);
  const folderA = path.join(tessaly, nameA);
  const historyFiles = fs.readdirSync(folderA).filter((name) => name.endsWith('.tessarc'));
  assert.equal(historyFiles.length, 1, `one session of A on the server: ${fs.readdirSync(folderA)}`);
  const heldA = phoneA.holding();
  await phoneA.stop();

  // Phone B: a phone of its own, with files that differ and without the package.
  await phoneB.start({
    trust: server.trust,
    prepare: async (phone) => {
      server.trustOn(phone);
      makeFilesDiffer(phone);
      await repository.trustOn(phone);
    },
  });
  assert.equal(phoneB.identity().DeviceName, nameB);
  assert.notEqual(phoneB.identity().UniqueDeviceID, phoneA.identity().UniqueDeviceID);
  assert.ok(!phoneB.packages().some((line) => line.startsWith(`${packageId} `)), 'B lacks the package');
  assert.ok(differingFiles(heldA.files, phoneB.checksums(restoredTrees)).length > 0, "B's files differ from A's");
  await switchOnEverything(phoneB);
  await connectOwnCloud(phoneB, server);
  assert.deepEqual(fs.readdirSync(path.join(tessaly, nameB)), [], "the server screen made B's folder, empty");
  // Another device has backups here: the main screen offers them, and Yes opens the device-backups screen.
  await phoneB.answer(text('USE_OTHER_DEVICE_BACKUP_MESSAGE'), text('YES_BUTTON'), { timeout: 60000 });
  await phoneB.view('PickerView').waitFor({ timeout: 30000 });

  // Device backups: A's entry renamed to B's name, over B's entry that holds no backup (the wheel starts on B's own
  // entry, which the server screen made).
  await phoneB.shot('device-backups');
  await phoneB.chooseDevice(nameA, nameB);
  await until("A's backup date to show", async () => (await phoneB.view('TableViewCell').count()) > 0, 30000,
    () => phoneB.describeScreen());
  await phoneB.renameChosenDevice(nameA, nameB);
  assert.ok(fs.existsSync(path.join(tessaly, nameB, historyFiles[0])), "A's session is under B's name");
  assert.ok(!fs.existsSync(folderA), "A's folder is gone");
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));
  await phoneB.view('PickerView').waitFor({ state: 'detached', timeout: 20000 });

  const restore = await phoneB.restoreEverything(title, password, { chooseAll: true });
  console.log(`ownCloud (Apache WebDAV): backup ${backupSeconds.toFixed(1)} s, restore ${restore.seconds.toFixed(1)} s`);
  assertWholeRestoreLog(restore.rows,
    { packageName: 'Phones test tweak', kinds: ['repository', 'data', 'application', 'folder', 'album'] });
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON'))).catch(() => {});

  // B now holds A's files, packages and repositories.
  phoneB.assertHolds(heldA);
});
