// Discovery and binding of the configuration library.
#include "core/api_binding.h"

#include "core/card_record.h"
#include "core/command_line.h"
#include "core/compat_range.h"
#include "core/oem_settings.h"

#include "qxui/app.h"

#include <cstdio>
#include <cstring>

namespace {

struct ExportInfo {
    const char* name;
    int group;
};

// Turns each row of the export list into its name as text and its group, in the same order as
// ApiIndex, so one index serves both EXPORTS and g_procs.
#define CM_API_INFO(group, name, params) {#name, group},
const ExportInfo EXPORTS[] = {CM_API_EXPORTS(CM_API_INFO)};
#undef CM_API_INFO
// Adding or removing an export means changing the 116 here as well.
static_assert(sizeof EXPORTS / sizeof EXPORTS[0] == API_COUNT && API_COUNT == 116);

HMODULE g_library = nullptr;
FARPROC g_procs[API_COUNT] = {};
int g_level = 0;
// Only the counts are reset by a new search; names beyond a bin's count may be left from an
// earlier one.
CandidateBins g_bins;
// The driver's name the last probe read: the chosen library's driver is known at once, so the
// first tick can already ask the applet for the adapter count.
std::string g_probedDriver;

// Clears the pointers and the level together, so that the level does not describe exports that are
// gone.
void ClearBinding() {
    for (FARPROC& p : g_procs)
        p = nullptr;
    g_level = 0;
}

std::string SystemFolder() {
    char folder[261] = "";
    const UINT n = ::GetSystemDirectoryA(folder, sizeof folder);
    // A result as large as the buffer is the size Windows would have needed, not a length written.
    // That case and a failure both give an empty string, which callers take as no folder.
    return n > 0 && n < sizeof folder ? std::string(folder, n) : std::string();
}

void Debug(const char* format, const char* name, unsigned long error) {
    char line[160];
    // The format may use only the name: the success line passes 0 for an error it does not print,
    // and printf functions ignore surplus arguments.
    std::snprintf(line, sizeof line, format, name, error);
    ::OutputDebugStringA(line);
}

} // namespace

FARPROC ApiProc(ApiIndex index) {
    return index >= 0 && index < API_COUNT ? g_procs[index] : nullptr;
}

const char* ApiExportName(ApiIndex index) {
    return index >= 0 && index < API_COUNT ? EXPORTS[index].name : "";
}

int ApiExportGroup(ApiIndex index) {
    return index >= 0 && index < API_COUNT ? EXPORTS[index].group : 0;
}

int BindingLevel() {
    return g_level;
}

bool ApiLibraryLoaded() {
    return g_library != nullptr;
}

HMODULE ApiLibraryModule() {
    return g_library;
}

void BindApiForTest(ApiIndex index, FARPROC proc) {
    if (index >= 0 && index < API_COUNT)
        g_procs[index] = proc;
}

const CandidateBins& LastCandidateBins() {
    return g_bins;
}

void UnloadApiLibrary() {
    if (g_library != nullptr)
        ::FreeLibrary(g_library);
    g_library = nullptr;
    // Pointers into a freed module must not outlive it.
    ClearBinding();
}

int BindApiLibrary() {
    // Pointers of an earlier library must not stand in for exports this one lacks.
    ClearBinding();
    if (g_library == nullptr)
        return 0;
    int completed = 0;
    for (int i = 0; i < API_COUNT; ++i) {
        // At the first export of group 2, completed is still 0, so 2 differs from 1 and completed
        // becomes 1. This works because the list is sorted by group without gaps.
        if (EXPORTS[i].group != completed + 1)
            completed = EXPORTS[i].group - 1; // the previous group is complete
        FARPROC proc = ::GetProcAddress(g_library, EXPORTS[i].name);
        if (proc == nullptr) {
            Debug("CM: linking %s - ERROR %lu\n", EXPORTS[i].name,
                  static_cast<unsigned long>(::GetLastError()));
            // The first missing export ends the binding, but the pointers found before it stay
            // usable, even those of the unfinished group. A miss in group 5 gives level 4.
            g_level = completed;
            return g_level;
        }
        g_procs[i] = proc;
        Debug("CM: linking %s - OK\n", EXPORTS[i].name, 0);
    }
    g_level = 6;
    return g_level;
}

// The checks go from cheap to costly: load, bind, version range, connection, driver name. Any
// library loaded before is released first, so at most one is held at a time.
int ProbeApiLibrary(const std::string& fileName) {
    if (fileName.empty())
        return PROBE_UNUSABLE;
    UnloadApiLibrary();
    // By its full path: the system's search order would take a file of the same name from the
    // program's or the current folder first.
    const std::string folder = SystemFolder();
    if (folder.empty())
        return PROBE_UNUSABLE;
    g_library = ::LoadLibraryA((folder + "\\" + fileName).c_str());
    if (g_library == nullptr)
        return PROBE_UNUSABLE;
    const int level = BindApiLibrary();
    if (level == 0)
        return PROBE_UNUSABLE;
    // The calls below include exports of group 5, so levels 1 to 4 are refused. Group 6 may be
    // missing: level 5 is enough.
    if (level < 5)
        return PROBE_INCOMPATIBLE;
    CompatibilityRangeBuffer supplier = EmptyRange();
    if (CM_CALL(QXDAISupRangeGet, &supplier) != QX_SUCCESS ||
        CheckCompatRange(supplier, ActorRange(ACTOR_IF_LIBRARY)) != COMPAT_OK)
        return PROBE_INCOMPATIBLE;
    // Only a successful connect is paired with the QXDisconnect below; the two early returns hold
    // no connection.
    const int connect = CM_CALL(QXConnect);
    if (connect == QX_IN_USE)
        return PROBE_IN_USE;
    if (connect != QX_SUCCESS)
        return PROBE_NO_CONNECTION;
    DriverInfoBuffer info{};
    info.TS = TypedHeader<DriverInfoBuffer>();
    bool match = false;
    g_probedDriver.clear();
    // A failed read leaves no name to compare, and an empty name matches no file.
    if (CM_CALL(QXDriverInfoGet, &info) == QX_SUCCESS) {
        // One byte longer than the field, so a name that fills the whole field still ends in a
        // zero.
        char name[DRIVER_INFO_NAME_BYTES + 1] = {};
        std::memcpy(name, info.Name, DRIVER_INFO_NAME_BYTES);
        const size_t n = std::strlen(name);
        // Kept before the second letter is changed, so the card record gets the driver's real
        // name.
        g_probedDriver = name;
        if (n >= 2) {
            // Library names start with "qa", so the driver's second letter is replaced before
            // comparing. A driver "qxabc48" becomes "qaabc48" and matches "QAABC48.dll", as case
            // is ignored and only the first n characters count.
            name[1] = 'a';
            match = fileName.size() >= n && Lower(fileName.substr(0, n)) == Lower(name);
        }
    }
    CM_CALL(QXDisconnect);
    return match ? PROBE_USABLE : PROBE_UNUSABLE;
}

// Probes every candidate and unloads it again, so no library is loaded on return and the caller
// must probe the winner once more.
std::string FindApiLibraries(const std::string& productCode) {
    for (int& c : g_bins.counts)
        c = 0;
    const std::string folder = SystemFolder();
    if (folder.empty())
        return std::string();
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA((folder + "\\qa" + productCode + "*.dll").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // Keeps substr(5, 2) inside the name. With a three-letter product code the shortest
            // name accepted is of the form "qaabc48.dll", 11 characters, where index 5 holds the
            // "48".
            if (name.size() < 11)
                continue;
            if (std::strstr("41,48,51,52", name.substr(5, 2).c_str()) == nullptr)
                continue;
            const int result = ProbeApiLibrary(name);
            if (result >= 1 && result <= 4) {
                int& count = g_bins.counts[result - 1];
                // A bin holds its first 20 names; later ones would never be chosen anyway.
                if (count < CandidateBins::CAPACITY)
                    g_bins.names[result - 1][count++] = name;
            }
            UnloadApiLibrary();
        } while (::FindNextFileA(search, &found));
        ::FindClose(search);
    }
    // The order of preference is not the numeric order: usable, in use, no connection,
    // incompatible. Within a bin the file found first wins.
    for (int result : {1, 3, 2, 4}) {
        const int count = g_bins.counts[result - 1];
        if (count == 0)
            continue;
        const std::string& first = g_bins.names[result - 1][0];
        return result == 1 && count > 1 ? "$M$" + first : first;
    }
    return std::string();
}

void SelectApiLibrary() {
    CardStatusRecord& card = CardStatus();
    CWinApp* app = QxGetApp();
    // ParseCommandLine is given null when there is no application object.
    const bool simulated = ParseCommandLine(app != nullptr ? app->m_lpCmdLine : nullptr).simulator;
    const std::string simulator = simulated ? "apisim.dll" : std::string();
    std::string name = FindApiLibraries(Oem().productCode);
    if (name.empty()) {
        card.apiLibraryStatus = PROBE_UNUSABLE;
        card.libraryFileName.clear();
    } else {
        if (name.rfind("$M$", 0) == 0) {
            name.erase(0, 3);
            const std::string text = ResString(IDS_SEVERAL_CARDS);
            ::MessageBoxA(nullptr, text.c_str(), Oem().title.c_str(), MB_OK);
        }
        // The simulator takes the place of the found file for loading only; the record below still
        // keeps the name the search found.
        card.apiLibraryStatus = ProbeApiLibrary(simulator.empty() ? name : simulator);
        if (card.apiLibraryStatus == PROBE_UNUSABLE)
            name.clear();
        card.libraryFileName = name;
    }
    if (card.apiLibraryStatus == PROBE_USABLE)
        card.driverName = g_probedDriver;
    card.osType = 0;
    // These results are reached only after groups 1 to 5 were bound, so QXOSTypeGet is present. A
    // failed read leaves the type at 0.
    if (card.apiLibraryStatus >= 1 && card.apiLibraryStatus <= 3) {
        int os = 0;
        if (CM_CALL(QXOSTypeGet, &os) == QX_SUCCESS)
            card.osType = os;
    }
    card.libraryFileName = Lower(card.libraryFileName);
}
