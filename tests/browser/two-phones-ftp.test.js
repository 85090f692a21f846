// One phone's setup moved to another over FTP, on the storage tests' pyftpdlib server in FTP's default (active)
// mode: phone A, with a package from a signed loopback repository, backs up everything with a password; phone B, a
// phone of its own with files that differ, connects to the same server, takes A's backups over on the device-backups
// screen (closing on them offers the rename that works on FTP, and says what it takes from A), chooses everything on
// the restore's details screen, restores, and then holds A's files byte for byte, A's packages and A's repositories,
// and its restore log shows every kind it brought back.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, startFtpServer, connectFtp, restoredTrees, makeFilesDiffer, differingFiles,
  assertWholeRestoreLog } = require('./phones');

const phoneA = new Phone('two-phones-ftp-A', 'phoneA');
const phoneB = new Phone('two-phones-ftp-B', 'phoneB');
let server;
let repository;
after(async () => {
  for (const phone of [phoneA, phoneB]) await phone.stop().catch(() => {});
  if (repository) await repository.close();
  if (server && server.exitCode === null) server.kill('SIGTERM');
});

const account = { user: 'tester', password: 'ftp pw', root: '/phones' };
// The FTP backend's own alert for a device folder without sessions, which comes before the main screen's.
const noFileFound = 'No file found in';

test('phone A backs up to FTP, phone B renames its backups to its own and restores them whole', async () => {
  const ftp = await startFtpServer({ ...account, lifetime: 900 });
  server = ftp.child;
  const title = 'Phone A, everything';
  const password = 'moving pw';
  const packageId = 'net.phones.loopbacktweak';

  // Phone A: the sample device with a package from the loopback repository.
  repository = await phoneA.startWithPackage(packageId);
  const nameA = phoneA.identity().DeviceName;
  await connectFtp(phoneA, { port: ftp.port, ...account });
  // The main screen loads from the server at once, in the default (active) mode.
  await phoneA.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000, passing: [noFileFound] });
  const serverRoot = path.join(ftp.root, 'phones', 'Tessaly');
  const backupSeconds = await phoneA.backUpEverything(title, password);
  const folderA = path.join(serverRoot, nameA);
  const historyFiles = fs.readdirSync(folderA).filter((name) => name.endsWith('.tessarc'));
  assert.equal(historyFiles.length, 1, `one session of A on the server: ${fs.readdirSync(folderA)}`);
  const heldA = phoneA.holding();
  await phoneA.stop();

  // Phone B: a phone of its own, with files that differ and without the package.
  await phoneB.start({
    // B's own files, and the repository's key that B trusts as A does.
    prepare: async (phone) => {
      makeFilesDiffer(phone);
      await repository.trustOn(phone);
    },
  });
  const nameB = phoneB.identity().DeviceName;
  assert.notEqual(phoneB.identity().UniqueDeviceID, phoneA.identity().UniqueDeviceID);
  assert.notEqual(nameB, nameA);
  assert.ok(!phoneB.packages().some((line) => line.startsWith(`${packageId} `)), 'B lacks the package');
  assert.ok(differingFiles(heldA.files, phoneB.checksums(restoredTrees)).length > 0, "B's files differ from A's");
  await phoneB.switchOnEverything();
  await phoneB.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phoneB, { port: ftp.port, ...account });
  // B has no backup of its own here, but A has: B opens the device-backups screen.
  await phoneB.openOtherDeviceBackups({ passing: [noFileFound] });
  assert.ok(!fs.existsSync(path.join(serverRoot, nameB)), 'connecting made no folder for B');

  // Device backups: A's entry renamed to B's name (B has no entry: its folder comes with its first store).
  await phoneB.chooseDevice(nameA, nameA);
  await until("A's backup date to show", async () => (await phoneB.view('TableViewCell').count()) > 0, 30000,
    () => phoneB.describeScreen());
  // FTP cannot copy A's backups for B: closing says so, offers the rename and says what it takes from A.
  await phoneB.takeOverByRenaming(nameA, nameB);
  assert.ok(fs.existsSync(path.join(serverRoot, nameB, historyFiles[0])), "A's session is under B's name");
  assert.ok(!fs.existsSync(folderA), "A's folder is gone");
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));
  await phoneB.view('PickerView').waitFor({ state: 'detached', timeout: 20000 });

  // A restore onto another phone starts with none of A's applications, repositories, folders and albums chosen:
  // B chooses them on the details screen.
  const restore = await phoneB.restoreEverything(title, password, { chooseAll: true });
  assertWholeRestoreLog(restore.rows,
    { packageName: 'Phones test tweak', kinds: ['repository', 'data', 'application', 'folder', 'album'] });
  await phoneB.tap(phoneB.button(text('CLOSE_BUTTON')));

  // B now holds A's files, packages and repositories.
  phoneB.assertHolds(heldA);
  console.log(`FTP (pyftpdlib, active mode): backup ${backupSeconds.toFixed(1)} s, restore ` +
    `${restore.seconds.toFixed(1)} s`);
});
