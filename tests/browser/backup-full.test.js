// A backup that runs out of room, as a person meets it: on the FTP server, whose storage allocation the session
// passes, and on the phone, whose temporary folder fills up while a kind is packed. Each run ends with one alert,
// "Backup failed", that says which room ran out and what to do, and no alert before it; what the failed run left on
// the server the next backup removes.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { text } = require('./program');
const { Phone, startFtpServer, connectFtp } = require('./phones');
const { keepProgramLog } = require('./screens');

const account = { user: 'tester', password: 'ftp pw', root: '/phones' };
const noFileFound = 'No file found in';
const running = new Set();
// Each test's FTP server, ended with the tests.
const servers = new Set();
// The small file system laid over a phone's temporary folder, unmounted at the end.
let mounted;

// Ends a phone's program, keeping its log beside the artifacts under the phone's name.
async function stopPhone(phone) {
  running.delete(phone);
  keepProgramLog(phone);
  const log = path.join(process.env.BROWSER_WORK, 'device-log.txt');
  if (fs.existsSync(log)) fs.renameSync(log, path.join(process.env.BROWSER_WORK, `device-log-${phone.folder}.txt`));
  await phone.stop();
}

after(async () => {
  for (const phone of running) await stopPhone(phone).catch(() => {});
  if (mounted) execFileSync('umount', ['--lazy', mounted]);
  for (const server of servers) if (server.exitCode === null) server.kill('SIGKILL');
});

// A text of the table as a pattern, each "%@" standing for any words.
function pattern(key) {
  const parts = text(key).split('%@').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(parts.join('(.+?)'));
}

// A phone with a large note (a kind that takes a while to pack and to store), the packages and stock apps switched
// on, and the FTP server as its storage; `prepare` adds to the device before the program starts.
async function startPhone(name, ftp, prepare = () => {}) {
  const phone = new Phone(`backup-full-${name}`, name);
  running.add(phone);
  await phone.start({
    prepare: (started) => {
      const notes = started.hostPath('var/mobile/Library/Notes');
      fs.mkdirSync(notes, { recursive: true });
      fs.writeFileSync(path.join(notes, 'large.bin'), crypto.randomBytes(12 << 20));
      prepare(started);
    },
  });
  await phone.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps']);
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phone, { port: ftp.port, ...account });
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000, passing: [noFileFound] });
  return phone;
}

// Starts a backup through the main screen's questions; answers once its progress bar is up.
async function startBackup(phone, title) {
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: title });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: title });
  await phone.view('ProgressView').waitFor({ timeout: 20000 });
}

// The run's end: exactly one alert, "Backup failed" with `cause` in it; the screen back in neutral.
async function expectOneFailure(phone, cause) {
  const shown = await phone.alertsUntilQuiet({ timeout: 420000 });
  assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
  assert.ok(shown[0].startsWith(text('BACKUP_FAILED')), `it is the run's end: ${shown[0]}`);
  const named = shown[0].match(cause);
  assert.ok(named, `it names the cause (${cause}): ${shown[0]}`);
  await phone.captioned(text('BACKUP_TEXT')).waitFor({ timeout: 10000 });
  assert.equal(await phone.view('ProgressView').filter({ visible: true }).count(), 0, 'the bar is gone');
  return named;
}

// This device's folder on the server: its history files and its session folders.
function stored(ftp, phone) {
  const folder = path.join(ftp.root, 'phones', 'Tessaly', phone.identity().DeviceName);
  const entries = fs.existsSync(folder) ? fs.readdirSync(folder, { withFileTypes: true }) : [];
  return {
    histories: entries.filter((entry) => entry.isFile() && entry.name.endsWith('.tessarc')).map((entry) => entry.name),
    sessions: entries.filter((entry) => entry.isDirectory()).map((entry) => entry.name),
  };
}

test('an FTP server whose storage is full ends the backup with one alert saying so', async () => {
  // Room for the small kinds, not for the note.
  const ftp = await startFtpServer({ ...account, lifetime: 900, storageLimit: 4 << 20 });
  servers.add(ftp.child);
  const phone = await startPhone('full-server', ftp);
  await startBackup(phone, 'Full server');

  const [, storage] = await expectOneFailure(phone, pattern('BACKUP_STORAGE_FULL'));
  assert.equal(storage, 'FTP', 'it names the storage');
  const failed = stored(ftp, phone);
  assert.deepEqual(failed.histories, [], 'no session is listed for the failed run');
  assert.ok(failed.sessions.length <= 1, `at most the failed run's half session: ${failed.sessions}`);

  // With room again, the next backup goes through and takes away what the failed one left.
  ftp.liftStorageLimit();
  await startBackup(phone, 'Room again');
  const ended = await phone.alertsUntilQuiet({ timeout: 420000 });
  assert.equal(ended.length, 1, `one alert ends the run: ${JSON.stringify(ended, null, 1)}`);
  assert.ok(ended[0].startsWith(text('BACKUP_DONE_TITLE')), `the backup is done: ${ended[0]}`);
  const next = stored(ftp, phone);
  assert.equal(next.histories.length, 1, `one session: ${next.histories}`);
  assert.deepEqual(next.sessions, next.histories.map((name) => name.replace(/\.tessarc$/, '')),
    'no folder of the failed run stays beside it');
  await stopPhone(phone);
  ftp.child.kill('SIGKILL');
});

test('a temporary folder that fills up while a kind is packed ends the backup with one alert naming the kind',
  async () => {
    const ftp = await startFtpServer({ ...account, lifetime: 900 });
    servers.add(ftp.child);
    let temporary;
    const phone = await startPhone('full-phone', ftp, (started) => {
      // The phone's temporary folder on a file system of its own, small enough to fill in a moment.
      temporary = started.hostPath('var/tmp');
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=96m,mode=1777', 'tmpfs', temporary]);
      mounted = temporary;
    });
    await startBackup(phone, 'Full phone');
    // Past the free-space check at the start, something else on the phone takes all the room that is left.
    const filler = path.join(temporary, 'filler');
    try {
      execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=1M'], { stdio: 'ignore' });
    } catch {
      // dd ends with an error when the file system is full: that is what it was for.
    }
    await phone.shot('temporary-folder-filled');

    // The folder stays full: the lists rebuilt after the failure weigh the room again and must say nothing more.
    const [, kind] = await expectOneFailure(phone, pattern('BACKUP_TEMPORARY_SPACE_FULL'));
    assert.ok(kind.trim().length > 0, 'it names the kind');
    assert.doesNotMatch(kind, /_|^[A-Z]+$|\.(tbz|tar)/, `the kind by the name a person knows, not its archive's: ${kind}`);
    const failed = stored(ftp, phone);
    assert.deepEqual(failed.histories, [], 'no session is listed for the failed run');
    assert.deepEqual(failed.sessions, [], 'nothing of the failed run stays on the server');
    fs.rmSync(filler, { force: true });
    await stopPhone(phone);
    ftp.child.kill('SIGKILL');
  });
