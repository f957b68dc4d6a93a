// The diagnostics report.
#include "diag/diagnostics_report.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/compat_checks.h"
#include "core/compat_range.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <commdlg.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Identity reads of the report, each reported so that the card status record follows them.
using IdentityRead = int (*)(IdentityBuffer*);

// Every write goes to the file at once; `ok` stays false once one failed.
class ReportFile {
public:
    // The "w+b" mode empties an existing file, and binary keeps each "\r\n" as written. When the
    // file can't be opened the handle stays null, so IsOpen must be asked before the report is
    // written.
    explicit ReportFile(const std::string& path) : m_file(std::fopen(path.c_str(), "w+b")) {}
    ~ReportFile() { Close(); }
    bool IsOpen() const { return m_file != nullptr; }
    void Write(const std::string& text) {
        if (m_file != nullptr && !text.empty() &&
            std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            m_ok = false;
    }
    // Buffered bytes may reach the disk only in fclose, so a full disk can first show here; the
    // answer covers the writes and the close together. A second call, such as the destructor's,
    // finds a null handle and just repeats the answer.
    bool Close() {
        if (m_file != nullptr && std::fclose(m_file) != 0)
            m_ok = false;
        m_file = nullptr;
        return m_ok;
    }

private:
    FILE* m_file;
    bool m_ok = true;
};

std::string Unavailable(UINT label) {
    return ResString(label) + " " + ResString(IDS_NOT_AVAILABLE_INFO);
}

// The component's line when it could be read, else its label as not available.
std::string ComponentLine(bool connected, UINT label, IdentityRead read) {
    // Without a connection the read is not even tried, so no further library error is reported
    // into the card status record.
    if (connected) {
        IdentityBuffer id = EmptyIdentity();
        if (ReportApiResult(read(&id)) == QX_SUCCESS)
            return IdentityLine(id);
    }
    return Unavailable(label);
}

std::string DateLine() {
    const time_t now = std::time(nullptr);
    char text[64] = "";
    // If the local time can't be had the text stays empty, but the line ends still follow and the
    // layout holds.
    if (const tm* local = std::localtime(&now))
        std::strftime(text, sizeof text, "Date: %Y/%m/%d %H:%M:%S", local);
    return std::string(text) + "\r\n\r\n";
}

std::string OsLine(bool rereadOsType) {
    CardStatusRecord& card = CardStatus();
    // A stored type of 0 is not read again and goes out as unknown. A failed reread keeps the
    // stored type.
    if (rereadOsType && card.osType != 0) {
        int os = 0;
        if (CM_CALL(QXOSTypeGet, &os) == QX_SUCCESS)
            card.osType = os;
    }
    std::string name;
    if (card.osType == 0) {
        name = ResString(IDS_UNKNOWN);
    } else {
        char text[256] = {};
        // One less than the buffer, so the zeroed last byte stays outside the size offered. If the
        // call fails, the name stays empty and the line is just "OS: ".
        unsigned size = 255;
        if (CM_CALL(QXOSTypeNameGet, text, &size) == QX_SUCCESS) {
            text[sizeof text - 1] = '\0';
            name = text;
        }
    }
    return std::string("OS: ") + name + "\r\n\r\n";
}

// The card's type, encryption and best rate, then its serial number, tab-indented.
void WriteCardBlock(ReportFile& file) {
    const CardProfileBuffer profile = ReadCardProfile();
    // Each text is copied before the next one is asked for.
    const std::string type = CardTypeText(profile.Value[0]);
    const std::string encryption = EncryptionText(profile.Value[1]);
    const std::string rate = MaxRateText(profile.Value[2]);
    std::string block;
    // Each text starts its own line, so the block opens with "\r\n" after the identity line
    // already ended: a blank line separates the two.
    for (const std::string* line : {&type, &encryption, &rate}) {
        block += "\r\n\t";
        block += *line;
    }
    block += "\r\n";
    file.Write(block);
    // Zeroed and cut at its last byte: a serial that fills its buffer stays terminated.
    char serial[40] = {};
    unsigned size = 39;
    if (ReportApiResult(CM_CALL(QXNICSerialNumberGet, serial, &size)) == QX_SUCCESS) {
        serial[sizeof serial - 1] = '\0';
        // Must come before the text is appended as a C string: a counted serial has 0 as its
        // second byte and would end there after one character.
        CountedTextToPlain(serial, sizeof serial);
    } else {
        // Drops whatever a failed call left in the buffer; the serial line is then a lone tab.
        serial[0] = '\0';
    }
    file.Write(std::string("\t") + serial + "\r\n");
}

void WriteIdentities(ReportFile& file) {
    CardStatusRecord& card = CardStatus();
    file.Write(IdentityLine(ProgramIdentity()) + "\r\n");
    // The connection is held across all the reads below and given back at the end only if it was
    // made here, which keeps the nested connects and disconnects paired.
    const bool connected = ApiConnect(card.selectedAdapterId) == QX_SUCCESS;
    // Taken once, so the bridge and loader lines appear together or not at all, even if the
    // reported reads change the record in between.
    const bool usb = card.usbDriver;
    // The driver's line comes from the record and needs no connection, so it can be complete while
    // the components below are not available.
    file.Write((card.driverIdentityText.empty() ? Unavailable(IDS_PARTY_DRIVER)
                                                : card.driverIdentityText) +
               "\r\n");
    if (usb)
        file.Write(ComponentLine(connected, IDS_PARTY_USB_BRIDGE,
                                 [](IdentityBuffer* b) { return CM_CALL(QXUBIIdentityGet, b); }) +
                   "\r\n");
    // Stays false both without a connection and after a failed read, so either case ends in the
    // same single "not available" line and no card block.
    bool nicRead = false;
    if (connected) {
        IdentityBuffer nic = EmptyIdentity();
        if (ReportApiResult(CM_CALL(QXNICIdentityGet, &nic)) == QX_SUCCESS) {
            // The temporary string lives until the whole statement ends, so the pointer stays
            // valid during IdentityLine.
            file.Write(IdentityLine(nic, ReadVendorDescription().c_str()) + "\r\n");
            nicRead = true;
        }
    }
    if (nicRead)
        WriteCardBlock(file);
    else
        file.Write(Unavailable(IDS_PARTY_NIC) + "\r\n");
    if (usb)
        file.Write(ComponentLine(connected, IDS_PARTY_USB_LOADER,
                                 [](IdentityBuffer* b) { return CM_CALL(QXUDIIdentityGet, b); }) +
                   "\r\n");
    file.Write(ComponentLine(connected, IDS_PARTY_PRIMARY_FUNCTION,
                             [](IdentityBuffer* b) { return CM_CALL(QXPRIIdentityGet, b); }) +
               "\r\n");
    file.Write(ComponentLine(connected, IDS_PARTY_STATION_FUNCTION,
                             [](IdentityBuffer* b) { return CM_CALL(QXSTAIdentityGet, b); }) +
               "\r\n");
    if (connected)
        ApiDisconnect();
}

// Cuts blanks only, not tabs or line ends. Once a first non-blank is found a last one must exist:
// "  ab " gives first 2, last 3 and a length of 2.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

CardProfileBuffer ReadCardProfile() {
    CardProfileBuffer profile{};
    profile.TS = TypedHeader<CardProfileBuffer>();
    if (ReportApiResult(CM_CALL(QXCardProfileGet, &profile)) != QX_SUCCESS) {
        // Fixed values replace whatever the failed call left, so the caller can turn all three
        // into texts without checking for failure.
        profile.Value[0] = 0;
        profile.Value[1] = 0;
        profile.Value[2] = 3;
    }
    return profile;
}

std::string ReadVendorDescription() {
    // Zeroed and cut at its last byte: a text that fills its buffer stays terminated.
    char vendor[256] = {};
    unsigned size = 255;
    // Not passed through ReportApiResult, so a missing description leaves the card status as it is
    // and simply gives an empty text.
    if (CM_CALL(QXVendorDescriptionGet, vendor, &size) != QX_SUCCESS)
        vendor[0] = '\0';
    vendor[sizeof vendor - 1] = '\0';
    return vendor;
}

std::string ReportFilterText() {
    return ResString(IDS_TEXT_FILES) + " (*.txt) | *.txt | " + ResString(IDS_ALL_FILES) +
           " (*.*) | *.* ||";
}

// One pass from left to right, case-sensitive: "a.txt.txt" becomes "a.txt". The shortened text is
// not searched again, so "a.txt.txt.txt" becomes "a.txt.txt".
std::string ReportPath(std::string chosen) {
    static const std::string twice = ".txt.txt";
    std::string path;
    size_t from = 0;
    for (size_t at = chosen.find(twice); at != std::string::npos; at = chosen.find(twice, from)) {
        path.append(chosen, from, at - from);
        path += ".txt";
        from = at + twice.size();
    }
    path.append(chosen, from, std::string::npos);
    return path;
}

bool StartReportViewer(const std::string& file) {
    // A quote would end the argument early; no file of this system's can have one in its name.
    if (file.empty() || file.find('"') != std::string::npos)
        return false;
    char windows[MAX_PATH] = "";
    const UINT length = ::GetWindowsDirectoryA(windows, sizeof windows);
    // 0 means failure; a length of the buffer's size or more means the path did not fit and the
    // buffer can't be used.
    if (length == 0 || length >= sizeof windows)
        return false;
    const std::string program = std::string(windows) + "\\notepad.exe";
    // Both paths are quoted, so blanks in a folder name don't split them into several arguments.
    std::string commandLine = std::string("\"") + program + "\" \"" + file + "\"";
    // CreateProcessA takes a non-const command line, hence the writable copy; the string's range
    // leaves out its terminator, which is added by hand.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // True means the viewer was started; its end is not waited for.
    return true;
}

void WriteDiagnosticsReport(bool rereadOsType) {
    // The date is the moment of the request, before the person chooses the file.
    const std::string head =
        ResString(IDS_REPORT_HEAD) + "\r\n" + DateLine() + OsLine(rereadOsType);

    // The bars separate the filter's parts; the blanks beside them belong to no part.
    std::string filter;
    const std::string bars = ReportFilterText();
    size_t start = 0;
    // "A | *.txt | B | *.* ||" gives "A", "*.txt", "B", "*.*" and an empty part, each ended by a
    // zero byte. That empty part makes the double zero that closes the dialog's filter list.
    for (size_t bar = bars.find('|'); bar != std::string::npos; bar = bars.find('|', start)) {
        filter += Trimmed(bars.substr(start, bar - start));
        filter += '\0';
        start = bar + 1;
    }
    const std::string title = ResString(IDS_REPORT_FILE_CHOICE);
    // Goes in as the name first shown and comes back as the chosen path.
    char path[MAX_PATH] = "*.txt";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = nullptr;
    // The structure holds bare pointers, so the filter and title strings must outlive the dialog
    // call.
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrDefExt = "txt";
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_LONGNAMES;
    // Cancelling and a dialog error both answer zero; either way no file is touched.
    if (!::GetSaveFileNameA(&ofn))
        return;
    path[sizeof path - 1] = '\0';
    const std::string file = ReportPath(path);

    ReportFile report(file);
    if (!report.IsOpen())
        return;
    report.Write(head);
    WriteIdentities(report);
    // Read after WriteIdentities, whose reported results can change the record, so the detail text
    // matches the state those reads left.
    const CardStatusRecord& card = CardStatus();
    const DiagEngineState& diag = DiagState();
    for (const std::string* text : {&card.detailText, &diag.selfTestText, &diag.nameQueryMessage})
        if (!text->empty())
            report.Write(std::string("\r\n") + *text + "\r\n");
    report.Write(ResString(IDS_REPORT_END));
    // Closing comes before the viewer starts, so that it finds the whole file on disk.
    if (!report.Close()) {
        // The file was made but not filled: a report cut short would be sent as if whole.
        ::MessageBoxA(nullptr, ResString(IDS_FILE_OPEN_FAILED).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        return;
    }
    StartReportViewer(file);
}
