// The OEM tables the resource module exports: each a static array of constant texts ended by
// a null pointer, read by the Client Manager for identity texts and Windows' wireless
// properties. The texts are data of this OEM edition; the row counts and what an index means
// are fixed.
#include "oem_tables.h"

#include "qx_settings.h"

namespace {

// Vendor names by vendor id: the firms that sell the adapter family under their names. Row 38
// is the package's own vendor; 29 has no vendor, 36 and 37 are kept for later. The other rows'
// names are those the partners give with their editions; this edition names them by number.
const char* const VENDOR_NAMES[OEM_VENDOR_ROWS + 1] = {
    "Vendor 0",  "Vendor 1",  "Vendor 2",  "Vendor 3",  "Vendor 4",  "Vendor 5",  "Vendor 6",
    "Vendor 7",  "Vendor 8",  "Vendor 9",  "Vendor 10", "Vendor 11", "Vendor 12", "Vendor 13",
    "Vendor 14", "Vendor 15", "Vendor 16", "Vendor 17", "Vendor 18", "Vendor 19", "Vendor 20",
    "Vendor 21", "Vendor 22", "Vendor 23", "Vendor 24", "Vendor 25", "Vendor 26", "Vendor 27",
    "Vendor 28", "",          "Vendor 30", "Vendor 31", "Vendor 32", "Vendor 33", "Vendor 34",
    "Vendor 35", "Reserved",  "Reserved",  "Velto",     "Vendor 39", "Vendor 40", "Vendor 41",
    "Vendor 42", "Vendor 43", "Vendor 44", "Vendor 45", "Vendor 46", "Vendor 47", "Vendor 48",
    "Vendor 49", "Vendor 50", "Vendor 51", nullptr};

// Component names by component id, in bands: 0-20 network interface cards, 21-40 firmware,
// 41-60 drivers, 61-80 utilities, 81-95 images and devices. An id without a product of its own
// reads as its band's word and the id.
const char* const COMPONENT_NAMES[OEM_COMPONENT_ROWS + 1] = {"Network Interface Card 0",
                                                             "PC Card",
                                                             "PCI Card",
                                                             "Mini PCI Card",
                                                             "PC Card 2",
                                                             "Network Interface Card 5",
                                                             "Network Interface Card 6",
                                                             "Network Interface Card 7",
                                                             "USB Card",
                                                             "Network Interface Card 9",
                                                             "Network Interface Card 10",
                                                             "Network Interface Card 11",
                                                             "Network Interface Card 12",
                                                             "Network Interface Card 13",
                                                             "Network Interface Card 14",
                                                             "Network Interface Card 15",
                                                             "Network Interface Card 16",
                                                             "Network Interface Card 17",
                                                             "Network Interface Card 18",
                                                             "Network Interface Card 19",
                                                             "Network Interface Card 20",
                                                             "Primary Functions firmware", // 21
                                                             "Intermediate Functions firmware",
                                                             "Firmware 23",
                                                             "Firmware 24",
                                                             "Firmware 25",
                                                             "Firmware 26",
                                                             "Firmware 27",
                                                             "Firmware 28",
                                                             "Firmware 29",
                                                             "Firmware 30",
                                                             "Station Functions firmware", // 31
                                                             "AP Functions firmware",      // 32
                                                             "Firmware 33",
                                                             "Firmware 34",
                                                             "Firmware 35",
                                                             "Firmware 36",
                                                             "Firmware 37",
                                                             "Firmware 38",
                                                             "Firmware 39",
                                                             "Firmware 40",
                                                             "NDIS 3 Miniport driver", // 41
                                                             "NDIS 4 Miniport driver",
                                                             "Windows CE driver",
                                                             "Driver 44",
                                                             "Driver 45",
                                                             "Driver 46",
                                                             "Driver 47",
                                                             "NDIS 5 Miniport driver", // 48
                                                             "Driver 49",
                                                             "Driver 50",
                                                             "NDIS 5 USB driver", // 51
                                                             "Driver 52",
                                                             "Driver 53",
                                                             "Driver 54",
                                                             "Driver 55",
                                                             "Driver 56",
                                                             "Driver 57",
                                                             "Driver 58",
                                                             "Driver 59",
                                                             "Driver 60",
                                                             "Configuration library",
                                                             "Control Panel applet",
                                                             "Utility 63",
                                                             "Utility 64",
                                                             "Utility 65",
                                                             "Utility 66",
                                                             "Utility 67",
                                                             "Utility 68",
                                                             "Client Manager", // 69
                                                             "Utility 70",
                                                             "Utility 71",
                                                             "Utility 72",
                                                             "Utility 73",
                                                             "Utility 74",
                                                             "Utility 75",
                                                             "Utility 76",
                                                             "Utility 77",
                                                             "Utility 78",
                                                             "Utility 79",
                                                             "Utility 80",
                                                             "Image 81",
                                                             "Image 82",
                                                             "Image 83",
                                                             "Image 84",
                                                             "Image 85",
                                                             "Image 86",
                                                             "USB Bootloader", // 87
                                                             "USB Bridge",
                                                             "Image 89",
                                                             "Image 90",
                                                             "Image 91",
                                                             "Image 92",
                                                             "Image 93",
                                                             "-", // 94
                                                             "Image 95",
                                                             nullptr};

// Plug and Play ids of the adapters, in the order of the descriptions below.
const char* const OEM_CIS[OEM_ADAPTER_ROWS + 1] = {QX_HARDWARE_ID_LIST, nullptr};

// Row i describes the adapter whose Plug and Play id is row i of OEM_CIS, so a row added, dropped
// or moved in one table needs the same change in the other, and OEM_ADAPTER_ROWS must follow.
// Index 1, for example, pairs the USB adapter's text with the second id of QX_HARDWARE_ID_LIST.
// The bound is three rows plus the null. A surplus text fails to compile, but a missing one does
// not: the remaining slots become null and the table simply ends sooner.
const char* const OEM_DESCRIPTIONS[OEM_ADAPTER_ROWS + 1] = {
    "Velto Wireless PC Card", "Velto Wireless USB adapter", "Velto Wireless PC Card 2", nullptr};

} // namespace

extern "C" {

// Hands out the vendor table itself, not a copy, so there is nothing to free. The pointer leads
// into the module's static data and is good only while the module stays loaded; a caller that
// needs a name after FreeLibrary must copy the text first. Both levels are const, so neither the
// rows nor the letters can be changed through the result.
__declspec(dllexport) const char* const* WINAPI Getp4PNames() {
    // The array decays to a pointer to row 0 and its length is lost on the way. A caller either
    // limits its index with OEM_VENDOR_ROWS or walks to the null: rows 0 to 51 are texts and row
    // 52 is the null. Row 29 is an empty text, not a null pointer, so a walk to the end goes past
    // it and still reaches the later vendors.
    return VENDOR_NAMES;
}

// A component id is used directly as the index into the result, so id 69 reads "Client Manager"
// and id 21 the first firmware name. No range check happens here. Id 96 would give the closing
// null, and a larger or negative id would read outside the array, so the caller has to hold the id
// to 0 through OEM_COMPONENT_ROWS - 1 before it indexes.
__declspec(dllexport) const char* const* WINAPI GetpCompNames() {
    // The filler rows such as "Firmware 23" hold their places so that position and id stay equal.
    // Taking one out would move each later row down: without "Firmware 23" the id 69 would read
    // "Utility 70" instead of "Client Manager". The compiler would accept that, because an array
    // may have fewer initializers than its bound, and the last slots would be filled with nulls. A
    // new product name therefore replaces the filler at its id and is not inserted beside it.
    return COMPONENT_NAMES;
}

// The rows come from the macro QX_HARDWARE_ID_LIST in qx_settings.h, which expands into the
// array's initializer list, so the ids are changed there and not in this table. The macro must
// keep to OEM_ADAPTER_ROWS texts: with a fourth, the list and its closing null would need five
// slots where the array has four, and the build would stop.
__declspec(dllexport) const char* const* WINAPI GetpOemCis() {
    // A search through this result gives the row number that also selects the text from
    // GetpOemDescription. If an id matches at row 2, its description is row 2 there. Row 3 is the
    // null, so a search that gets that far has found no adapter and must not use the row number as
    // a match.
    return OEM_CIS;
}

// Meant to be read together with GetpOemCis, since a description carries no id of its own and only
// its row ties it to an adapter. The extern "C" linkage keeps C++ type information out of the
// exported name, and the signature matches OEM_TABLE_PROC, the pointer type through which a
// program that loads the module at run time can call any of the four exports.
__declspec(dllexport) const char* const* WINAPI GetpOemDescription() {
    // The array is constant data set up before any call, so the function needs no initialisation
    // step, takes no lock and gives the same address each time while the module stays loaded. Rows
    // 0 to 2 are texts and row 3 is the null.
    return OEM_DESCRIPTIONS;
}

} // extern "C"
