// The nested connection and the result reporter.
#include "core/connection.h"

#include "core/api_binding.h"
#include "core/oem_settings.h"

#include <cstdio>

namespace {

// Counts nested connections to the driver in the card status record and turns library results into
// the status shown there. Only the first connect and the last matching disconnect reach the
// library; the calls between them just change the depth, so each successful connect needs its own
// disconnect. The reporter can close all connections, and closing reports its own result, so the
// two call each other and the depth must be settled before a result is reported.
struct StatusRow {
    int code;
    // Only detailId is tested for 0; the other two are loaded unconditionally, so a new row needs
    // both.
    UINT shortId, longId, detailId; // 0: the text is left as it is
    int icon;
    // In order: diagnose, link test, site monitor and profiles allowed.
    bool d, l, m, p;
};

// The first row with the code wins. The four connected rows share their texts and differ only in
// the icon level, 6 to 9.
const StatusRow STATUS_ROWS[] = {
    {CS_NO_DRIVER, IDS_NO_DRIVER_SHORT, IDS_NO_DRIVER_LONG, IDS_NO_DRIVER_DETAIL, 1, 0, 0, 0, 1},
    {CS_DRIVER_IN_USE, IDS_DRIVER_IN_USE_SHORT, IDS_DRIVER_IN_USE_LONG, IDS_DRIVER_IN_USE_DETAIL, 1,
     0, 0, 0, 1},
    {CS_PROGRAM_INCOMPATIBLE, IDS_PROGRAM_INCOMPATIBLE_SHORT, IDS_PROGRAM_INCOMPATIBLE_LONG, 0, 1,
     0, 0, 0, 0},
    {CS_NO_PRIMARY_FIRMWARE, IDS_CARD_FAILS_SHORT, IDS_NO_PRIMARY_FIRMWARE_LONG,
     IDS_NO_PRIMARY_FIRMWARE_DETAIL, 0, 0, 0, 0, 0},
    {CS_DRIVER_HARDWARE, IDS_DRIVER_FIRMWARE_SHORT, IDS_DRIVER_FIRMWARE_LONG, 0, 0, 0, 0, 0, 0},
    {CS_DRIVER_PRIMARY, IDS_DRIVER_FIRMWARE_SHORT, IDS_DRIVER_FIRMWARE_LONG, 0, 0, 0, 0, 0, 0},
    {CS_NO_STATION_FIRMWARE, IDS_CARD_FAILS_SHORT, IDS_NO_STATION_FIRMWARE_LONG,
     IDS_NO_STATION_FIRMWARE_DETAIL, 0, 0, 0, 0, 0},
    {CS_DRIVER_STATION, IDS_DRIVER_FIRMWARE_SHORT, IDS_DRIVER_FIRMWARE_LONG, 0, 0, 0, 0, 0, 0},
    {CS_DRIVER_USB_BRIDGE, IDS_DRIVER_USB_BRIDGE_SHORT, IDS_DRIVER_USB_BRIDGE_LONG, 0, 0, 0, 0, 0,
     0},
    {CS_DRIVER_USB_LOADER, IDS_DRIVER_USB_LOADER_SHORT, IDS_DRIVER_USB_LOADER_LONG, 0, 0, 0, 0, 0,
     0},
    {CS_BRIDGE_USB_LOADER, IDS_BRIDGE_USB_LOADER_SHORT, IDS_BRIDGE_USB_LOADER_LONG, 0, 0, 0, 0, 0,
     0},
    {CS_PORT_DISABLED, IDS_CARD_NOT_WORKING_SHORT, IDS_CARD_NOT_WORKING_LONG,
     IDS_PORT_DISABLED_DETAIL, 0, 0, 0, 0, 1},
    {CS_WDS, IDS_CARD_NOT_WORKING_SHORT, IDS_CARD_NOT_WORKING_LONG, IDS_WDS_DETAIL, 0, 0, 0, 0, 1},
    {CS_GENERAL_ERROR, IDS_CARD_FAILS_SHORT, IDS_GENERAL_ERROR_LONG, 0, 0, 1, 0, 0, 1},
    {CS_DRIVER_ERROR, IDS_DRIVER_ERROR_SHORT, IDS_DRIVER_ERROR_LONG, 0, 0, 1, 0, 0, 1},
    {CS_BASE_STATION, IDS_BASE_STATION_SHORT, IDS_BASE_STATION_LONG, 0, 3, 0, 0, 0, 1},
    {CS_CARD_DISABLED, IDS_CARD_DISABLED_SHORT, IDS_CARD_DISABLED_LONG, 0, 1, 0, 0, 0, 1},
    {CS_PEER_TO_PEER, IDS_PEER_TO_PEER_SHORT, IDS_PEER_TO_PEER_LONG, 0, 2, 1, 1, 1, 1},
    {CS_SEARCHING, IDS_SEARCHING_SHORT, IDS_SEARCHING_LONG, 0, 4, 1, 1, 1, 1},
    {CS_POOR, IDS_CONNECTED_SHORT, IDS_CONNECTED_LONG, 0, 6, 1, 1, 1, 1},
    {CS_MARGINAL, IDS_CONNECTED_SHORT, IDS_CONNECTED_LONG, 0, 7, 1, 1, 1, 1},
    {CS_GOOD, IDS_CONNECTED_SHORT, IDS_CONNECTED_LONG, 0, 8, 1, 1, 1, 1},
    {CS_EXCELLENT, IDS_CONNECTED_SHORT, IDS_CONNECTED_LONG, 0, 9, 1, 1, 1, 1},
};

} // namespace

// A code without a row changes only statusCode; texts, icon and flags stay as the previous status
// left them.
void SetCardStatusCode(int code) {
    CardStatusRecord& card = CardStatus();
    card.statusCode = code;
    for (const StatusRow& row : STATUS_ROWS) {
        if (row.code != code)
            continue;
        card.shortText = ResString(row.shortId);
        card.longText = ResString(row.longId);
        if (row.detailId != 0)
            card.detailText = ResString(row.detailId);
        card.iconLevel = row.icon;
        card.diagnoseAllowed = row.d;
        card.linkTestAllowed = row.l;
        card.siteMonitorAllowed = row.m;
        card.profilesAllowed = row.p;
        return;
    }
}

// Hands the code back unchanged, so a library call can be wrapped in it and its result still used.
int ReportApiResult(int code) {
    CardStatusRecord& card = CardStatus();
    switch (code) {
    case QX_SUCCESS:
        // Success does not touch the status code or texts, so an earlier status stays until
        // another one is set.
        card.profilesAllowed = true;
        break;
    case QX_NOT_CONNECTED:
        // Disconnecting may report a status of its own, so the status for this code is set
        // afterwards and wins.
        ApiDisconnectAll();
        SetCardStatusCode(CS_NO_DRIVER);
        break;
    case QX_IN_USE:
        SetCardStatusCode(CS_DRIVER_IN_USE);
        break;
    case QX_GENERAL_ERROR: {
        char text[80] = "";
        // One less than the buffer, which keeps the last byte free for the terminator.
        unsigned size = 79;
        if (CM_CALL(QXGeneralErrorStringGet, text, &size) != QX_SUCCESS)
            text[0] = '\0';
        text[sizeof text - 1] = '\0';
        ApiDisconnectAll();
        SetCardStatusCode(CS_GENERAL_ERROR);
        // The row of this status has no detail text, so without this line the detail of an earlier
        // status would remain.
        card.detailText = text;
        break;
    }
    default: {
        ApiDisconnectAll();
        SetCardStatusCode(CS_GENERAL_ERROR);
        char number[24];
        std::snprintf(number, sizeof number, " (%d)", code);
        card.detailText = ResString(IDS_UNKNOWN) + number;
        break;
    }
    }
    return code;
}

// An adapterId of -1 connects without naming an adapter. Failures other than QX_IN_USE come back
// as QX_NOT_CONNECTED; the library's own code goes only to the reporter.
int ApiConnect(int adapterId) {
    CardStatusRecord& card = CardStatus();
    if (card.libraryFileName.empty() || card.apiLibraryStatus == PROBE_INCOMPATIBLE)
        return QX_NOT_CONNECTED;
    if (card.connectionDepth > 0) {
        // A nested call joins the open connection, whatever adapterId it passes.
        ++card.connectionDepth;
        card.driverInUse = false;
        return QX_SUCCESS;
    }
    const int rc = adapterId == -1 ? CM_CALL(QXConnect) : CM_CALL(QXConnectNIC, adapterId);
    ReportApiResult(rc);
    switch (rc) {
    case QX_SUCCESS:
        card.driverInUse = false;
        // An open connection has a depth of at least 2. Two connects give 3, the first disconnect
        // returns to 2, and the second closes the connection and sets 0.
        card.connectionDepth = 2;
        return QX_SUCCESS;
    case QX_IN_USE:
        card.connectionDepth = 0;
        card.driverInUse = true;
        return QX_IN_USE;
    default:
        card.connectionDepth = 0;
        return QX_NOT_CONNECTED;
    }
}

int ApiDisconnect() {
    CardStatusRecord& card = CardStatus();
    int rc = QX_SUCCESS;
    if (card.connectionDepth == 2) {
        // The depth goes to 0 before the result is reported: a failing disconnect reports
        // "disconnect all", which must find nothing left to disconnect.
        card.connectionDepth = 0;
        rc = ReportApiResult(CM_CALL(QXDisconnect));
    } else if (card.connectionDepth > 2) {
        --card.connectionDepth;
    }
    if (card.connectionDepth == 0 && card.blocked) {
        // Cleared before the call, so a failing unblock is not tried again. Its result goes to the
        // reporter but not into rc.
        card.blocked = false;
        ReportApiResult(CM_CALL(QXUnblock));
    }
    return rc;
}

void ApiDisconnectAll() {
    // Each pass lowers the depth by one, or from 2 straight to 0, so the loop ends even when the
    // library's disconnect fails.
    while (CardStatus().connectionDepth > 0)
        ApiDisconnect();
    // A blocked card with no connection left is unblocked by the last disconnect above; with
    // none made at all there is nothing to unblock through.
}
