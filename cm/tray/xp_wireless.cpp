// Windows XP's wireless properties: the adapter's connection chosen from the IP configuration
// routines' adapter list, first by the resource module's adapter descriptions, then by keywords.
#include "tray/xp_wireless.h"

#include "ipconfig.h"
#include "core/oem_settings.h"

#include <shellapi.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

// Room for the system's adapters in one listing.
constexpr unsigned ADAPTER_ROOM = 10;
constexpr size_t KEYWORD_LIMIT = 19;

// Product codes of OEM builds mapped to a word their adapters' descriptions hold. This build's
// own product code has no row; OEM builds add theirs.
constexpr std::array<std::pair<const char*, const char*>, 0> OEM_KEYWORDS{};

// The text of a fixed-size field of the adapter record, never past the field.
std::string Field(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

} // namespace

std::vector<std::string> XpAdapterKeywords(const std::string& productCode,
                                           const std::string& adapterNames) {
    std::vector<std::string> keywords;
    for (const auto& [code, keyword] : OEM_KEYWORDS)
        if (productCode == code) {
            keywords.push_back(Lower(keyword));
            break;
        }
    size_t start = 0, taken = 0;
    while (start <= adapterNames.size() && taken < KEYWORD_LIMIT) {
        const size_t comma = adapterNames.find(',', start);
        const size_t end = comma == std::string::npos ? adapterNames.size() : comma;
        const std::string entry = Lower(adapterNames.substr(start, end - start));
        ++taken;
        // An empty entry would match every description.
        if (!entry.empty())
            keywords.push_back(entry);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return keywords;
}

int OpenXpWirelessProperties(HWND owner) {
    std::vector<IP_ADAPTER_INFO> adapters(ADAPTER_ROOM);
    unsigned count = 0;
    if (IpcnfgInit()) {
        count = ADAPTER_ROOM;
        if (IpcnfgGetAdaptersInfo("", 0, adapters.data(), &count) != IPCNFG_NOERROR)
            count = 0;
        IpcnfgTerm();
    }
    adapters.resize(count);
    std::string chosen;
    const char* const* descriptions = Oem().descriptions;
    for (const IP_ADAPTER_INFO& a : adapters) {
        const std::string name = Field(a.AdapterName, sizeof a.AdapterName);
        const std::string description = Field(a.Description, sizeof a.Description);
        for (size_t i = 0; !name.empty() && chosen.empty() && descriptions != nullptr &&
                           descriptions[i] != nullptr;
             ++i)
            if (descriptions[i][0] != '\0' &&
                description.find(descriptions[i]) != std::string::npos)
                chosen = name;
        if (!chosen.empty())
            break;
    }
    if (chosen.empty()) {
        const std::vector<std::string> keywords =
            XpAdapterKeywords(Oem().productCode, Oem().adapterNames);
        for (const IP_ADAPTER_INFO& a : adapters) {
            const std::string name = Field(a.AdapterName, sizeof a.AdapterName);
            const std::string description = Lower(Field(a.Description, sizeof a.Description));
            for (const std::string& keyword : keywords)
                if (!name.empty() && description.find(keyword) != std::string::npos)
                    chosen = name;
            if (!chosen.empty())
                break;
        }
    }
    if (chosen.empty())
        return 0;
    const std::string path = std::string(XP_CONNECTIONS_FOLDER) + "::" + chosen;
    const HINSTANCE result =
        ::ShellExecuteA(owner, "wzcproperties", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32 ? 1 : 0;
}
