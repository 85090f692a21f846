// What the screens draw, looked at as a person sees them: the back button on the tinted navigation bar reads as
// well as the bar's title, the info buttons are rings with their letter (the harness's screenshots fail on a
// character drawn as an empty box), the stock-app icons share one size and the chosen tab, and only that one, reads
// as chosen on the tab bar, and a package's details show its whole maintainer.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');
const { contrastOf } = require('../platform/display/browser/harness');

const program = new Program('drawing');
after(() => program.stop());

// The back button and the title of the navigation bar on top stand out from the bar alike.
async function expectReadableBack(screen) {
  const bar = program.view('NavigationBar').last();
  const back = bar.locator('[data-kind="BarButtonItem"]').first();
  await program.steady(back);
  const title = bar.locator(':scope > [data-kind="Label"]').filter({ hasText: /\S/ });
  const views = [['back button', back], ...((await title.count()) ? [['title', title.first()]] : [])];
  for (const [name, locator] of views) {
    const seen = await contrastOf(program.page, locator);
    assert.ok(seen >= 3, `${screen}: the ${name} stands out ${seen.toFixed(2)}:1 from the bar`);
  }
}

test('back buttons, info buttons, stock-app icons and package details are drawn so that a person can read them',
  async () => {
    await program.start();
    const { page } = program;
    // The in-app settings, reached from the start-up offer, have a back button on the tinted bar.
    const warning = program.alert().filter({ hasText: text('NO_SCANS_ENABLED_MESSAGE') });
    await warning.waitFor({ timeout: 30000 });
    await program.tap(program.alertButton(warning, text('YES_BUTTON')));
    for (const label of ['Scan Cydia packages', 'Scan Apple stock apps']) {
      assert.equal(await program.tapSwitch(label), true, `${label} is on`);
    }
    await expectReadableBack('in-app settings');
    await program.shot('in-app-settings');
    await program.tapBack();
    await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

    // The settings screen: the FTP row's info button is a ring with its letter in it.
    await program.tap(program.captioned(text('SETTINGS_LBL')));
    const ftpRow = program.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', 'FTP') });
    await program.reveal(ftpRow);
    const info = ftpRow.locator('[data-kind="Button"]');
    await program.steady(info);
    assert.equal((await program.described(info)).properties.buttonType, 'detailDisclosure');
    const ring = await info.locator('.face > span').evaluate((mark) => ({ text: mark.textContent,
      radius: getComputedStyle(mark).borderRadius, border: parseFloat(getComputedStyle(mark).borderTopWidth) > 0 }));
    assert.deepEqual(ring, { text: 'i', radius: '50%', border: true }, 'the info button is drawn as a ring');
    const infoBox = await info.boundingBox();
    const rowBox = await ftpRow.boundingBox();
    const chevron = await ftpRow.locator('.accessory').boundingBox();
    assert.ok(chevron.x >= infoBox.x + infoBox.width, 'the chevron follows the info button, clear of it');
    assert.ok(infoBox.x + infoBox.width <= rowBox.x + rowBox.width, 'the info button lies inside its row');
    await expectReadableBack('settings');
    await program.shot('settings');
    await program.tapBack();

    // The Apple tab: every stock app's icon is drawn at one size. Back from the settings the main screen loads its
    // data again; a person waits for the loading overlay to go before touching the screen beneath it.
    const loading = program.page.locator('#screen [data-kind="ProgressOverlay"]:visible');
    await until('the main screen to finish loading', async () => (await loading.count()) === 0, 60000);
    // Details works as soon as it reads so: a person taps it while the mode is still settling in.
    await program.tap(program.captioned(text('BACKUP_TEXT')));
    await program.tap(program.button(text('DETAILS_LBL')));
    await program.tap(program.view('TabBarItem', 'Apple'));
    const contacts = program.view('TableViewCell', text('CONTACTS_LABEL'));
    await program.steady(contacts);
    const sizes = await page.locator('#screen [data-kind="TableViewCell"] [data-kind="ImageView"]').evaluateAll(
      (icons) => icons.filter((icon) => !icon.classList.contains('hidden')).map((icon) => {
        const box = icon.getBoundingClientRect();
        return `${Math.round(box.width)}x${Math.round(box.height)}`;
      }));
    assert.ok(sizes.length >= 5, `the stock apps show their icons: ${JSON.stringify(sizes)}`);
    assert.deepEqual([...new Set(sizes)], [sizes[0]], 'every stock-app icon has the same size');
    await expectReadableBack('Apple tab');
    // The chosen tab, its picture and title, stands out from the tinted tab bar.
    const tabSeen = await contrastOf(page, program.view('TabBarItem', 'Apple'));
    assert.ok(tabSeen >= 3, `the chosen tab stands out ${tabSeen.toFixed(2)}:1 from the tab bar`);
    await program.shot('apple-tab');

    // A package whose maintainer is long: its details show the maintainer whole (the harness fails on a field
    // whose text does not fit it).
    await program.tap(program.view('TabBarItem', 'Cydia'));
    // The tab chosen before reads as one not chosen, unlike the one chosen now.
    const tabColour = (title) => program.view('TabBarItem', title).locator(':scope > .face')
      .evaluate((face) => getComputedStyle(face).color);
    await until('the Cydia tab to read as the chosen one', async () =>
      (await tabColour('Cydia')) !== (await tabColour('Apple')), 5000,
    async () => ` (both read ${await tabColour('Apple')})`);
    const tweak = program.view('TableViewCell').filter({ has: page.locator('[data-kind="Label"]',
      { hasText: /^Weather Glance$/ }) });
    await program.tap(tweak.locator('[data-kind="Button"][aria-label="info"]'));
    await program.view('NavigationBar', text('PACKAGE_DETAIL_TITLE')).waitFor({ timeout: 10000 });
    const maintainer = 'Halvenport Studio <support@halvenport.example>';
    await until('the details to show the maintainer', async () =>
      (await page.locator('#screen').textContent()).includes(maintainer) ||
      (await page.locator('#screen input, #screen textarea').evaluateAll((fields) => fields.map((f) => f.value)))
        .includes(maintainer), 5000);
    await expectReadableBack('package details');
    await program.shot('package-detail');
  });
