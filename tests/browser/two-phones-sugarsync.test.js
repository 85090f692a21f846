// One phone's setup moved to another over SugarSync, on the service's fake run as a server of its own: phone A signs
// in through the settings screen (the program's own questions and login form, no web page) and backs up everything;
// phone B signs in to the same account, renames A's backups to its own name on the device-backups screen (SugarSync
// takes no backups over) and restores them whole (see moveOverServiceTest).
'use strict';

const { moveOverServiceTest, signInToSugarSync } = require('./cloud-phones');

// The account the served SugarSync fake holds (tessaly-service-fake --service sugarsync).
const account = { login: 'anna.and.ben@example.com', password: 'Sugar pw 42' };

moveOverServiceTest({ fake: 'sugarsync', service: 'SugarSync\u2122', label: 'SugarSync', route: 'rename',
  signIn: (phone) => signInToSugarSync(phone, account) });
