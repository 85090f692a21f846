// The sign-ins of OneDrive and SugarSync that fail, as a person meets them in the browser: OneDrive's page that the
// phone cannot load ends with an alert saying what failed and what to do; SugarSync's "I have one" asks for the
// email address and the password in fields that say which is which ("Create one" opens the sign-up page, which says
// when it cannot be loaded), and a refused password ends with an alert whose title leaves its message clear; when
// the service goes away, the sign-in says what it waits for while it asks again, then why it failed. Each failure leaves the local folder as the storage and the settings answering.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until, freePort } = require('./program');
const { startServiceFake, tapSignInRow } = require('./cloud-phones');

const program = new Program('cloud-sign-ins');
let sugarSync;
after(async () => {
  await program.stop();
  if (sugarSync) await sugarSync.stop();
});

// What a text says after its placeholder ("%@ The storage stays..." gives "The storage stays...").
const afterPlaceholder = (key) => text(key).split('%@')[1].trim();

// The alert titled by `titleKey`, once it has come and stopped moving, with its screenshot; answers its text. Its
// title and message lie apart (the title covers no line of the message) and each is drawn whole in its label.
async function failureAlert(titleKey, stage) {
  const alert = program.alert().filter({ hasText: text(titleKey) });
  await alert.waitFor({ timeout: 120000 }).catch(async (error) => {
    await program.shot(`no-${stage}`);
    throw new Error(`${error.message}\nthe screen shows:\n${await program.describe()}`);
  });
  await program.steady(alert);
  await program.shot(stage);
  const labels = alert.locator('[data-kind="Label"]');
  await until('the alert to show its title and message', async () => (await labels.count()) >= 2);
  const [title, message] = [await program.steady(labels.nth(0)), await program.steady(labels.nth(1))];
  assert.ok(title.y + title.height <= message.y + 0.5,
    `the title (${JSON.stringify(title)}) ends above the message (${JSON.stringify(message)})`);
  for (const label of [labels.nth(0), labels.nth(1)]) {
    const drawn = await label.evaluate((view) => {
      const span = view.querySelector('.text > span');
      return { needed: span.offsetHeight, room: view.getBoundingClientRect().height };
    });
    assert.ok(drawn.needed <= drawn.room + 1, `the text is drawn whole (${drawn.needed} of ${drawn.room} pixels)`);
  }
  return { alert, told: await program.alertText(alert) };
}

// The settings' row of the local folder shows its check mark: it is still the storage.
async function expectLocalStorage() {
  const local = program.view('TableViewCell').filter({ hasText: text('LOCAL_STORAGE') }).first();
  await until('the local folder to be the storage', async () => (await local.count()) > 0 &&
    (await program.described(local)).properties?.accessoryType === 'checkmark', 30000,
  async () => `; the screen shows:\n${await program.describe()}`);
}

test('a failed OneDrive sign-in and a refused SugarSync one say what happened', async () => {
  sugarSync = await startServiceFake('sugarsync');
  // OneDrive's addresses name a loopback port where nothing answers, as a service is when the phone cannot reach it.
  const nowhere = `https://127.0.0.1:${await freePort()}`;
  await program.start({
    trust: sugarSync.trust,
    services: { ...sugarSync.services, SkyDriveApiHost: nowhere, SkyDriveSignInHost: nowhere },
    prepare: async (phone) => sugarSync.trustOn(phone),
  });
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));

  // OneDrive: its page cannot be loaded; one alert says so in plain words, and what to do.
  await tapSignInRow(program, 'OneDrive\u2122');
  const { alert: oneDrive, told } = await failureAlert('ONEDRIVE_SIGN_IN_FAILED_TITLE', 'onedrive-failed');
  assert.ok(told.includes(text('NETWORK_ERROR_NOT_REACHED')), `the cause is told: ${told}`);
  assert.ok(told.includes(afterPlaceholder('CLOUD_SIGN_IN_FAILED_MESSAGE')), `what to do is told: ${told}`);
  assert.ok(!/curl|errno|Couldn't|Failed to connect/i.test(told), `no library text: ${told}`);
  await program.tap(program.alertButton(oneDrive, text('OK_BUTTON')));
  await oneDrive.waitFor({ state: 'detached' });
  await program.view('WebView').waitFor({ state: 'detached', timeout: 30000 });
  await expectLocalStorage();
  await program.shot('onedrive-failed-settings');

  // SugarSync: "Create one" opens the sign-up page in the page viewer, which the phone cannot load here: it says so
  // and what to do, and its Close leads back to the settings.
  const sugarName = 'SugarSync\u2122';
  const sugarRow = program.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', sugarName) })
    .first();
  await program.tap(sugarRow);
  await program.answer(text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE'), text('CREATE_ONE_BUTTON'));
  const notLoaded = text('PAGE_NOT_LOADED_MESSAGE').split('%@')[0].trim();
  await program.expectLabel(notLoaded, 60000);
  await program.steady(program.button(text('CLOSE_BUTTON')));
  await program.shot('sugarsync-sign-up-page');
  await program.expectLabel('SugarSync');
  await program.tap(program.button(text('CLOSE_BUTTON')));
  await program.view('WebView').waitFor({ state: 'detached', timeout: 30000 });
  await expectLocalStorage();

  // "I have one" asks for the two things in fields that say which is which.
  await program.tap(sugarRow);
  await program.answer(text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE'), text('GOT_ONE_BUTTON'));
  const form = program.alert().filter({ hasText: text('SUGARSYNC_CREDS') });
  await form.waitFor({ timeout: 10000 });
  await program.steady(form);
  assert.ok((await program.alertText(form)).includes(text('SUGARSYNC_CREDS_MESSAGE')), 'the form says what it asks');
  const fields = form.locator('input');
  assert.deepEqual([await fields.nth(0).getAttribute('placeholder'), await fields.nth(1).getAttribute('placeholder')],
    [text('SUGARSYNC_LOGIN_PLACEHOLDER'), text('PASSWORD_LABEL')], 'each field says what goes into it');
  await program.shot('sugarsync-form');
  await program.typeInto(fields.nth(0), 'anna.and.ben@example.com');
  await program.typeInto(fields.nth(1), 'not the password');
  await program.tap(program.alertButton(form, text('OK_BUTTON')));
  await form.waitFor({ state: 'detached', timeout: 10000 });
  const { alert: refused, told: refusal } = await failureAlert('SUGARSYNC_SIGN_IN_FAILED_TITLE', 'sugarsync-refused');
  assert.ok(refusal.includes(text('SUGARSYNC_LOGIN_REFUSED')), `the refusal is told: ${refusal}`);
  assert.ok(refusal.includes(afterPlaceholder('CLOUD_SIGN_IN_FAILED_MESSAGE')), `what to do is told: ${refusal}`);
  await program.tap(program.alertButton(refused, text('OK_BUTTON')));
  await refused.waitFor({ state: 'detached' });
  assert.equal(await program.alert().count(), 0, 'the refusal is told once');
  await expectLocalStorage();
});

test('a SugarSync sign-in says what it waits for while the service does not answer', async () => {
  await sugarSync.stop();
  const sugarName = 'SugarSync\u2122';
  const row = program.view('TableViewCell').filter({ hasText: text('CLOUD_LOGIN').replace('%@', sugarName) }).first();
  await program.tap(row);
  // The account question comes again unless the program kept the account's login.
  const question = program.alert().filter({ hasText: text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE') });
  const form = program.alert().filter({ hasText: text('SUGARSYNC_CREDS') });
  await question.or(form).first().waitFor({ timeout: 10000 });
  if (await question.count()) await program.answer(text('SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE'), text('GOT_ONE_BUTTON'));
  await form.waitFor({ timeout: 10000 });
  const fields = form.locator('input');
  await program.typeInto(fields.nth(0), 'anna.and.ben@example.com');
  await program.typeInto(fields.nth(1), 'Sugar pw 42');
  await program.tap(program.alertButton(form, text('OK_BUTTON')));
  await form.waitFor({ state: 'detached', timeout: 10000 });

  // While the service is asked again, the overlay says so and how often.
  const again = text('SUGARSYNC_SIGN_IN_RETRYING').split('%d')[0].trim();
  await program.expectLabel(again, 30000);
  await program.shot('sugarsync-asking-again');
  const { alert: failed, told } = await failureAlert('SUGARSYNC_SIGN_IN_FAILED_TITLE', 'sugarsync-not-reached');
  assert.ok(told.includes(text('NETWORK_ERROR_NOT_REACHED')), `the cause is told: ${told}`);
  await program.tap(program.alertButton(failed, text('OK_BUTTON')));
  await failed.waitFor({ state: 'detached' });
  await expectLocalStorage();
  await program.shot('sugarsync-not-reached-settings');
});
