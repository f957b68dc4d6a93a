// Ids of the IP address renewal's dialog and texts.
#pragma once

#define IDD_IP_RENEW 2014
#define IDC_IP_RENEW_TEXT 2165
#define IDC_IP_RENEW_CLOSE 2166

#define IDS_IP_ADAPTER 1306
#define IDS_IP_WAITING 1340
#define IDS_IP_RENEW_FAILED 1341
#define IDS_IP_NO_CONNECTION 1342
#define IDS_IP_UPDATING 1343
