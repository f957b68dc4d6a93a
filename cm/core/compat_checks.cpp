// Component compatibility checks.
#include "core/compat_checks.h"

#include "core/api_binding.h"
#include "core/card_record.h"
#include "core/connection.h"
#include "core/compat_range.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <cstdio>
#include <initializer_list>

// Without a name the component's own name is looked up from the identity. The minor version has at
// least two digits: major 3, minor 5 gives "3.05".
std::string IdentityLine(const IdentityBuffer& id, const char* name) {
    char line[512];
    std::snprintf(line, sizeof line, "%s %d, %s %d.%02d of %s", ResString(IDS_VARIANT).c_str(),
                  static_cast<int>(id.Variant), ResString(IDS_VERSION).c_str(),
                  static_cast<int>(id.Major), static_cast<int>(id.Minor),
                  name != nullptr ? name : ComponentName(id.Comp));
    return line;
}

namespace {

// A failed check's outcome.
CompatCheck Failed(int status, int icon, int result = 0, int partyA = 0, int partyB = 0) {
    // ShowCompatCheck reads the zero defaults as "nothing to add": result 0 is not stored in the
    // record, and party 0 builds no compatibility text.
    CompatCheck check;
    check.status = status;
    check.icon = icon;
    check.result = result;
    check.partyA = partyA;
    check.partyB = partyB;
    return check;
}

// For a mismatch the driver has flagged but the checks cannot pin to a range.
CompatCheck UnknownDetail(int status, int partyA = 0, int partyB = 0) {
    CompatCheck check = Failed(status, 0, 0, partyA, partyB);
    check.unknownDetail = true;
    return check;
}

CompatCheck Passed() {
    CompatCheck check;
    check.passed = true;
    return check;
}

// Reads a range through `read`, reported; false when the read failed.
template <typename Fn> bool ReadRange(Fn read, CompatibilityRangeBuffer* range) {
    *range = EmptyRange();
    // The range is emptied before the read, so a variable used for several reads in turn carries
    // nothing over from the one before.
    return ReportApiResult(read(range)) == QX_SUCCESS;
}

template <typename Fn> bool ReadIdentity(Fn read, IdentityBuffer* id) {
    *id = EmptyIdentity();
    return ReportApiResult(read(id)) == QX_SUCCESS;
}

} // namespace

// Assigns the detail text but appends to the long text, so the status with its own long text has
// to be set first, and a second call would add the listing again.
void BuildCompatibilityText(int result, int partyA, int partyB) {
    CardStatusRecord& card = CardStatus();
    const std::string nameA = ResString(static_cast<UINT>(partyA));
    const std::string nameB = ResString(static_cast<UINT>(partyB));
    std::string suffix = "\r\n";
    switch (result) {
    case 0:
        suffix += ResString(IDS_OLDER_HARDWARE);
        break;
    case 2:
        suffix += ResString(IDS_NO_MATCHING_VARIANT);
        break;
    // Results 3 and 4 differ only in direction: 3 calls party A the newer one, 4 party B. The
    // order in which a check names its parties therefore decides what the user reads.
    case 3:
        suffix += nameA + ResString(IDS_NEWER_THAN) + nameB;
        break;
    case 4:
        suffix += nameB + ResString(IDS_NEWER_THAN) + nameA;
        break;
    default:
        break;
    }
    card.detailText = nameA + " - " + nameB + ResString(IDS_INCOMPATIBILITY) + suffix;
    std::string listing = "\r\n";
    // One line per party, in the order given. A party whose identity cannot be had is left out and
    // the rest of the text still appears.
    for (int party : {partyA, partyB}) {
        IdentityBuffer id;
        std::string line;
        bool read = false;
        switch (party) {
        case IDS_PARTY_UTILITY: {
            // The program knows its own identity, so this line needs no library call and appears
            // even when the library is the problem.
            const IdentityBuffer& own = ProgramIdentity();
            char text[160];
            std::snprintf(text, sizeof text, " - %s %d,  %s %d.%02d",
                          ResString(IDS_VARIANT).c_str(), static_cast<int>(own.Variant),
                          ResString(IDS_VERSION).c_str(), static_cast<int>(own.Major),
                          static_cast<int>(own.Minor));
            line = std::string(ComponentName(own.Comp)) + text;
            break;
        }
        case IDS_PARTY_DRIVER:
            // Uses the line kept by CheckDriverIdentity. It is empty, and so left out, when
            // UpdateCardRecord reports an incompatible library, because it clears the line first
            // and no identity has been read yet.
            line = card.driverIdentityText;
            break;
        case IDS_PARTY_USB_BRIDGE:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUBIIdentityGet, b); }, &id);
            break;
        case IDS_PARTY_USB_LOADER:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUDIIdentityGet, b); }, &id);
            break;
        case IDS_PARTY_PRIMARY_FIRMWARE:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXPRIIdentityGet, b); }, &id);
            break;
        case IDS_PARTY_STATION_FIRMWARE:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXSTAIdentityGet, b); }, &id);
            break;
        case IDS_PARTY_HARDWARE:
            read =
                ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXNICIdentityGet, b); }, &id);
            break;
        default:
            break;
        }
        // A successful read alone is not enough: a size of 0 or 1 means the component gave no
        // identity.
        if (read && id.TS.Size > 1)
            line = IdentityLine(id);
        if (!line.empty())
            listing += "\r\n" + line;
    }
    card.longText += listing + suffix;
}

// Besides judging the driver, this records its identity line, whether it is a USB driver and
// whether its variant is above 2. UpdateCardRecord and the later checks rely on these values.
CompatCheck CheckDriverIdentity() {
    CardStatusRecord& card = CardStatus();
    // Cleared before the read, so after a failed one the flags do not describe an earlier driver.
    card.usbDriver = false;
    card.driverVariantAbove2 = false;
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXDRVIdentityGet, b); }, &id))
        return CompatCheck{};
    if (id.TS.Size > 1) {
        card.driverIdentityText = IdentityLine(id);
        card.usbDriver = id.Comp == 51;
        card.driverVariantAbove2 = id.Variant > 2;
    } else {
        card.driverIdentityText.clear();
    }
    // The supplier range stays in the record and is read again only when the identity line
    // changes; updates with the same driver reuse it.
    if (card.driverIdentityText != card.previousDriverIdentityText) {
        // The identity is settled only by a range that was read: after a failed read the next
        // update reads it again instead of checking the empty range.
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVSupRangeGet, r); },
                       &card.driverSupplierRange))
            return CompatCheck{};
        card.previousDriverIdentityText = card.driverIdentityText;
    }
    // A USB driver also needs a bridge and a loader that identify themselves. One that does not is
    // reported with result 0, which adds the older-hardware text.
    if (card.usbDriver) {
        if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUBIIdentityGet, b); }, &id))
            return CompatCheck{};
        if (id.TS.Size <= 1) {
            return Failed(CS_DRIVER_USB_BRIDGE, 1, 0, IDS_PARTY_USB_BRIDGE, IDS_PARTY_DRIVER);
        }
        if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXUDIIdentityGet, b); }, &id))
            return CompatCheck{};
        if (id.TS.Size <= 1) {
            return Failed(CS_DRIVER_USB_LOADER, 1, 0, IDS_PARTY_USB_LOADER, IDS_PARTY_DRIVER);
        }
    }
    // The range the driver supplies is compared with the one this program needs of it.
    const int result = CheckCompatRange(card.driverSupplierRange, ActorRange(ACTOR_IF_DRIVER));
    if (result != COMPAT_OK) {
        CompatCheck check =
            Failed(CS_PROGRAM_INCOMPATIBLE, 1, result, IDS_PARTY_DRIVER, IDS_PARTY_UTILITY);
        // The program cannot work with this driver, so ShowCompatCheck closes the connection after
        // building the texts.
        check.disconnect = true;
        return check;
    }
    return Passed();
}

// Compares three pairs: bridge with driver, loader with driver, loader with bridge. The first
// mismatch is the one reported; a failed read ends the check without a status.
CompatCheck CheckUsbRanges() {
    CompatibilityRangeBuffer bridge, loader, actor;
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUBISupRangeGet, r); },
                   &bridge) ||
        !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesUBIGet, r); },
                   &actor))
        return CompatCheck{};
    int result = CheckCompatRange(bridge, actor);
    if (result != COMPAT_OK) {
        return Failed(CS_DRIVER_USB_BRIDGE, 0, result, IDS_PARTY_USB_BRIDGE, IDS_PARTY_DRIVER);
    }
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUDISupRangeGet, r); },
                   &loader) ||
        !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesUDIGet, r); },
                   &actor))
        return CompatCheck{};
    result = CheckCompatRange(loader, actor);
    if (result != COMPAT_OK) {
        return Failed(CS_DRIVER_USB_LOADER, 0, result, IDS_PARTY_USB_LOADER, IDS_PARTY_DRIVER);
    }
    // Only the actor range is read anew; the loader's range from the step before serves again, now
    // against what the bridge needs.
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXUBIActRangesUDIGet, r); },
                   &actor))
        return CompatCheck{};
    result = CheckCompatRange(loader, actor);
    if (result != COMPAT_OK) {
        return Failed(CS_BRIDGE_USB_LOADER, 0, result, IDS_PARTY_USB_BRIDGE, IDS_PARTY_USB_LOADER);
    }
    // This does not clear the adapter: UpdateCardRecord goes on to CheckFirmwareRanges for the
    // same driver flag.
    return Passed();
}

// Runs only once the driver has flagged a primary mismatch, so it looks for the cause and has no
// passing outcome.
CompatCheck CheckFirmwareRanges() {
    CardStatusRecord& card = CardStatus();
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXPRIIdentityGet, b); }, &id))
        return CompatCheck{};
    if (id.TS.Size == 0) {
        return Failed(CS_NO_PRIMARY_FIRMWARE, 0);
    }
    // For variants above 2 no ranges are read and the check goes straight to the unknown detail.
    if (!card.driverVariantAbove2) {
        CompatibilityRangeBuffer primary, hardware, actor;
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXPRISupRangeGet, r); },
                       &primary) ||
            !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXHSISupRangeGet, r); },
                       &hardware) ||
            !ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesPRIGet, r); },
                       &actor))
            return CompatCheck{};
        // The primary firmware is compared before the hardware, so when both disagree the firmware
        // is named. All three reads above must succeed first: a failed hardware read ends the
        // check even if the firmware would not match.
        int result = CheckCompatRange(primary, actor);
        if (result != COMPAT_OK) {
            return Failed(CS_DRIVER_PRIMARY, 0, result, IDS_PARTY_PRIMARY_FIRMWARE,
                          IDS_PARTY_DRIVER);
        }
        if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesHSIGet, r); },
                       &actor))
            return CompatCheck{};
        result = CheckCompatRange(hardware, actor);
        if (result != COMPAT_OK) {
            return Failed(CS_DRIVER_HARDWARE, 0, result, IDS_PARTY_HARDWARE, IDS_PARTY_DRIVER);
        }
    }
    // Both ranges agree, or the driver's variant has none to give: the driver's flag stands.
    return UnknownDetail(CS_DRIVER_PRIMARY, IDS_PARTY_PRIMARY_FIRMWARE, IDS_PARTY_DRIVER);
}

// The counterpart for the station firmware, again without a passing outcome. UpdateCardRecord
// skips it in base-station mode.
CompatCheck CheckStationFirmwareRanges() {
    CardStatusRecord& card = CardStatus();
    IdentityBuffer id;
    if (!ReadIdentity([](IdentityBuffer* b) { return CM_CALL(QXSTAIdentityGet, b); }, &id))
        return CompatCheck{};
    if (id.TS.Size == 0) {
        return Failed(CS_NO_STATION_FIRMWARE, 0);
    }
    CompatibilityRangeBuffer station, actor;
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXSTASupRangeGet, r); },
                   &station))
        return CompatCheck{};
    // Above variant 2 the station's range is read but not compared; that read must still succeed
    // to get this far.
    if (card.driverVariantAbove2) {
        return UnknownDetail(CS_DRIVER_STATION);
    }
    if (!ReadRange([](CompatibilityRangeBuffer* r) { return CM_CALL(QXDRVActRangesSTAGet, r); },
                   &actor))
        return CompatCheck{};
    const int result = CheckCompatRange(station, actor);
    if (result != COMPAT_OK)
        return Failed(CS_DRIVER_STATION, 0, result, IDS_PARTY_STATION_FIRMWARE, IDS_PARTY_DRIVER);
    // The ranges agree although the driver flagged a mismatch, so its status stands with an
    // unknown detail. No parties are named, so no listing is added to the long text.
    return UnknownDetail(CS_DRIVER_STATION);
}
