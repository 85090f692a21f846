// The photo albums in a browser, one whole path as a person takes it, on the device's photo library ("Camera Roll": three photos and a
// movie; "Sintra": two photos; "Market day": a photo and the movie; "To print": empty): the scans of packages,
// photos and videos switched on in the in-app settings, then from the main screen's
// Details in backup mode to the Apple tab's Photos row and its albums, an album ticked off and on again with its
// mark and the tab's Photos line following, and the choice seen in the main screen's estimated size and kept when
// the albums are opened again.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');

const program = new Program('albums');
after(() => program.stop());

const estimatedSize = () => program.labels().then((shown) => shown.find((t) => t.startsWith(text('ESTIMATED_SIZE'))));
// A size as every screen writes it ("2.4 MB", "512 KB", "300 bytes"), in MiB; one decimal at most is shown.
function mebibytes(shown) {
  const found = /([\d.,]+)\s*(bytes|KB|MB|GB)/.exec(shown || '');
  if (!found) return 0;
  return parseFloat(found[1].replace(/,/g, '')) * { bytes: 1 / 1048576, KB: 1 / 1024, MB: 1, GB: 1024 }[found[2]];
}
// The tab's status line: "selected/all Stock apps selected [size]".
const statusLine = () => program.labels().then((shown) => shown.find((t) => /^\d+\/\d+ /.test(t)));

test('from the main screen to the albums and back, ticking an album', async () => {
  await program.start();
  const { page } = program;
  // From the settings screen: leaving it has the photo library scanned again (the offer of the no-scans warning
  // leads to the same switches, but the library is then not scanned until the next start).
  await program.switchOnAtStart(['Scan Cydia packages', 'Scan Photos', 'Scan Videos'], { throughSettings: true });
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.enterMode(text('BACKUP_TEXT'));
  await program.expectLabel(text('ESTIMATED_SIZE'));
  await program.shot('backup-mode');

  // Details, then the Apple tab, whose Photos row shows the chosen part of the library's photos.
  await program.tap(program.button(text('DETAILS_LBL')));
  const appleTab = program.view('TabBarItem', text('Apple'), { exact: true });
  await program.tap(appleTab);
  const label = (shown) => page.locator('[data-kind="Label"]', { hasText: new RegExp(`^${shown}$`) });
  const photosRow = program.view('TableViewCell').filter({ has: label(text('PHOTOS_LABEL')) });
  const photosLine = async () => (await photosRow.locator('[data-kind="Label"]').allTextContents())
    .find((t) => /\//.test(t));
  await until('the Photos row to show the measured photos', async () => (await photosRow.count()) > 0 &&
    /^[^/]+\/[^/]+$/.test((await photosLine()) || ''), 30000, async () => `; the screen shows:\n${await program.describe()}`);
  // The estimate counts the albums once they are measured, which the Photos and Videos rows now show.
  const videosRow = program.view('TableViewCell').filter({ has: label(text('VIDEOS_LABEL')) });
  const wholeOf = async (row) => mebibytes(((await row.locator('[data-kind="Label"]').allTextContents())
    .find((t) => /\//.test(t)) || '/0').split('/')[1]);
  const albumsSize = (await wholeOf(photosRow)) + (await wholeOf(videosRow));
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  await until('the estimate to count the albums', async () =>
    mebibytes(await estimatedSize()) >= albumsSize * 0.95 - 0.001, 10000,
  async () => ` (it reads ${await estimatedSize()}, the albums hold ${albumsSize.toFixed(3)} MiB)`);
  const sizeAtStart = await estimatedSize();
  await program.tap(program.button(text('DETAILS_LBL')));
  await program.tap(appleTab);
  await until('the Photos row to show the measured photos again', async () => (await photosRow.count()) > 0 &&
    /^[^/]+\/[^/]+$/.test((await photosLine()) || ''), 10000);
  const lineAtStart = await photosLine();
  const statusAtStart = await statusLine();
  assert.ok(statusAtStart, `the tab has its status line: ${JSON.stringify(await program.labels())}`);
  const [chosen, whole] = lineAtStart.split('/');
  assert.equal(chosen, whole, `every photo is chosen at first: ${lineAtStart}`);
  await program.shot('apple-tab');

  // The albums with photos, each measured; the empty one is not listed.
  await program.tap(photosRow);
  await program.view('NavigationBar', text('PHOTOS_LABEL')).waitFor({ timeout: 10000 });
  const album = (name) => program.view('TableViewCell').filter({ has: label(name) });
  const sintra = album('Sintra');
  await until('the albums to be listed and measured', async () => (await sintra.count()) > 0 &&
    /^2 photos \([\d.,]+ (bytes|KB|MB|GB)\)$/.test((await sintra.locator('[data-kind="Label"]').allTextContents())[1] || ''),
  15000, async () => `; the screen shows:\n${await program.describe()}`);
  assert.equal(await album('To print').count(), 0, 'the empty album is left out');
  assert.equal(await album('Camera Roll').count(), 1);
  assert.equal(await album('Market day').count(), 1);
  const state = sintra.locator('[data-kind="Button"]:not([aria-label])');
  const mark = async () => (await program.described(state)).properties?.image?.name;
  await until('Sintra to show the backup mark', async () => (await mark()) === 'BackupIndicatorOn', 5000,
    async () => ` (it shows ${await mark()})`);
  await program.shot('albums');

  // Ticking Sintra off: its mark goes, the Photos line counts its photos out.
  await program.tap(sintra);
  await until('Sintra to lose its mark', async () => (await mark()) === 'BackupIndicatorOff', 5000,
    async () => ` (it shows ${await mark()})`);
  await program.shot('sintra-unticked');
  await program.tapBack();
  await until('the Photos line to leave Sintra out', async () => (await photosLine())?.split('/')[0] !== chosen &&
    (await photosLine())?.split('/')[1] === whole, 10000, async () => ` (it reads ${await photosLine()})`);
  await until('the status line to leave Sintra out', async () => (await statusLine()) !== statusAtStart, 10000,
    async () => ` (it reads ${await statusLine()})`);
  await program.shot('apple-tab-without-sintra');

  // On the main screen the estimate is smaller.
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  await until('the estimated size to leave Sintra out', async () => (await estimatedSize()) !== sizeAtStart, 10000,
    async () => ` (it reads ${await estimatedSize()})`);
  await program.shot('main-screen-without-sintra');

  // Opened again, the albums keep the choice; ticking Sintra on brings everything back.
  await program.tap(program.button(text('DETAILS_LBL')));
  await program.tap(appleTab);
  await until('the Photos line to still leave Sintra out', async () => (await photosLine())?.split('/')[0] !== chosen,
    10000, async () => ` (it reads ${await photosLine()})`);
  await program.tap(photosRow);
  await program.view('NavigationBar', text('PHOTOS_LABEL')).waitFor({ timeout: 10000 });
  await until('Sintra to show it stays unticked', async () => (await mark()) === 'BackupIndicatorOff', 5000,
    async () => ` (it shows ${await mark()})`);
  await program.tap(sintra);
  await until('Sintra to show its mark again', async () => (await mark()) === 'BackupIndicatorOn', 5000,
    async () => ` (it shows ${await mark()})`);
  await program.shot('sintra-ticked');
  await program.tapBack();
  await until('the Photos line to count every photo again', async () => (await photosLine()) === lineAtStart, 10000,
    async () => ` (it reads ${await photosLine()})`);
  await until('the status line to count Sintra again', async () => (await statusLine()) === statusAtStart, 10000,
    async () => ` (it reads ${await statusLine()})`);
  await program.tapBack();
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });
  await until('the estimated size to count Sintra again', async () => (await estimatedSize()) === sizeAtStart, 10000,
    async () => ` (it reads ${await estimatedSize()})`);
  await program.shot('main-screen');
});
