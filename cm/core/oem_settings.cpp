// OEM settings from the resource module, and the string loader every part uses.
#include "core/oem_settings.h"

#include "qx_settings.h"
#include "qxui/app.h"

namespace {

// Keeps one settings object for the process and fills it in stages. It starts with built-in
// defaults on first access, then the string table of the resource module replaces the texts and
// switches, and the module's exports supply the tables. The string loader reads through the
// current resource handle, so that module must be in place before the settings are loaded.
OemSettings MakeDefaults() {
    OemSettings s;
    s.productCode = QX_PRODUCT_CODE;
    s.brand = QX_BRAND;
    s.registryKey = std::string("Software\\") + QX_BRAND + "\\Client Manager";
    s.title = "Client Manager";
    return s;
}

} // namespace

OemSettings& Oem() {
    static OemSettings settings = MakeDefaults();
    return settings;
}

std::string ResString(UINT id) {
    // The longest texts of the module (the Windows XP explanation) stay well inside this.
    char text[2048];
    int n = ::LoadStringA(QxGetResourceHandle(), id, text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    // The search resumes behind the inserted text, so a replacement that contains `from` cannot
    // loop: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void LoadOemSettings() {
    OemSettings& s = Oem();
    // A string the module lacks overwrites the default with an empty one; only the title has a
    // second id to fall back on.
    s.registryKey = ResString(IDS_PROGRAM_KEY);
    s.productCode = ResString(IDS_PRODUCT_CODE);
    s.brand = ResString(IDS_BRAND);
    s.title = ResString(IDS_OEM_TITLE);
    if (s.title.empty())
        s.title = ResString(IDS_PROGRAM_NAME);
    s.cardType2 = ResString(IDS_CARD_TYPE_2);
    s.cardType3 = ResString(IDS_CARD_TYPE_3);
    s.cardType5 = ResString(IDS_CARD_TYPE_5);
    s.adapterNames = ResString(IDS_ADAPTER_NAMES);
    // Starts from zero so that a repeated load keeps no old bits.
    s.switches = 0;
    const struct {
        UINT id;
        DWORD bit;
    } switches[] = {{IDS_SWITCH_NO_NAMED_STATION_ICONS, OEM_NO_NAMED_STATION_ICONS},
                    {IDS_SWITCH_NO_STARTUP_ITEM, OEM_NO_STARTUP_ITEM},
                    {IDS_SWITCH_CERTIFICATION, OEM_CERTIFICATION},
                    {IDS_SWITCH_NO_LINK_TEST, OEM_NO_LINK_TEST},
                    {IDS_SWITCH_NO_SITE_MONITOR, OEM_NO_SITE_MONITOR}};
    for (const auto& sw : switches)
        if (ResString(sw.id) == "TRUE")
            s.switches |= sw.bit;
}

int LoadOemTables(HMODULE module) {
    typedef const char* const*(WINAPI * TableFn)();
    OemSettings& s = Oem();
    const struct {
        const char* name;
        const char* const** table;
    } exports[] = {{"GetpOemCis", &s.cis},
                   {"GetpOemDescription", &s.descriptions},
                   {"Getp4PNames", &s.vendorNames},
                   {"GetpCompNames", &s.componentNames}};
    int missing = 0;
    for (int i = 0; i < 4; ++i) {
        TableFn fn = reinterpret_cast<TableFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, exports[i].name)));
        *exports[i].table = fn != nullptr ? fn() : nullptr;
        // The bit is the export's position in the array, so its order is part of the result: with
        // the second and fourth missing, the answer is 2 + 8 = 10.
        if (fn == nullptr)
            missing |= 1 << i;
    }
    return missing;
}
