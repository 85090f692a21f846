// One phone's setup moved to another over OneDrive, on the service's fake run as a server of its own: phone A signs
// in through the settings screen (the service's page laid over it in the program's web view) and backs up
// everything; phone B signs in to the same account, renames A's backups to its own name on the device-backups
// screen (OneDrive takes no backups over) and restores them whole (see moveOverServiceTest).
'use strict';

const { moveOverServiceTest } = require('./cloud-phones');

moveOverServiceTest({ fake: 'onedrive', service: 'OneDrive\u2122', label: 'OneDrive', route: 'rename' });
