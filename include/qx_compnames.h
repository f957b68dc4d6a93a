// Names of the components of the adapter family, by component id 0..95. The library answers
// them (QXComponentNameGet) and the Client Manager's resource module carries the same table, so
// both take it from here. The ids fall into bands; an id without a product of its own reads as
// its band's word followed by the id ("Driver 42").
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr int NCompNames = 96;
// Room of one name: at most 63 characters and the terminator.
inline constexpr int COMP_NAME_SIZE = 64;

// clang-format off
inline constexpr int COMP_ID_PRIMARY_FIRMWARE      = 21;
inline constexpr int COMP_ID_INTERMEDIATE_FIRMWARE = 22;
inline constexpr int COMP_ID_STATION_FIRMWARE      = 31;
inline constexpr int COMP_ID_AP_FIRMWARE           = 32;
inline constexpr int COMP_ID_PCCARD_PCI_DRIVER     = 48;
inline constexpr int COMP_ID_USB_DRIVER            = 51;
inline constexpr int COMP_ID_CLIENT_MANAGER        = 69;
inline constexpr int COMP_ID_USB_BOOT_LOADER       = 87;
// clang-format on

struct CompNameText {
    char Text[COMP_NAME_SIZE];
};

namespace compnames_detail {

struct Band {
    int First, Last;
    const char* Word;
};
// clang-format off
inline constexpr Band BANDS[] = {
    {0, 20, "Adapter"},
    {21, 40, "Firmware"},
    {41, 60, "Driver"},
    {61, 80, "Utility"},
    {81, 90, "Equipment firmware"},
    {91, 95, "Equipment"},
};
struct Product {
    int Id;
    const char* Name;
};
inline constexpr Product PRODUCTS[] = {
    {1,  "PC Card adapter"},
    {2,  "PCI adapter"},
    {3,  "USB adapter"},
    {4,  "Mini PCI adapter"},
    {COMP_ID_PRIMARY_FIRMWARE,      "Primary functions firmware"},
    {COMP_ID_INTERMEDIATE_FIRMWARE, "Intermediate functions firmware"},
    {COMP_ID_STATION_FIRMWARE,      "Station functions firmware"},
    {COMP_ID_AP_FIRMWARE,           "Access point functions firmware"},
    {COMP_ID_PCCARD_PCI_DRIVER,     "NDIS 5 miniport driver for PC Card and PCI adapters"},
    {COMP_ID_USB_DRIVER,            "NDIS 5 USB driver"},
    {COMP_ID_CLIENT_MANAGER,        "Client Manager"},
    {COMP_ID_USB_BOOT_LOADER,       "USB boot loader"},
};
// clang-format on

constexpr size_t Append(char* out, size_t at, const char* text) {
    for (; *text != '\0' && at + 1 < COMP_NAME_SIZE; ++text)
        out[at++] = *text;
    out[at] = '\0';
    return at;
}

constexpr CompNameText MakeName(int id) {
    CompNameText name{};
    for (const Product& p : PRODUCTS)
        if (p.Id == id) {
            Append(name.Text, 0, p.Name);
            return name;
        }
    for (const Band& b : BANDS)
        if (id >= b.First && id <= b.Last) {
            char number[4] = {' ', static_cast<char>('0' + id % 10)};
            if (id >= 10) {
                number[1] = static_cast<char>('0' + id / 10);
                number[2] = static_cast<char>('0' + id % 10);
            }
            Append(name.Text, Append(name.Text, 0, b.Word), number);
            return name;
        }
    return name;
}

struct Table {
    CompNameText Names[NCompNames];
};
constexpr Table MakeTable() {
    Table t{};
    for (int id = 0; id < NCompNames; ++id)
        t.Names[id] = MakeName(id);
    return t;
}

inline constexpr Table TABLE = MakeTable();

} // namespace compnames_detail

// The name of component `comp`, or null outside 0..95.
constexpr const char* CompName(int comp) {
    return comp >= 0 && comp < NCompNames ? compnames_detail::TABLE.Names[comp].Text : nullptr;
}
