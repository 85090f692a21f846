// A history file from outside with a hostile session title (CR, LF, NUL and 3,000 letters), as another program or a
// damaged storage leaves one: the main screen shows the title as one line, cut to fit its label, in backup and in
// restore mode. The file is a real backup's, its title rewritten with Python's plistlib (keyed archive, zlib, Base64).
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { Program, text, until } = require('./program');
const { answerAlert, keepProgramLog } = require('./screens');

const program = new Program('session-title');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

const title = 'Holiday';
const hostile = `Evil\r\nline\u0000two ${'x'.repeat(3000)}`;

// Rewrites the title string of the history file in place.
function rewriteTitle(file) {
  execFileSync('/usr/bin/python3', ['-c', [
    'import base64, json, plistlib, sys, zlib',
    'path, old, new = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])',
    'archive = plistlib.loads(zlib.decompress(base64.b64decode(open(path, "rb").read())))',
    'objects = archive["$objects"]',
    'hits = [i for i, o in enumerate(objects) if o == old]',
    'assert hits, "no title in the history file"',
    'for i in hits: objects[i] = new',
    'data = zlib.compress(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY), 9)',
    'open(path, "wb").write(base64.b64encode(data))',
  ].join('\n'), file, title, JSON.stringify(hostile)]);
}

// Every label's text and whether it holds a control character.
const labelTexts = () => program.page.evaluate(() => [...document.querySelectorAll('#screen [data-kind="Label"]')]
  .map((label) => label.textContent));

test('a hostile session title shows as one line cut to fit', async () => {
  await program.start();
  await program.switchOnAtStart(['Scan Cydia packages']);
  await answerAlert(program, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.expectLabel(text('ESTIMATED_SIZE'), 30000);

  await program.enterMode(text('BACKUP_TEXT'));
  await program.button(text('DETAILS_LBL')).waitFor();
  await program.tap(program.button(text('BACKUP_TEXT')));
  await answerAlert(program, text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerAlert(program, text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), title);
  await answerAlert(program, text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), 'Before the rewrite');
  const done = program.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
  await done.waitFor({ timeout: 120000 });
  await program.tap(program.alertButton(done, text('OK_BUTTON')));
  await done.waitFor({ state: 'detached' });

  const storage = program.hostPath('var/mobile/Library/Preferences/Tessaly');
  const [history] = fs.readdirSync(storage).filter((name) => name.endsWith('.tessarc'));
  assert.ok(history, 'the backup stored its history file');
  rewriteTitle(path.join(storage, history));

  // The storage read again, as the storage icon does.
  await program.tap(program.captioned('local storage'));
  await until('the rewritten title to show', async () => (await labelTexts()).some((t) => t.startsWith('Evil line')),
    60000, async () => ` (the labels read ${JSON.stringify(await labelTexts())})`);
  for (const shown of (await labelTexts()).filter((t) => t.includes('Evil'))) {
    assert.doesNotMatch(shown, /[\u0000-\u001f]/, `one line: ${JSON.stringify(shown)}`);
    assert.ok(shown.length < 80, `cut to fit: ${shown.length} characters`);
    assert.ok(shown.includes('\u2026'), `cut with an ellipsis: ${shown}`);
  }
  await program.shot('hostile-title-backup-mode');
  await program.enterMode(text('RESTORE_TEXT'));
  await program.expectLabel(/^Evil line two x+\u2026 \[/, 10000);
  await program.shot('hostile-title-restore-mode');
});
