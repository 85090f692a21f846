// One phone's setup moved to another over Box, on the service's fake run as a server of its own: phone A signs in
// through the settings screen and backs up everything; phone B signs in to the same account, renames A's backups to
// its own name on the device-backups screen (Box takes no backups over) and restores them whole (see
// moveOverServiceTest).
'use strict';

const { moveOverServiceTest } = require('./cloud-phones');

moveOverServiceTest({ fake: 'box', service: 'Box\u2122', label: 'Box', route: 'rename' });
