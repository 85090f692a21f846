// Backups to pyftpdlib as Debian ships it, none of the test server's mends: a server restarted on an empty disk,
// whose folder of this phone is gone, takes the next backup in a new folder; and a server whose disk fills during
// the backup ends the run with one alert that names the full storage (the server resets the upload's data
// connection and says "426 ... transfer aborted.").
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, connectFtp } = require('./phones');

const sourceDir = path.resolve(__dirname, '..', '..');
const work = process.env.BROWSER_WORK;
const account = { user: 'tester', password: 'ftp pw', root: '/phones' };
const noFileFound = 'No file found in';
const running = new Set();
const servers = new Set();
let mounted;

after(async () => {
  for (const phone of running) await phone.stop().catch(() => {});
  for (const server of servers) if (server.exitCode === null) server.kill('SIGKILL');
  if (mounted) execFileSync('umount', ['--lazy', mounted]);
});

// Stock pyftpdlib on `root`, on `port` (a free one for 0); the port it listens on.
async function startStockServer(name, root, port = 0) {
  const portFile = path.join(work, `${name}.port`);
  fs.rmSync(portFile, { force: true });
  const child = spawn('/usr/bin/python3', [path.join(sourceDir, 'tests/storage/ftp/ftp_test_server.py'),
    '--root', root, '--user', account.user, '--password', account.password, '--port-file', portFile,
    '--port', String(port), '--lifetime', '900', '--packaged'], { stdio: ['ignore', 'ignore', 'inherit'] });
  servers.add(child);
  await until('the FTP server to start', () => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim(),
    60000);
  return { child, port: Number(fs.readFileSync(portFile, 'utf8').trim()) };
}

async function stopServer(server) {
  if (server.child.exitCode !== null) return;
  server.child.kill('SIGKILL');
  await new Promise((resolve) => server.child.once('exit', resolve));
}

// A phone with a large note (a kind that takes a while to store), packages and stock apps on, the server its storage.
async function startPhone(name, port) {
  const phone = new Phone(`ftp-stock-${name}`, name);
  running.add(phone);
  await phone.start({
    prepare: (started) => {
      const notes = started.hostPath('var/mobile/Library/Notes');
      fs.mkdirSync(notes, { recursive: true });
      fs.writeFileSync(path.join(notes, 'large.bin'), crypto.randomBytes(12 << 20));
    },
  });
  await phone.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps']);
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await connectFtp(phone, { port, ...account });
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000, passing: [noFileFound] });
  return phone;
}

async function backUp(phone, title) {
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: title });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: title });
  await phone.view('ProgressView').waitFor({ timeout: 20000 });
  const shown = await phone.alertsUntilQuiet({ timeout: 420000 });
  assert.equal(shown.length, 1, `one alert ends the run: ${JSON.stringify(shown, null, 1)}`);
  return shown[0];
}

function histories(root, phone) {
  const folder = path.join(root, 'phones', 'Tessaly', phone.identity().DeviceName);
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith('.tessarc')) : [];
}

test('a stock server restarted on an empty disk takes the next backup in a new folder', async () => {
  const root = path.join(work, 'stock-root');
  fs.rmSync(root, { recursive: true, force: true });
  fs.mkdirSync(root, { recursive: true });
  let server = await startStockServer('restarted', root);
  const phone = await startPhone('restarted', server.port);
  const first = await backUp(phone, 'Before the restart');
  assert.ok(first.startsWith(text('BACKUP_DONE_TITLE')), `the first backup is done: ${first}`);
  assert.equal(histories(root, phone).length, 1);

  await stopServer(server);
  fs.rmSync(root, { recursive: true, force: true });
  fs.mkdirSync(root, { recursive: true });
  server = await startStockServer('restarted', root, server.port);
  const later = await backUp(phone, 'After the restart');
  await phone.shot('backup-after-restart');
  assert.ok(later.startsWith(text('BACKUP_DONE_TITLE')), `the backup is done: ${later}`);
  assert.equal(histories(root, phone).length, 1, 'the session is in a new folder of this phone');
  await phone.stop();
  running.delete(phone);
  await stopServer(server);
});

test('a stock server whose disk fills ends the backup with one alert naming the full storage', async () => {
  // Room for the small kinds, not for the note.
  const root = path.join(work, 'stock-full');
  fs.mkdirSync(root, { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m,mode=0777', 'tmpfs', root]);
  mounted = root;
  const server = await startStockServer('full', root);
  const phone = await startPhone('full', server.port);
  const ended = await backUp(phone, 'Full disk');
  await phone.shot('backup-full-disk');
  assert.ok(ended.startsWith(text('BACKUP_FAILED')), `the backup failed: ${ended}`);
  const full = text('BACKUP_STORAGE_FULL').split('%@')[0];
  assert.ok(ended.includes(full), `it names the full storage: ${ended}`);
  assert.ok(ended.includes('FTP'), `it names FTP: ${ended}`);
  await phone.stop();
  running.delete(phone);
  await stopServer(server);
});
