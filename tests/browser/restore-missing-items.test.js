// A restore of a backup that lacks one item of each kind, as a damaged or half-copied storage leaves it: a backup to
// the local folder of preference files, a folder whose items are picked (the ringtones) and applications' data,
// then on the storage one preference file taken out of the preferences' archive, one ringtone out of its folder's
// archive and one application's archive removed. The restore's end alert and its log name each of the three with
// its reason and nothing else; everything else comes back byte for byte.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { text, until } = require('./program');
const { Phone, notRestoredRows, restoreReasons } = require('./phones');

const phone = new Phone('restore-missing-items', 'device');
after(() => phone.stop());

const preferences = 'var/mobile/Library/Preferences';
// Preference files of the sample device: the one the storage loses, and two that stay in its archive.
const lostPreference = 'com.halvenport.statustint.plist';
const keptPreferences = ['com.halvenport.weatherglance.plist', 'com.apple.weather.plist'];
// The user's ringtones of the package-managed ringtone folder: the sample's own and one more beside it.
const ringtones = 'Library/Ringtones';
const lostRingtone = 'Second.m4r';
const keptRingtone = 'MyTone.m4r';
// Applications of the sample device with data of their own, by the name the screens show.
const lostApplication = { name: 'Tidewatch', id: 'net.harbourline.tidewatch' };
const keptApplication = { name: 'Fieldnote', id: 'com.pinecrest.fieldnote' };

test('a restore names each item its backup lacks and brings back the rest', async () => {
  await phone.start({
    prepare: (started) => fs.writeFileSync(started.hostPath(path.join(ringtones, lostRingtone)),
      crypto.randomBytes(8192)),
  });
  // The package scan brings the tab of the preference files.
  await phone.switchOnAtStart(['Scan Cydia packages', 'Scan AppStore\u2122 applications', 'Scan other options']);
  // The first load of a fresh program reads every folder of the catalogue: slow on a loaded machine.
  await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 120000 });

  // The backup of every list the tabs offer, as restore-mode's choice below takes every one.
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.chooseEverythingToRestore();
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await phone.answer(text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), { field: 'Missing items' });
  await phone.answer(text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), { field: 'Made by the browser test' });
  const done = phone.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await until('the backup to end', async () => (await phone.alert().count()) > 0 &&
    !(await phone.alert().textContent()).includes(text('BACKUP_CONFIRMATION_MESSAGE')), 120000);
  assert.equal(await done.count(), 1, `the backup ends done: ${await phone.alertText()}`);
  await phone.tap(phone.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });

  // What the restore is to bring back, as the backup found it.
  const lostApplicationData = dataFolderOf(lostApplication.id);
  const keptApplicationData = dataFolderOf(keptApplication.id);
  const keptFiles = [...keptPreferences.map((name) => `${preferences}/${name}`), `${ringtones}/${keptRingtone}`,
    ...filesUnder(`${keptApplicationData}/Documents`)];
  const lostFiles = [`${preferences}/${lostPreference}`, `${ringtones}/${lostRingtone}`,
    ...filesUnder(`${lostApplicationData}/Documents`)];
  assert.ok(keptFiles.length > 3 && lostFiles.length > 2, 'the applications have documents');
  const before = checksums(keptFiles);

  // The storage loses one item of each kind.
  const session = sessionFolder();
  const dropped = python(damageScript, session, lostPreference, lostRingtone, lostApplication.id);
  assert.deepEqual(JSON.parse(dropped), { preference: true, ringtone: true, application: true },
    'each item was in the backup and is gone from it');
  // The phone loses them too, and the ones kept, so that the restore shows what it writes.
  for (const file of [...keptFiles, ...lostFiles]) fs.rmSync(phone.hostPath(file));

  // The restore of every list.
  await phone.enterMode(text('RESTORE_TEXT'));
  await phone.chooseEverythingToRestore();
  await phone.tap(phone.button(text('RESTORE_TEXT')));
  await phone.answer(text('RESTORE_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await phone.answer(text('RESTORE_PKG_FW_COMPATIBLE_MESSAGE'), text('NO_BUTTON'));
  await phone.view('ProgressView').waitFor({ timeout: 20000 });
  const ended = phone.alert().filter({ hasText: text('RESTORE_INCOMPLETE_TITLE') });
  await until('the restore to end', async () => (await phone.alert().count()) > 0, 120000,
    async () => await phone.describeScreen());
  await phone.shot('restore-incomplete');
  assert.equal(await ended.count(), 1, `the restore ends incomplete: ${await phone.alertText()}`);

  // The alert names the three, each with its reason, and nothing else.
  const expected = [
    `${lostPreference}: ${text('RESTORE_REASON_NOT_IN_BACKUP')}`,
    `${lostRingtone}: ${text('RESTORE_REASON_NOT_IN_BACKUP')}`,
    `${lostApplication.name}: ${text('RESTORE_REASON_NOT_FETCHED')}`,
  ].sort();
  const said = await phone.alertText(ended);
  const reasons = restoreReasons();
  const problemLines = said.split('\n').filter((line) => reasons.some((reason) => line.endsWith(`: ${reason}`)));
  assert.deepEqual(problemLines.sort(), expected, `the alert names what is missing, and only that:\n${said}`);
  assert.doesNotMatch(said, /APPLICATIONS_DATA|PREFERENCES|\.tbz|\.tar|<|errno|No such file|Couldn't/,
    'no archive name or raw error text');
  // The application that did not come from the storage may come at a second restore; no password was set.
  assert.ok(said.includes(text('RESTORE_AGAIN_ADVICE')), `the alert says what to do:\n${said}`);
  assert.doesNotMatch(said, /password/i, 'a backup without a password is not said to need one');
  assert.equal(await phone.alertButton(ended, text('REBOOT_BUTTON')).count(), 0, 'no reboot for a partial restore');

  // The log lists the same three as not restored, and the kinds they belong to as restored.
  await phone.tap(phone.alertButton(ended, text('VIEW_LOG_BUTTON')));
  await phone.view('Label', text('RESTORE_LOG_NOT_RESTORED')).first().waitFor({ timeout: 10000 });
  await phone.shot('restore-log');
  const rows = await phone.logRows();
  const expectedRows = expected.map((line) => line.replace(/: (.)/, (_, first) => ` / ${first.toUpperCase()}`));
  assert.deepEqual(notRestoredRows(rows).sort(), expectedRows.sort(),
    `the log names what is missing, and only that:\n${rows.join('\n')}`);
  for (const row of [`${text('PREFS_FILES')} / ${text('RESTORE_LOG_KIND_DATA')}`,
    `${text('RINGTONES_CYDIA')} / ${text('RESTORE_LOG_KIND_FOLDER')}`,
    `${keptApplication.name} / ${text('RESTORE_LOG_KIND_APPLICATION')}`]) {
    assert.ok(rows.includes(row), `the log lists ${row} as restored:\n${rows.join('\n')}`);
  }
  assert.ok(!rows.some((row) => row.startsWith(`${lostApplication.name} / ${text('RESTORE_LOG_KIND_APPLICATION')}`)),
    `the lost application is not listed as restored:\n${rows.join('\n')}`);
  await phone.tap(phone.button(text('CLOSE_BUTTON')));
  await phone.view('Label', text('RESTORE_LOG_NOT_RESTORED')).first().waitFor({ state: 'detached' });

  // What the backup held came back as it was; what it lacked did not appear.
  assert.deepEqual(differing(before, checksums(keptFiles)), [], 'the items kept came back byte for byte');
  assert.deepEqual(lostFiles.filter((file) => fs.existsSync(phone.hostPath(file))), [],
    'nothing came back of the lost items');
});

// The one session folder of the local folder's storage.
function sessionFolder() {
  const storage = phone.hostPath('var/mobile/Library/Preferences/Tessaly');
  const sessions = fs.readdirSync(storage, { withFileTypes: true })
    .filter((entry) => entry.isDirectory() && /^\d{4}-\d\d-\d\d_/.test(entry.name)).map((entry) => entry.name);
  assert.equal(sessions.length, 1, `the backup made one session folder: ${JSON.stringify(sessions)}`);
  return path.join(storage, sessions[0]);
}

// The data container of the application `id` (a device path), found by the container's own record.
function dataFolderOf(id) {
  const containers = 'var/mobile/Containers/Data/Application';
  for (const uuid of fs.readdirSync(phone.hostPath(containers))) {
    const record = phone.hostPath(`${containers}/${uuid}/.com.apple.mobile_container_manager.metadata.plist`);
    if (fs.existsSync(record) && fs.readFileSync(record).includes(Buffer.from(id))) return `${containers}/${uuid}`;
  }
  assert.fail(`the device has a data container of ${id}`);
}

// The regular files below a device folder, as device paths.
function filesUnder(devicePath) {
  return fs.readdirSync(phone.hostPath(devicePath), { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(phone.device, path.join(entry.parentPath ?? entry.path, entry.name)));
}

function checksums(files) {
  return new Map(files.map((file) => [file,
    crypto.createHash('sha256').update(fs.readFileSync(phone.hostPath(file))).digest('hex')]));
}

function differing(before, after) {
  return [...before].filter(([file, sum]) => after.get(file) !== sum).map(([file]) => file);
}

function python(script, ...args) {
  return execFileSync('/usr/bin/python3', ['-c', script, ...args], { encoding: 'utf8' });
}

// Takes the items out of a session folder as the storage holds it (archives without encryption): the preference
// file out of the preferences' archive (its parts joined, the member dropped, stored again as one part), the
// ringtone out of the inner archive of its folder's archive, and the application's archive (the one that holds its
// bundle id's preferences) away. Prints which it found.
const damageScript = String.raw`
import bz2, io, json, os, sys, tarfile
session, preference, ringtone, application = sys.argv[1:5]
found = {}

def rewritten(data, drop):
    source = tarfile.open(fileobj=io.BytesIO(data))
    out = io.BytesIO()
    target = tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT)
    dropped = False
    for member in source.getmembers():
        if drop(member):
            dropped = True
            continue
        content = source.extractfile(member) if member.isfile() else None
        replaced = drop.replace(member, content) if hasattr(drop, "replace") else None
        if replaced is not None:
            member.size = len(replaced)
            content = io.BytesIO(replaced)
        target.addfile(member, content)
    target.close()
    return out.getvalue(), dropped

# An archive is stored as a plain tar or compressed with bzip2; it is written back in its own form.
def opened(data):
    return (bz2.decompress(data), bz2.compress) if data.startswith(b"BZh") else (data, lambda plain: plain)

index = os.path.join(session, "PREFERENCES.idx")
parts = [line for line in open(index).read().split("\n") if line]
data, packed = opened(b"".join(open(os.path.join(session, "PREFERENCES", part), "rb").read() for part in parts))
data, found["preference"] = rewritten(data, lambda m: m.name.endswith("/" + preference))
for part in parts:
    os.remove(os.path.join(session, "PREFERENCES", part))
open(os.path.join(session, "PREFERENCES", "PREFERENCES-000"), "wb").write(packed(data))
open(index, "w").write("PREFERENCES-000\n")

class InnerRingtone:
    dropped = False
    def __call__(self, member):
        return False
    def replace(self, member, content):
        if not member.name.endswith(".tar"):
            return None
        inner, dropped = rewritten(content.read(), lambda m: m.name.endswith("/Ringtones/" + ringtone))
        self.dropped = self.dropped or dropped
        return inner
found["ringtone"] = False
for name in os.listdir(session):
    if not name.endswith(".tbz"):
        continue
    path = os.path.join(session, name)
    data, packed = opened(open(path, "rb").read())
    if ringtone.encode() not in data:
        continue
    drop = InnerRingtone()
    data, _ = rewritten(data, drop)
    open(path, "wb").write(packed(data))
    found["ringtone"] = found["ringtone"] or drop.dropped

found["application"] = False
folder = os.path.join(session, "APPLICATIONS_DATA")
for name in os.listdir(folder):
    path = os.path.join(folder, name)
    names = tarfile.open(path).getnames()
    if any(n.endswith("/Preferences/" + application + ".plist") for n in names):
        os.remove(path)
        found["application"] = True
print(json.dumps(found))
`;
