// Ids of the applet's resources: messages (shared with the code in command.h), dialogs,
// controls and icons.
#pragma once

#define IDS_RESTART_ASK 1312
#define IDS_RESTART_NEEDED 1317
#define IDS_RESTART_FAILED 1318
#define IDS_DRIVER_WRONG 1329
#define IDS_CARD_NOT_REACHED 1332
#define IDS_ERROR_CAPTION 2252
#define IDS_RESTART_CAPTION 2253
#define IDS_CARD_ERROR_CAPTION 2255
#define IDS_NO_RIGHTS 2256
#define IDS_NO_RIGHTS_CAPTION 2257

#define APPLET_ICON 2007
