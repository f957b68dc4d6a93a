// The registry utility as installers run it: one table of command lines against machines with
// and without the package installed and the adapter plugged in. Each row says the exit code, what
// the program printed, the global atoms afterwards, values of the registry afterwards (as their
// REGEDIT4 lines) and the records and actions the real driver received. A row whose exit code
// says failure must leave the registry exactly as it was.
#include "regcfg.h"
#include "scripted_endpoint.h"
#include "utility_fixture.h"

#include <cctype>
#include <cstring>

#include "kernel/kernel.h"
#include "qx_settings.h"
#include "uil.h"

// A build setting as text, for the expected output of the version command.
#define QXT_TEXT_OF(x) #x
// The detour through a second macro makes the preprocessor replace x by its value before # turns
// it into text. Using QXT_TEXT_OF(QX_VARIANT) directly would give the letters QX_VARIANT instead
// of the build's setting.
#define QXT_TEXT(x) QXT_TEXT_OF(x)

namespace {

using namespace regcfgtest;

// Bits that a row ORs together and Prepare reads one by one. PLUGGED contains the bit of INSTALLED
// (1 | 2 = 3), so a plain setup & PLUGGED is also nonzero for a machine that merely has the
// package installed. Test it against the whole mask.
enum Setup : unsigned {
    BARE = 0,
    INSTALLED = 1 << 0,
    PLUGGED = INSTALLED | 1 << 1,
    REG_OLD = 1 << 2,     // the driver key names driver 7.85
    LIVE_OLD = 1 << 3,    // the driver's device answers identity 7.85
    VOLATILE = 1 << 4,    // the brand's key is volatile: nothing non-volatile can go below it
    NO_PROFILES = 1 << 5, // the store is empty; the driver key holds the only keys
    CM = 1 << 6,          // the Client Manager's key has a version
    STALE = 1 << 7,       // atoms of earlier runs
    TWO = 1 << 8,         // two adapters of the build installed
    // A driver whose desired-name record claims more bytes than the record has room for, or
    // than it answered.
    LIVE_LONG_NAME = 1 << 9,
    LIVE_SHORT_NAME = 1 << 10,
    BAD_TEXT_1 = 1 << 11, // profile 1's stored key text is not one of ours
    FILE_FULL = 1 << 12,  // the registry's file takes no more writes, as on a full disk
};

// A valid text of another record, and 102 characters that are not the text of a record of ours.
const std::string GIVEN = KeyText({"given", "", "", ""}, 2, 1);
// Encodes an otherwise empty record whose Tag has been changed. The text comes from the same
// encoder as a good one, so a row that expects it to be refused tests the check of the record's
// contents, not of the text's form.
std::string ForeignText() {
    KeyRecord r = KeyRecordEmpty();
    r.Tag = 0x12345678;
    uint8_t bytes[sizeof r];
    KeyRecordToBytes(r, bytes);
    char text[KEY_TEXT_LENGTH + 1];
    WEPCode(CRYPT_CODE, text, sizeof text, bytes, sizeof bytes);
    return text;
}
// Must stand above CASES, as GIVEN does. Objects of one source file are initialised in the order
// of their definitions, and the table copies both strings while it is being built.
const std::string FOREIGN = ForeignText();

// One value to look up after the run. PathOf turns key into a registry path. The line "{P1}" is a
// placeholder for the text profile 1 had before the run, which is how a row says that a value must
// not have changed.
struct RegExpect {
    const char* key; // "D" driver key, "R" profile root, "1".."3" a profile, "C" Client Manager
    const char* name;
    std::string line; // the REGEDIT4 value after '='; "" = no such value
};

// One command line and its expected results. When exit lies in the failure range tested in
// CommandLine, the atoms column is not read: the atoms are then compared with those from before
// the run. On a machine without the tap, received has to be empty.
struct Case {
    const char* title;
    unsigned setup;
    std::vector<std::string> args;
    int exit;
    std::string out;
    std::string atoms;
    std::vector<RegExpect> reg;
    std::vector<std::string> received; // with the adapter plugged in
};

// GoogleTest finds this by argument-dependent lookup and prints the title when a row fails.
// Without it the report would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.title;
}

// A text value as REGEDIT4 writes it.
std::string Quoted(const std::string& text) {
    // Backslash and double quote get a backslash in front, so a"b\c becomes "a\"b\\c" with the
    // outer quotes included. Key texts can hold either character, and the comparison is made with
    // the escaped line.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Columns: title, setup, arguments, exit code, output, atoms, registry values, what the driver
// received. Some exit codes carry an answer instead of a failure: R 2 expects 201 where
// DriverEnable is stored as "1", and O 2 expects 400 where no value is stored. The plain "adapter
// not plugged" code 6 of the e command comes after a successful store, so that row lists the new
// texts. Titles also become test names and have to stay distinct once punctuation is replaced.
const Case CASES[] = {
    // ---- the command character
    {"no argument", PLUGGED, {}, 1, "", "", {}, {}},
    {"two characters", PLUGGED, {"RR", "1"}, 4, "", "", {}, {}},
    {"empty command", PLUGGED, {""}, 4, "", "", {}, {}},
    {"unknown command", PLUGGED, {"Z"}, 1, "", "", {}, {}},
    {"lower-case r is unknown", PLUGGED, {"r", "1"}, 1, "", "", {}, {}},

    // ---- counts and the Client Manager
    {"one adapter", PLUGGED, {"#"}, 301, "", "ONE INSTALLED", {}, {}},
    {"no adapter counts as one", BARE, {"#"}, 301, "", "ONE INSTALLED", {}, {}},
    {"two adapters", INSTALLED | TWO, {"#"}, 300, "", "MORE INSTALLED", {}, {}},
    {"stale answer taken away",
     INSTALLED | STALE,
     {"#"},
     301,
     "",
     "ONE INSTALLED|CQI INSTALLED 0",
     {},
     {}},
    {"count takes no argument", PLUGGED, {"#", "1"}, 4, "", "", {}, {}},
    {"no Client Manager", BARE, {"@"}, 100, "", "CQI INSTALLED 0", {}, {}},
    {"Client Manager", CM, {"@"}, 101, "", "CQI INSTALLED 1", {}, {}},
    {"Client Manager, stale answer taken away",
     CM | STALE,
     {"@"},
     101,
     "",
     "MORE INSTALLED|CQI INSTALLED 1",
     {},
     {}},

    // ---- version
    {"version",
     BARE,
     {"V"},
     0,
     "QCZEB51.EXE Variant " QXT_TEXT(QX_VARIANT) ", Version 7.86.38.623\n",
     "",
     {},
     {}},
    {"version takes no argument", BARE, {"V", "x"}, 4, "", "", {}, {}},

    // ---- desired network name
    {"name, no adapter", BARE, {"H"}, 2, "XXXXXX", "", {}, {}},
    {"name, profile 100", PLUGGED, {"H", "100"}, 4, "", "", {}, {}},
    {"name, profile not a number", PLUGGED, {"H", "x"}, 4, "", "", {}, {}},
    {"name from the card", PLUGGED, {"H"}, 0, "Oficina", "", {}, {}},
    {"name from the driver key", INSTALLED, {"H", "0"}, 0, "Oficina", "", {}, {}},
    {"name count above 32",
     INSTALLED | LIVE_LONG_NAME,
     {"H"},
     0,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF",
     "",
     {},
     {}},
    {"name count beyond the answer", INSTALLED | LIVE_SHORT_NAME, {"H"}, 0, "ABCD", "", {}, {}},
    {"name of profile 3", PLUGGED, {"H", "3"}, 0, "Taller", "", {}, {}},
    {"name of a profile without one", PLUGGED, {"H", "7"}, 0, "XXXXXX", "", {}, {}},
    {"name, old driver in the registry", INSTALLED | REG_OLD, {"H", "2"}, 5, "Casa", "", {}, {}},

    // ---- MAC address
    {"MAC address", PLUGGED, {"M"}, 0, "027A650000A1", "", {}, {}},
    {"MAC, adapter not plugged", INSTALLED, {"M"}, 6, "XXXXXXXXXXXX", "", {}, {}},
    {"MAC, no adapter", BARE, {"M"}, 6, "XXXXXXXXXXXX", "", {}, {}},
    {"MAC, old driver running", INSTALLED | LIVE_OLD, {"M"}, 5, "XXXXXXXXXXXX", "", {}, {}},

    // ---- radio and wake-on-LAN switches
    {"radio off",
     PLUGGED,
     {"R", "0"},
     0,
     "",
     "",
     {{"D", "DriverEnable", "dword:00000000"}},
     {"0902/2=0000", "apply"}},
    {"radio on, only the first character counts",
     PLUGGED,
     {"R", "1 please"},
     0,
     "",
     "",
     {{"D", "DriverEnable", "dword:00000001"}},
     {"0902/2=0001", "apply"}},
    {"radio on, adapter not plugged: stored for the next start",
     INSTALLED,
     {"R", "1"},
     0,
     "",
     "",
     {{"D", "DriverEnable", "dword:00000001"}},
     {}},
    {"radio stored value", PLUGGED, {"R", "2"}, 201, "", "", {}, {}},
    {"radio bad argument", PLUGGED, {"R", "7"}, 4, "", "", {}, {}},
    {"radio empty argument", PLUGGED, {"R", ""}, 4, "", "", {}, {}},
    {"radio two arguments", PLUGGED, {"R", "1", "1"}, 4, "", "", {}, {}},
    {"radio, no adapter", BARE, {"R", "1"}, 2, "", "", {}, {}},
    {"radio, old driver in the registry", PLUGGED | REG_OLD, {"R", "0"}, 5, "", "", {}, {}},
    {"radio, old driver running: stored, not sent",
     INSTALLED | LIVE_OLD,
     {"R", "0"},
     0,
     "",
     "",
     {{"D", "DriverEnable", "dword:00000000"}},
     {}},
    {"wake-on-LAN on",
     PLUGGED,
     {"O", "1"},
     0,
     "",
     "",
     {{"D", "PCI_WOLAS", "dword:00000001"}},
     {"0904/2=0001", "apply"}},
    {"wake-on-LAN stored value missing", PLUGGED, {"O", "2"}, 400, "", "", {}, {}},

    // ---- whole key texts
    {"key text for the active profile",
     PLUGGED,
     {"E", GIVEN},
     0,
     "",
     "",
     {{"1", "Encryption", Quoted(GIVEN)}, {"D", "Encryption", Quoted(GIVEN)}},
     {}},
    {"key text sent: the 102 characters, L = 52",
     PLUGGED,
     {"e", GIVEN, "1"},
     0,
     "",
     "",
     {{"1", "Encryption", Quoted(GIVEN)}, {"D", "Encryption", Quoted(GIVEN)}},
     {"0900/52=" + GIVEN, "apply"}},
    {"key text for an inactive profile is not sent",
     PLUGGED,
     {"e", GIVEN, "3"},
     0,
     "",
     "",
     {{"3", "Encryption", Quoted(GIVEN)}, {"D", "Encryption", "{P1}"}},
     {}},
    {"key text, adapter not plugged: stored all the same",
     INSTALLED,
     {"e", GIVEN},
     6,
     "",
     "",
     {{"1", "Encryption", Quoted(GIVEN)}, {"D", "Encryption", Quoted(GIVEN)}},
     {}},
    {"key text not of a record of ours", PLUGGED, {"e", FOREIGN}, 4, "", "", {}, {}},
    {"key text of 101 characters", PLUGGED, {"E", GIVEN.substr(1)}, 4, "", "", {}, {}},
    {"key text, profile 100", PLUGGED, {"E", GIVEN, "100"}, 4, "", "", {}, {}},
    {"key text, profile 0", PLUGGED, {"E", GIVEN, "0"}, 4, "", "", {}, {}},
    {"key text, profile without a name", PLUGGED, {"E", GIVEN, "9"}, 3, "", "", {}, {}},
    {"key text, no adapter", BARE, {"E", GIVEN}, 2, "", "", {}, {}},
    {"key text, old driver in the registry", PLUGGED | REG_OLD, {"e", GIVEN}, 5, "", "", {}, {}},

    // ---- key 1
    {"first key of the active profile: its other keys kept and sent",
     PLUGGED,
     {"W", "12345"},
     0,
     "",
     "",
     {{"1", "Encryption", Quoted(KeyText({"12345", "bbbbb", "ccccccccccccc", ""}))},
      {"D", "Encryption", Quoted(KeyText({"12345", "bbbbb", "ccccccccccccc", ""}))}},
     {"0900/52=" + KeyText({"12345", "bbbbb", "ccccccccccccc", ""}), "apply"}},
    {"first key of a profile named on the command line",
     PLUGGED,
     {"W", "ABCDEFGHIJKLM", "Taller"},
     0,
     "",
     "",
     {{"3", "Encryption", Quoted(KeyText({"ABCDEFGHIJKLM"}))}, {"D", "Encryption", "{P1}"}},
     {}},
    {"first key by number 2",
     PLUGGED,
     {"W", "zzzzz", "2"},
     0,
     "",
     "",
     {{"2", "Encryption", Quoted(KeyText({"zzzzz"}))}},
     {}},
    {"first key in hexadecimal",
     PLUGGED,
     {"w", "0102030405"},
     0,
     "",
     "",
     {{"1", "Encryption", Quoted(KeyText({"\x01\x02\x03\x04\x05", "bbbbb", "ccccccccccccc", ""}))}},
     {"0900/52=" + KeyText({"\x01\x02\x03\x04\x05", "bbbbb", "ccccccccccccc", ""}), "apply"}},
    {"first key, no profiles: the driver key's",
     PLUGGED | NO_PROFILES,
     {"W", "12345"},
     0,
     "",
     "",
     {{"D", "Encryption", Quoted(KeyText({"12345", "bbbbb", "ccccccccccccc", ""}))}},
     {"0900/52=" + KeyText({"12345", "bbbbb", "ccccccccccccc", ""}), "apply"}},
    {"first key over a stored text not of ours: nothing stored, nothing sent",
     PLUGGED | BAD_TEXT_1,
     {"W", "12345"},
     3,
     "",
     "",
     {},
     {}},
    {"first key, bad hexadecimal digit", PLUGGED, {"w", "01020304zz"}, 4, "", "", {}, {}},
    {"first key of 4 characters", PLUGGED, {"W", "1234"}, 4, "", "", {}, {}},
    {"first key, unknown profile name", PLUGGED, {"W", "12345", "Nadie"}, 4, "", "", {}, {}},
    {"first key, no adapter", BARE, {"W", "12345"}, 2, "", "", {}, {}},

    // ---- a whole key record
    {"four keys into profile 1",
     INSTALLED,
     {"K", "1", "abcde", "-", "", "x"},
     0,
     "",
     "",
     {{"1", "Encryption", Quoted(KeyText({"abcde", "", "", ""}, 0, 1))},
      {"D", "Encryption", Quoted(KeyText({"abcde", "", "", ""}, 0, 1))}},
     {}},
    {"four keys, no adapter: into the profile root",
     BARE,
     {"K", "4", "abcde", "0X0102030405", "x", "ABCDEFGHIJKLM"},
     0,
     "",
     "",
     {{"R", "Encryption",
       Quoted(KeyText({"abcde", "\x01\x02\x03\x04\x05", "", "ABCDEFGHIJKLM"}, 3, 1))}},
     {}},
    {"four keys, transmit key 5", PLUGGED, {"K", "5", "abcde", "x", "x", "x"}, 4, "", "", {}, {}},
    {"four keys, 12 characters without 0x",
     PLUGGED,
     {"K", "1", "abcdefghijkl", "x", "x", "x"},
     4,
     "",
     "",
     {},
     {}},
    {"four keys, bad hexadecimal digit",
     PLUGGED,
     {"K", "1", "0x01020304zz", "x", "x", "x"},
     4,
     "",
     "",
     {},
     {}},
    {"four keys, one missing", PLUGGED, {"K", "1", "abcde", "x", "x"}, 4, "", "", {}, {}},
    {"four keys, a write that fails",
     VOLATILE,
     {"K", "1", "abcde", "x", "x", "x"},
     3,
     "",
     "",
     {{"R", "Encryption", ""}},
     {}},

    // ---- a registry whose file takes no more writes: each write fails, and the utility with it
    {"radio off, the file full: not stored, not sent",
     PLUGGED | FILE_FULL,
     {"R", "0"},
     3,
     "",
     "",
     {{"D", "DriverEnable", "\"1\""}},
     {}},
    {"wake-on-LAN on, the file full", PLUGGED | FILE_FULL, {"O", "1"}, 3, "", "", {}, {}},
    {"key text, the file full: not sent",
     PLUGGED | FILE_FULL,
     {"e", GIVEN},
     3,
     "",
     "",
     {{"1", "Encryption", "{P1}"}, {"D", "Encryption", "{P1}"}},
     {}},
    {"four keys, the file full",
     INSTALLED | FILE_FULL,
     {"K", "1", "abcde", "x", "x", "x"},
     3,
     "",
     "",
     {{"1", "Encryption", "{P1}"}},
     {}},
    {"first key, the file full: not sent",
     PLUGGED | FILE_FULL,
     {"W", "12345"},
     3,
     "",
     "",
     {{"1", "Encryption", "{P1}"}},
     {}},
};

// Runs one row of CASES on the simulated machine that UtilityMachine supplies. Prepare builds the
// state, Run calls the utility's main function in this process, and PathOf and Describe translate
// between the table's short notation and real paths and records.
class UtilityTable : public UtilityMachine, public ::testing::WithParamInterface<Case> {
protected:
    // The order matters. The machine's adapters are set first, then the package is installed, then
    // single registry values are spoiled on top of what Install wrote, and the driver starts last
    // so that it meets the finished registry. Moving Install down would put good values over the
    // spoiled ones.
    void Prepare(unsigned setup) {
        // The address given here is the one the row "MAC address" expects back as 027A650000A1.
        // TWO replaces this text altogether, so its two adapters have no configured address and
        // start unplugged.
        std::string ini = "[adapter]\nmac = 02:7A:65:00:00:A1\n";
        if (setup & TWO)
            ini = "[adapter.1]\nplugged = 0\n[adapter.2]\nplugged = 0\n";
        SetMachineIni(ini);
        if (setup & INSTALLED)
            Install();
        std::string driver = DriverKey();
        if (setup & REG_OLD)
            RegWriteStringValue(HKEY_LOCAL_MACHINE, driver.c_str(), "DriverMinor", "85");
        if (setup & BAD_TEXT_1)
            RegWriteStringValue(HKEY_LOCAL_MACHINE, ProfilePath(1).c_str(), "Encryption",
                                FOREIGN.c_str());
        if (setup & NO_PROFILES)
            RegDeleteKeyTree(HKEY_LOCAL_MACHINE, PROFILE_ROOT_PATH.c_str());
        if (setup & CM)
            RegWriteStringValue(HKEY_LOCAL_MACHINE, "Software\\" QX_BRAND "\\Client Manager",
                                "version", "1.3.2");
        if (setup & VOLATILE) {
            // The key must not exist yet: RegCreateKeyExA opens an existing key as it is and
            // ignores the volatile option. That is why VOLATILE is used in a row without
            // INSTALLED.
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\" QX_BRAND, 0, nullptr,
                                      REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        if (setup & STALE) {
            // MORE INSTALLED is added twice on purpose. Global atoms are counted, so after a
            // single delete it would still be there, and the row for # shows that it has to be
            // gone completely. The other command's answer must survive, as in "ONE INSTALLED|CQI
            // INSTALLED 0".
            for (const char* a : {"MORE INSTALLED", "MORE INSTALLED", "CQI INSTALLED 0"})
                GlobalAddAtomA(a);
        }
        if (setup & (LIVE_OLD | LIVE_LONG_NAME | LIVE_SHORT_NAME)) {
            // A scripted endpoint takes the place of the driver here, so these setups go with
            // INSTALLED and not with PLUGGED. It answers with exactly the words given to it,
            // including lengths that do not fit.
            scripted = qxtest::ScriptedEndpoint::Register(qxhost::PnpInstanceId(1), true);
            // The two name setups report 7.86, so that the utility gets past the version check and
            // really reads the malformed name.
            WORD minor = (setup & LIVE_OLD) ? 85 : 86;
            scripted->SetRecord({5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, minor});
            // The first word counts the words after it: 4 covers the type, the name length and two
            // words of characters. The record therefore carries 4 characters while claiming 10,
            // and the row expects ABCD. In the long form, 30 words leave room for 56 characters,
            // the claim is 200, and the row expects the first 32.
            std::vector<WORD> name = {4, CFG_CNF_DESIRED_SSID, 10};
            if (setup & LIVE_LONG_NAME)
                name = {30, CFG_CNF_DESIRED_SSID, 200};
            // Fills the record up to the size its first word promises, two letters to a word with
            // the first in the low byte: the first word is 0x4241 for "AB". After Z the letters
            // start again, which gives the ABCDEF at the end of the long name.
            for (size_t i = 0; name.size() < size_t(name[0]) + 1; i += 2)
                name.push_back(static_cast<WORD>(('A' + i % 26) | ('A' + (i + 1) % 26) << 8));
            scripted->SetRecord(name);
        }
        // Compared with the whole mask because INSTALLED shares a bit with PLUGGED. A bare setup &
        // PLUGGED would plug the adapter in for rows that need it absent.
        if ((setup & PLUGGED) == PLUGGED)
            Plug();
    }

    // Calls RegcfgMain the way the C runtime would: the program name comes first, the strings are
    // writable, and a null pointer ends the array. Returns the exit code and leaves the captured
    // standard output in out.
    int Run(const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> storage = {QX_REGCFG_FILE};
        storage.insert(storage.end(), args.begin(), args.end());
        // The pointers are taken once storage is complete. Adding a string later could move the
        // others, and short strings keep their characters inside the object, so pointers taken
        // before would dangle.
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        // The closing null is not part of argc, which is why the call passes storage.size() and
        // not argv.size().
        argv.push_back(nullptr);
        ::testing::internal::CaptureStdout();
        int code = RegcfgMain(static_cast<int>(storage.size()), argv.data());
        *out = ::testing::internal::GetCapturedStdout();
        return code;
    }

    // Whatever is not one of the three letters goes through std::stoi as a profile number. A
    // mistyped letter in a row therefore throws and fails that test instead of reading some other
    // key.
    std::string PathOf(const std::string& alias) {
        if (alias == "D")
            return DriverKey();
        if (alias == "R")
            return PROFILE_ROOT_PATH;
        if (alias == "C")
            return "Software\\" QX_BRAND "\\Client Manager";
        return ProfilePath(std::stoi(alias));
    }

    // Writes a request in the notation of the received column. An apply action becomes "apply"; a
    // record becomes type/L=value, so type 0902 with the value bytes 01 00 reads "0902/2=0001".
    static std::string Describe(const Received& r) {
        if (r.Function == UIL_FUN_ACTION)
            return r.T == UIL_ACT_APPLY ? "apply" : "action " + std::to_string(r.T);
        char head[32];
        snprintf(head, sizeof head, "%04X/%u=", r.T, unsigned(r.L));
        std::string out = head;
        // L counts words including the type word. The 102 characters of a key text are 51 words,
        // and with the type that makes the 52 in "0900/52=". They are printed as characters so
        // that a row can simply append the text.
        if (r.T == CFG_ENCRYPTION_TEXT)
            return out + std::string(r.Value.begin(), r.Value.end());
        // Pairs bytes low byte first and puts commas between words: 01 00 02 00 gives "0001,0002".
        // The condition i + 1 keeps the loop from reading past the end when the number of bytes is
        // odd; a lone last byte is not printed.
        for (size_t i = 0; i + 1 < r.Value.size(); i += 2) {
            char w[8];
            snprintf(w, sizeof w, "%s%04X", i ? "," : "",
                     unsigned(r.Value[i] | r.Value[i + 1] << 8));
            out += w;
        }
        return out;
    }

    // Null unless the row uses one of the LIVE_ setups. CommandLine then checks the requests it
    // recorded.
    std::shared_ptr<qxtest::ScriptedEndpoint> scripted;
};

// Takes its snapshots after Prepare and before Run, so each comparison shows what the command line
// itself did and not what setting up the machine did.
TEST_P(UtilityTable, CommandLine) {
    const Case& c = GetParam();
    Prepare(c.setup);
    // An ASSERT inside Prepare returns from Prepare alone. Without this check the row would go on
    // with a half-built machine and report misleading differences.
    if (HasFatalFailure())
        return;
    const std::string profile1Before = Quoted(ProfileText(1));
    const std::string before = qxhost::RegistryText();
    const std::string atomsBefore = Atoms();
    // Drops what the driver received while it was being plugged in, so that received lists the
    // effect of this command line alone.
    if (tap)
        tap->received.clear();

    std::string out;
    // Fails hive saves from the first one on, with no practical end, so a utility that tried again
    // would fail again. It is switched on after Prepare, whose own writes have to succeed, and
    // switched off right after Run.
    if (c.setup & FILE_FULL)
        qxkernel::FailNthCall(qxhost::FAULT_HIVE_SAVE, 1, UINT64_MAX);
    int code = Run(c.args, &out);
    qxkernel::ClearFailures(qxhost::FAULT_HIVE_SAVE);
    if (c.setup & FILE_FULL) {
        EXPECT_EQ(ReadFile("registry.reg"), before) << "the file is the hive as it was";
    }

    EXPECT_EQ(code, c.exit);
    EXPECT_EQ(out, c.out);
    // The range covers the codes that promise an untouched machine. Code 6 cannot belong to it,
    // since the e row for an unplugged adapter exits with 6 after storing its text, nor can
    // answers such as 101 or 301, which come with new atoms.
    if (c.exit >= EXIT_USAGE && c.exit <= EXIT_DRIVER_VERSION) {
        EXPECT_EQ(qxhost::RegistryText(), before) << "a failure changed the registry";
        EXPECT_EQ(Atoms(), atomsBefore);
    } else {
        EXPECT_EQ(Atoms(), c.atoms);
    }
    for (const RegExpect& r : c.reg) {
        // Replaces the placeholder by the quoted text read before the run. The row needs no copy
        // of the text that Install stored.
        std::string want = r.line == "{P1}" ? profile1Before : r.line;
        EXPECT_EQ(RegLine(PathOf(r.key), r.name), want) << r.key << " " << r.name;
    }
    // Stays empty when there is no tap. A row without the plugged adapter therefore has to expect
    // an empty list, and for the others the order of records and actions is compared too: the
    // value first, then apply.
    std::vector<std::string> got;
    if (tap)
        for (const Received& r : tap->received)
            got.push_back(Describe(r));
    EXPECT_EQ(got, c.received);
    if (scripted) {
        for (const auto& r : scripted->Requests())
            EXPECT_NE(r.Function(), UIL_FUN_PUT_INFO) << "sent to a driver that failed the check";
    }
    // Keys go to the registry and the driver only: never to the screen.
    if (c.args.size() > 1 && std::strchr("EeWwK", c.args[0][0]) != nullptr) {
        // Starts behind the command letter. Arguments under 5 characters are passed over because
        // they are not keys: the rows refuse a key of 4 characters, and a "1" or "x" could turn up
        // in harmless output.
        for (size_t i = 1; i < c.args.size(); ++i) {
            if (c.args[i].size() >= 5) {
                EXPECT_EQ(out.find(c.args[i]), std::string::npos);
            }
        }
    }
    // Nothing holds the driver afterwards: another program connects at once.
    EXPECT_EQ(UilGlobalContext(), nullptr);
}

// GoogleTest accepts letters, digits and underscores in these names and refuses duplicates. Two
// titles that differ merely in punctuation, such as "a-b" and "a b", would both become a_b and
// collide. The cast matters because isalnum is undefined for negative char values.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.title; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Makes one test per row, so a single one can be run by its name: the row "radio off" becomes
// Commands/UtilityTable.CommandLine/radio_off.
INSTANTIATE_TEST_SUITE_P(Commands, UtilityTable, ::testing::ValuesIn(CASES), CaseName);

} // namespace
