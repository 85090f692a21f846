// One phone's setup moved to another over Dropbox, on the service's fake run as a server of its own: phone A signs
// in through the settings screen and backs up everything; phone B signs in to the same account, takes A's backups
// over on the device-backups screen (Dropbox copies them to B's name as the screen closes) and restores them whole
// (see moveOverServiceTest).
'use strict';

const { moveOverServiceTest } = require('./cloud-phones');

moveOverServiceTest({ fake: 'dropbox', service: 'Dropbox\u2122', label: 'Dropbox', route: 'take over' });
