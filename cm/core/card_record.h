// The card status record: what the Client Manager knows about the adapter, one record for the
// process: the connection, the status and its texts, the driver's identity and information, the
// station settings the tools show and the library's status. The test state and the name query
// are the diagnostic frame engine's (diag/diag_engine.h), the tray slot shown the tray's.
#pragma once
#include <windows.h>

#include "qx_typed.h"

#include <string>

// CardStatusCode values.
enum CardStatusCode : int {
    CS_NO_DRIVER = 0,
    CS_DRIVER_IN_USE = 1,
    CS_PROGRAM_INCOMPATIBLE = 2,
    CS_NO_PRIMARY_FIRMWARE = 4,
    CS_DRIVER_HARDWARE = 5,
    CS_DRIVER_PRIMARY = 6,
    CS_NO_STATION_FIRMWARE = 7,
    CS_DRIVER_STATION = 8,
    CS_DRIVER_USB_BRIDGE = 9,
    CS_DRIVER_USB_LOADER = 10,
    CS_BRIDGE_USB_LOADER = 11,
    CS_PORT_DISABLED = 14,
    CS_WDS = 15,
    CS_GENERAL_ERROR = 16,
    CS_DRIVER_ERROR = 17,
    CS_BASE_STATION = 18,
    CS_CARD_DISABLED = 19,
    CS_PEER_TO_PEER = 21,
    CS_SEARCHING = 22,
    CS_POOR = 23,
    CS_MARGINAL = 24,
    CS_GOOD = 25,
    CS_EXCELLENT = 26,
};

// Driver information flags as the Client Manager reads them.
inline constexpr int DRV_CARD_PRESENT = 0x8000;
inline constexpr int DRV_RADIO_ENABLED = 0x4000;
inline constexpr int DRV_PRIMARY_MISMATCH = 0x2000;
inline constexpr int DRV_STATION_MISMATCH = 0x1000;
inline constexpr int DRV_AP_MODE = 0x0200;

// Connection states (the port status as read).
enum ConnectionState : int {
    CONN_NONE = 0,
    CONN_DISABLED = 1,
    CONN_SEARCHING = 2,
    CONN_PEER_TO_PEER = 3,
    CONN_ASSOCIATED = 4,
    CONN_OUT_OF_RANGE = 5,
    CONN_WDS = 6,
};

struct CardStatusRecord {
    // Connection
    int connectionDepth = 0;
    bool driverInUse = false;
    bool blocked = false;
    // Availability flags
    bool diagnoseAllowed = false;
    bool linkTestAllowed = false;
    bool siteMonitorAllowed = false;
    bool profilesAllowed = false;
    // Status
    int statusCode = CS_NO_DRIVER;
    int iconLevel = 1;
    int compatResult = 0;
    std::string shortText, longText, detailText;
    std::string qualityText, currentSsid, desiredSsid, encryptionText, baseStationName;
    int currentChannel = 0;
    int qualityLevel = 0;
    int previousRawLevel = 0;
    int connectionState = CONN_NONE;
    unsigned char currentBssid[6] = {};
    unsigned char lastBssid[6] = {};
    unsigned char ownMac[6] = {};
    int currentRate = 0;
    // Driver
    std::string driverName;
    int driverFlags = 0;
    int driverError = 0;
    bool apMode = false;
    std::string driverIdentityText, previousDriverIdentityText;
    bool usbDriver = false;
    bool driverVariantAbove2 = false;
    CompatibilityRangeBuffer driverSupplierRange{};
    // Station settings for the tools
    std::string ownStationName;
    int scaleThresholds[2] = {0, 0};
    int pmEnabled = 0;
    int maxSleepDuration = 0;
    // Library
    int apiLibraryStatus = 0;
    int osType = 0;
    std::string libraryFileName;
    // The adapter the windows talk to (-1 the default one), and whether the network status
    // window is closed: the detailed update and every tool sheet read them.
    int selectedAdapterId = -1;
    bool statusWindowClosed = true;
};

CardStatusRecord& CardStatus();
