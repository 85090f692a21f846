// A backup cancelled on a web storage, on the service's fake run as a server of its own, one test a service (Box,
// Dropbox): a phone signs in through the settings screen, makes one whole backup, then starts a second one and
// cancels it from its progress. The main screen then names the whole backup as the last one, and does so again after
// the program was ended and started anew.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { text, until, work } = require('./program');
const { NamedPhone, startServiceFake, signInToService } = require('./cloud-phones');
const { answerAlert } = require('./screens');

const started = [];
after(async () => {
  for (const { phone, fake } of started) {
    await phone.stop().catch(() => {});
    await fake.stop();
  }
});

// Backup mode, then BACKUP with a title and a description; the run is then under way.
async function startBackup(phone, title) {
  await phone.enterMode(text('BACKUP_TEXT'));
  await phone.tap(phone.button(text('BACKUP_TEXT')));
  await answerAlert(phone, text('BACKUP_CONFIRMATION_MESSAGE'), text('YES_BUTTON'));
  await answerAlert(phone, text('BACKUP_TITLE_MESSAGE'), text('OK_BUTTON'), title);
  await answerAlert(phone, text('BACKUP_DESCRIPTION_MESSAGE'), text('YES_BUTTON'), `${title}, made by the test`);
  await phone.view('ProgressView').waitFor({ timeout: 20000 });
}

// The main screen, once its load is over, names the backup of that title as the last one.
async function expectLastBackup(phone, title, stage) {
  await until(`the main screen to name "${title}" (${stage})`, async () => {
    const labels = await phone.labels();
    return labels.some((shown) => shown.includes(title)) &&
      labels.some((shown) => shown.includes(text('LAST_BACKUP_LABEL')));
  }, 120000, async () => ` (the labels read ${JSON.stringify(await phone.labels())})${await phone.describeScreen()}`);
  assert.ok(!(await phone.labels()).some((shown) => shown.includes(text('NEVER_BACKUP_LABEL'))),
    `no "${text('NEVER_BACKUP_LABEL')}" (${stage})`);
  await phone.shot(`last-backup-${stage}`);
}

function cancelledBackupTest({ fake: fakeName, service }) {
  test(`after a cancelled backup on ${service} the main screen names the last whole backup, also after a restart`,
    async () => {
      // Each part held a while by the fake, so that the cancel lands while the large one goes up however fast the
      // machine is (on an idle one the whole part went up before the tap reached the screen).
      const fake = await startServiceFake(fakeName, { uploadDelay: 2.5 });
      const phone = new NamedPhone(`cancelled-backup-${fakeName}`, `phone-${fakeName}`, "Anna's iPhone");
      started.push({ phone, fake });
      await phone.start({
        trust: fake.trust,
        services: fake.services,
        prepare: (prepared) => {
          fake.trustOn(prepared);
          // Large Safari data keeps the second backup busy long enough to be cancelled from its progress.
          const safari = prepared.hostPath('var/mobile/Library/Safari');
          fs.mkdirSync(safari, { recursive: true });
          fs.writeFileSync(path.join(safari, 'large.bin'), crypto.randomBytes(160 << 20));
        },
      });
      await phone.switchOnAtStart(['Scan Cydia packages', 'Scan Apple stock apps']);
      await answerAlert(phone, text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
      await signInToService(phone, service);
      await phone.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'), { timeout: 60000 });

      const whole = `Whole on ${fakeName}`;
      await startBackup(phone, whole);
      const done = phone.alert().filter({ hasText: text('BACKUP_DONE_TITLE') });
      await done.waitFor({ timeout: 300000 }).catch(async (error) => {
        throw new Error(`${error.message}${await phone.describeScreen()}`);
      });
      await phone.tap(phone.alertButton(done, text('OK_BUTTON')));
      await done.waitFor({ state: 'detached' });
      await expectLastBackup(phone, whole, 'after-the-whole-backup');

      // The second backup, cancelled from its progress while it sends the large part to the service.
      await startBackup(phone, `Cancelled on ${fakeName}`);
      await until('an upload to be under way', async () => (await phone.labels()).some((shown) => /UP: |chunks of/.test(shown)),
        300000, async () => ` (the labels read ${JSON.stringify(await phone.labels())})`);
      await phone.shot('second-backup-uploading');
      await phone.tap(phone.button(text('CANCEL_BUTTON')), { timeout: 20000 });
      await answerAlert(phone, text('PROGRESS_CANCEL_MESSAGE'), text('YES_BUTTON'));
      const canceled = phone.alert().filter({ hasText: text('OPERATION_CANCELED_TITLE') });
      await canceled.waitFor({ timeout: 120000 }).catch(async (error) => {
        throw new Error(`${error.message}${await phone.describeScreen()}`);
      });
      await phone.shot('backup-cancelled');
      await phone.tap(canceled.locator('[data-kind="Button"]').first());
      await canceled.waitFor({ state: 'detached' });
      await expectLastBackup(phone, whole, 'after-the-cancel');

      // Ended and started anew: the load lists the storage's history again.
      await phone.stop();
      fs.renameSync(path.join(work, `program-${phone.folder}.log`), path.join(work, `program-${phone.folder}-first.log`));
      await phone.restart();
      await expectLastBackup(phone, whole, 'after-a-restart');
    });
}

cancelledBackupTest({ fake: 'box', service: 'Box\u2122' });
cancelledBackupTest({ fake: 'dropbox', service: 'Dropbox\u2122' });
