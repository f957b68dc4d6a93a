// Component compatibility checks.
#include "core/compat_checks.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "core/compat_range.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <cstdio>
#include <initializer_list>

std::string IdentityLine(const IdentityBuffer& id, const char* name) {
    char line[512];
    std::snprintf(line, sizeof line, "%s %d, %s %d.%02d of %s", ResString(2559).c_str(),
                  static_cast<int>(id.Variant), ResString(2558).c_str(), static_cast<int>(id.Major),
                  static_cast<int>(id.Minor), name != nullptr ? name : ComponentName(id.Comp));
    return line;
}

namespace {

// A failed check: the status with its texts, no tool allowed, and the result kept.
void FailCheck(int code, int icon, int result) {
    CardStatusRecord& card = CardStatus();
    SetCardStatusCode(code);
    card.iconLevel = icon;
    card.diagnoseAllowed = card.linkTestAllowed = card.siteMonitorAllowed = card.profilesAllowed =
        false;
    if (result != 0)
        card.compatResult = result;
}

// Reads a range through `read`, reported; false when the read failed.
template <typename Fn> bool ReadRange(Fn read, CompatibilityRangeBuffer* range) {
    *range = EmptyRange();
    return ReportApiResult(read(range)) == QX_SUCCESS;
}

template <typename Fn> bool ReadIdentity(Fn read, IdentityBuffer* id) {
    *id = EmptyIdentity();
    return ReportApiResult(read(id)) == QX_SUCCESS;
}

} // namespace

void BuildCompatibilityText(int result, int partyA, int partyB) {
    CardStatusRecord& card = CardStatus();
    const std::string nameA = ResString(static_cast<UINT>(partyA));
    const std::string nameB = ResString(static_cast<UINT>(partyB));
    std::string suffix = "\r\n";
    switch (result) {
    case 0:
        suffix += ResString(2534);
        break;
    case 2:
        suffix += ResString(2508);
        break;
    case 3:
        suffix += nameA + ResString(2509) + nameB;
        break;
    case 4:
        suffix += nameB + ResString(2509) + nameA;
        break;
    default:
        break;
    }
    card.detailText = nameA + " - " + nameB + ResString(2504) + suffix;
    std::string listing = "\r\n";
    for (int party : {partyA, partyB}) {
        IdentityBuffer id;
        std::string line;
        bool read = false;
        switch (party) {
        case 2501: {
            const IdentityBuffer& own = ProgramIdentity();
            char text[160];
            std::snprintf(text, sizeof text, " - %s %d,  %s %d.%02d", ResString(2559).c_str(),
                          static_cast<int>(own.Variant), ResString(2558).c_str(),
                          static_cast<int>(own.Major), static_cast<int>(own.Minor));
            line = std::string(ComponentName(own.Comp)) + text;
            break;
        }
        case 2502:
            line = card.driverIdentityText;
            break;
        case 2515:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUBIIdentityGet, b); }, &id);
            break;
        case 2530:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUDIIdentityGet, b); }, &id);
            break;
        case 2505:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXPRIIdentityGet, b); }, &id);
            break;
        case 2500:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXSTAIdentityGet, b); }, &id);
            break;
        case 2503:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXNICIdentityGet, b); }, &id);
            break;
        default:
            break;
        }
        if (read && id.TS.Size > 1)
            line = IdentityLine(id);
        if (!line.empty())
            listing += "\r\n" + line;
    }
    card.longText += listing + suffix;
}

int CheckDriverIdentity() {
    CardStatusRecord& card = CardStatus();
    card.usbDriver = false;
    card.driverVariantAbove2 = false;
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXDRVIdentityGet, b); }, &id))
        return 0;
    if (id.TS.Size > 1) {
        card.driverIdentityText = IdentityLine(id);
        card.usbDriver = id.Comp == 51;
        card.driverVariantAbove2 = id.Variant > 2;
    } else {
        card.driverIdentityText.clear();
    }
    if (card.driverIdentityText != card.previousDriverIdentityText) {
        card.previousDriverIdentityText = card.driverIdentityText;
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVSupRangeGet, r); },
                       &card.driverSupplierRange))
            return 0;
    }
    if (card.usbDriver) {
        if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUBIIdentityGet, b); }, &id))
            return 0;
        if (id.TS.Size <= 1) {
            FailCheck(CS_DRIVER_USB_BRIDGE, 1, 0);
            BuildCompatibilityText(0, 2515, 2502);
            return 0;
        }
        if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUDIIdentityGet, b); }, &id))
            return 0;
        if (id.TS.Size <= 1) {
            FailCheck(CS_DRIVER_USB_LOADER, 1, 0);
            BuildCompatibilityText(0, 2530, 2502);
            return 0;
        }
    }
    const int result = CheckCompatRange(card.driverSupplierRange, ActorRange(ACTOR_IF_DRIVER));
    if (result != COMPAT_OK) {
        FailCheck(CS_PROGRAM_INCOMPATIBLE, 1, result);
        BuildCompatibilityText(result, 2502, 2501);
        ApiDisconnectAll();
        return 0;
    }
    return 1;
}

int CheckUsbRanges() {
    CompatibilityRangeBuffer bridge, loader, actor;
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUBISupRangeGet, r); },
                   &bridge) ||
        !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesUBIGet, r); },
                   &actor))
        return 0;
    int result = CheckCompatRange(bridge, actor);
    if (result != COMPAT_OK) {
        FailCheck(CS_DRIVER_USB_BRIDGE, 0, result);
        BuildCompatibilityText(result, 2515, 2502);
        return 0;
    }
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUDISupRangeGet, r); },
                   &loader) ||
        !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesUDIGet, r); },
                   &actor))
        return 0;
    result = CheckCompatRange(loader, actor);
    if (result != COMPAT_OK) {
        FailCheck(CS_DRIVER_USB_LOADER, 0, result);
        BuildCompatibilityText(result, 2530, 2502);
        return 0;
    }
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUBIActRangesUDIGet, r); },
                   &actor))
        return 0;
    result = CheckCompatRange(loader, actor);
    if (result != COMPAT_OK) {
        FailCheck(CS_BRIDGE_USB_LOADER, 0, result);
        BuildCompatibilityText(result, 2515, 2530);
        return 0;
    }
    return 1;
}

int CheckFirmwareRanges() {
    CardStatusRecord& card = CardStatus();
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXPRIIdentityGet, b); }, &id))
        return 0;
    if (id.TS.Size == 0) {
        FailCheck(CS_NO_PRIMARY_FIRMWARE, 0, 0);
        return 0;
    }
    if (!card.driverVariantAbove2) {
        CompatibilityRangeBuffer primary, hardware, actor;
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXPRISupRangeGet, r); },
                       &primary) ||
            !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXHSISupRangeGet, r); },
                       &hardware) ||
            !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesPRIGet, r); },
                       &actor))
            return 0;
        int result = CheckCompatRange(primary, actor);
        if (result != COMPAT_OK) {
            FailCheck(CS_DRIVER_PRIMARY, 0, result);
            BuildCompatibilityText(result, 2505, 2502);
            return 0;
        }
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesHSIGet, r); },
                       &actor))
            return 0;
        result = CheckCompatRange(hardware, actor);
        if (result != COMPAT_OK) {
            FailCheck(CS_DRIVER_HARDWARE, 0, result);
            BuildCompatibilityText(result, 2503, 2502);
            return 0;
        }
    }
    FailCheck(CS_DRIVER_PRIMARY, 0, 0);
    card.detailText = ResString(2590);
    BuildCompatibilityText(0, 2505, 2502);
    return 0;
}

int CheckStationFirmwareRanges() {
    CardStatusRecord& card = CardStatus();
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXSTAIdentityGet, b); }, &id))
        return 0;
    if (id.TS.Size == 0) {
        FailCheck(CS_NO_STATION_FIRMWARE, 0, 0);
        return 0;
    }
    CompatibilityRangeBuffer station, actor;
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXSTASupRangeGet, r); },
                   &station))
        return 0;
    if (card.driverVariantAbove2) {
        FailCheck(CS_DRIVER_STATION, 0, 0);
        card.detailText = ResString(2590);
        return 0;
    }
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesSTAGet, r); },
                   &actor))
        return 0;
    const int result = CheckCompatRange(station, actor);
    FailCheck(CS_DRIVER_STATION, 0, result == COMPAT_OK ? 0 : result);
    if (result != COMPAT_OK)
        BuildCompatibilityText(result, 2500, 2502);
    else
        card.detailText = ResString(2590);
    return 0;
}
