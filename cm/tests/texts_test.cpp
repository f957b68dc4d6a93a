// The shared texts, parsers, level classes and registry helpers.
#include "cm_fixture.h"

#include "core/help.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "core/text_functions.h"
#include "qxui/app.h"

#include "win32/shell32/shell_records.h"

#include <htmlhelp.h>

#include <cstring>
#include <vector>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace cmtest;

class Texts : public CmTest {};

TEST_F(Texts, LevelsAndClasses) {
    const struct {
        int level, dbm;
    } dbm[] = {{0, -102}, {47, -102}, {48, -101}, {138, -11}, {139, -10}, {255, -10}};
    for (auto c : dbm)
        EXPECT_EQ(LevelToDbm(static_cast<unsigned char>(c.level)), c.dbm) << c.level;
    EXPECT_EQ(LevelBar(40), 0);
    EXPECT_EQ(LevelBar(60), 13);
    EXPECT_EQ(LevelBar(200), 55);
    EXPECT_EQ(SnrBar(60), 48);
    const struct {
        int snr, cls;
    } classes[] = {{26, 1}, {25, 2}, {16, 2}, {15, 3}, {2, 3}, {1, 4}, {0x10000 + 26, 1}};
    for (auto c : classes)
        EXPECT_EQ(SnrClass(c.snr), c.cls) << c.snr;
    EXPECT_EQ(ClassColour(2), 1);
    EXPECT_EQ(ClassColour(4), 3);
    EXPECT_EQ(ClassColour(9), 4);
}

TEST_F(Texts, WordsOfTheResourceModule) {
    EXPECT_STREQ(QualityText(1), "Excelente");
    EXPECT_STREQ(QualityText(7), "Excelente"); // an unknown class keeps the last answer
    EXPECT_STREQ(QualityText(0), "No");
    EXPECT_EQ(std::string(EncryptionText(2)), "Encryption capabilities: -");
    EXPECT_EQ(std::string(EncryptionText(3)), "Encryption capabilities: WEP + 128RC4");
    const struct {
        int word;
        const char* text;
    } rates[] = {{0, "-"}, {3, "2"}, {0x0F, "5.5"}, {0x7F, "> 11"}, {0xFFFF, "> 11"}};
    for (auto c : rates)
        EXPECT_EQ(std::string(MaxRateText(c.word)),
                  std::string("Max. data rate: ") + c.text + " Mbit/s");
    EXPECT_STREQ(ComponentName(51), "NDIS 5 USB driver");
    EXPECT_STREQ(ComponentName(69), "Client Manager");
    EXPECT_STREQ(ComponentName(96), "-");
    EXPECT_STREQ(ComponentName(-1), "-"); // never a row before the table
    const std::string vendor1 = Oem().vendorNames[1];
    EXPECT_EQ(std::string(CardTypeText(0x0102)), vendor1 + " WEP");
    EXPECT_EQ(std::string(CardTypeText(0x0109)), vendor1 + " Unknown Card");
    // The walk stops at the empty row 29: vendors behind it give no vendor text.
    EXPECT_EQ(std::string(CardTypeText(0x2603)), "128RC4");
    const unsigned char mac[6] = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
    EXPECT_STREQ(MacText("[%02X-%02X-%02X-%02X-%02X-%02X]", mac), "[02-7A-66-0A-00-06]");
}

TEST_F(Texts, Parsers) {
    auto ip = [](const char* text) {
        const unsigned char* b = ParseIpText(text);
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) +
               "." + std::to_string(b[3]);
    };
    EXPECT_EQ(ip(""), "0.0.0.0");
    EXPECT_EQ(ip("192.168.300.4"), "192.168.44.4");
    EXPECT_EQ(ip("10.1"), "10.1.0.0");
    // Six numbers of up to two hexadecimal digits; the first that does not parse ends the
    // address, and the rest is 0.
    const struct {
        const char* text;
        const char* bytes;
    } macs[] = {
        {"027a660A0006", "\x02\x7A\x66\x0A\x00\x06"},
        {"02zz", "\x02\x00\x00\x00\x00\x00"},
        {"A", "\x0A\x00\x00\x00\x00\x00"},
        {"1 2 3 4 5 6", "\x01\x02\x03\x04\x05\x06"},
        {"027a660A0006ff", "\x02\x7A\x66\x0A\x00\x06"},
        {"", "\x00\x00\x00\x00\x00\x00"},
    };
    for (const auto& m : macs)
        EXPECT_EQ(std::memcmp(ParseMacText(m.text), m.bytes, 6), 0) << m.text;

    char name33[33];
    std::memset(name33, 'a', sizeof name33); // no terminator within the card's 33 bytes
    const struct {
        const char* name;
        int length;
        const char* out;
    } names[] = {
        {"Oficina", 7, "Oficina"}, {"Oficina", 0, ""},   {"Oficina", 33, ""}, {" ", 1, ""},
        {"Ofi\x01na", 6, ""},      {"Ofi\x80na", 6, ""},
    };
    char out[33];
    for (auto c : names) {
        EXPECT_EQ(CleanNetworkName(out, c.name, c.length), 1);
        EXPECT_STREQ(out, c.out) << c.name << " " << c.length;
    }
    CleanNetworkName(out, name33, 32);
    EXPECT_STREQ(out, "");
}

TEST_F(Texts, RegistrySettings) {
    const std::string key = Oem().registryKey;
    // The program never creates its key.
    EXPECT_EQ(RegWriteDword(key.c_str(), "Pos_x", 5), 0);
    DWORD v = 7;
    EXPECT_EQ(RegReadDword(key.c_str(), "Pos_x", &v), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(RegReadDwordOr(key.c_str(), "Loginterval_L", 25), 25u);
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    EXPECT_EQ(RegWriteDword(key.c_str(), "Pos_x", 0xFFFFFFFF), 1);
    EXPECT_EQ(RegReadDwordOr(key.c_str(), "Pos_x", 12), 12u); // the stored "unset" value
    EXPECT_EQ(RegWriteDword(key.c_str(), "Pos_y", 40), 1);
    EXPECT_EQ(RegReadDwordOr(key.c_str(), "Pos_y", 12), 40u);
    // Four bytes of any type; a longer value is not read, a shorter one replaces only as many
    // bytes of the value it is read into.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    const struct {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        int read;
        DWORD value; // read into 0xFFFFFFFF
    } stored[] = {
        {"binary of 4", REG_BINARY, {0x28, 0, 0, 0}, 1, 40},
        {"binary of 2", REG_BINARY, {0x19, 0}, 1, 0xFFFF0019},
        {"text", REG_SZ, {'7', 0}, 1, 0xFFFF0037},
        {"empty", REG_BINARY, {}, 1, 0xFFFFFFFF},
        {"binary of 8", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0xFFFFFFFF},
    };
    for (const auto& c : stored) {
        RegSetValueExA(h, "Colomn1", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        DWORD value = 0xFFFFFFFF;
        EXPECT_EQ(RegReadDword(key.c_str(), "Colomn1", &value), c.read) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
    RegCloseKey(h);
    // A string that fills the whole buffer without its terminator comes back terminated.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    const char folder[8] = {'C', ':', '\\', 'I', 'n', 'i', 'c', 'i'};
    RegSetValueExA(h, "StartupFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), 8);
    RegCloseKey(h);
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(RegReadString(key.c_str(), "StartupFolder", text, sizeof text), 1);
    EXPECT_STREQ(text, "C:\\Inic");
}

TEST_F(Texts, ALevelBarWithoutAMaximumDrawsEmpty) {
    HWND bar = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 60, 12, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(bar, nullptr);
    for (int direction = 1; direction <= 4; ++direction) {
        DrawLevelBar(bar, 10, 0, 1, direction);
        DrawLevelBar(bar, 90, 55, 2, direction);
    }
    DestroyWindow(bar);
}

} // namespace

namespace {

// The help file is chosen once per process: the first of the product's candidates that exists
// (compiled HTML help before WinHelp), else the last one, which WinHelp then reports missing.
TEST_F(Texts, TheHelpFileIsChosenOnceAndShownByItsKind) {
    // A program outside the machine has no folder of its own there: the current one stands in.
    std::ofstream(Path("cmzeb.chm")) << "help";
    ShowHelpTopic("CM_LTr.htm", 0x21200);
    std::ofstream(Path("cmzebnls.chm")) << "help"; // installed after the first request
    ShowHelpTopic("", 0x21000);
    const auto requests = qxhost::HelpRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].api, "HtmlHelp");
    EXPECT_EQ(requests[0].file, "cmzeb.chm");
    EXPECT_EQ(requests[0].command, UINT(HH_DISPLAY_TOPIC));
    EXPECT_EQ(requests[0].topic, "CM_LTr.htm");
    EXPECT_EQ(requests[1].file, "cmzeb.chm"); // still the first choice
    EXPECT_EQ(requests[1].data, 0u);          // the empty topic: none given
}

// A switch string sets its bit only when it is "TRUE" exactly: not "true", "True" or "TRUE ".
TEST_F(Texts, OnlyTrueInCapitalsSetsAnOemSwitch) {
    std::filesystem::copy_file(CM_SWITCH_STRINGS, Dir() + "/Windows/System32/cmswitches.dll",
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE module = LoadLibraryA("cmswitches.dll");
    ASSERT_NE(module, nullptr);
    QxSetResourceHandle(module);
    LoadOemSettings();
    const DWORD switches = Oem().switches;
    QxSetResourceHandle(resources_);
    LoadOemSettings();
    FreeLibrary(module);
    EXPECT_EQ(switches, static_cast<DWORD>(OEM_NO_NAMED_STATION_ICONS));
    EXPECT_EQ(Oem().switches, 0u) << "the shipped module sets none";
}

} // namespace
