// The card status record: what the Client Manager knows about the adapter, one record for the
// process. Around it: the nested connection through which every part talks to the driver, the
// reporter that turns each library result into a status, the quick evaluation the tray shows
// every second and the detailed update for the status window and the tools.
#pragma once
#include <windows.h>

#include "qx_typed.h"

#include <cstdint>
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
    // Test state and the base-station name query
    int testState = 0;
    int64_t discoveryStart = 0, selfTestStart = 0;
    std::string selfTestText;
    int nameQueryState = 0;
    bool nameKnown = false;
    bool nameAnswered = true;
    std::string receivedName, nameQueryMessage;
    int partnerIndex = 0;
    int replyWindow = 5;
    // The tray slot the windows show
    int selectedSlot = -1;
    int selectedAdapterId = -1;
    std::string selectedAdapterName;
    bool statusWindowClosed = true;
};

CardStatusRecord& CardStatus();

int ApiConnect(int adapterId);
// The result of the library's disconnect when this call made it, else 0.
int ApiDisconnect();
void ApiDisconnectAll();
int ReportApiResult(int code);

// What the quick evaluation read, for those who narrate or measure it. A step that did not run
// keeps NOT_RUN.
inline constexpr int NOT_RUN = -1;
struct AdapterReading {
    int driverInfo = NOT_RUN;
    int portStatusResult = NOT_RUN;
    int quality = NOT_RUN;
    DriverInfoBuffer info{};
    int portStatus = 0;
    CommunicationsQualityBuffer comms{};
};
// The tray's evaluation of the connected adapter: an icon index and a status text.
void EvaluateAdapterStatus(int* iconIndex, std::string* statusText,
                           AdapterReading* reading = nullptr);
void UpdateCardStatus();
int ReadStationSettings();
void ResetCardStatus();
// The test state machine of the diagnostic frame engine (diag_engine.cpp).
void SetTestState(int state);
int GetTestState();

// Sets a status code with its texts, icon level and availability flags.
void SetCardStatusCode(int code);
// Clears the current link-test partner's name and the shown base-station name, so that a new
// name query starts (diag_engine.cpp).
void ClearPartnerName();
bool RadioEnabled();
bool DriverVariantAtMost2();
// A text whose first byte is a length of 1..31 and whose second byte is 0 becomes plain text.
void CountedTextToPlain(char* text, size_t capacity);
