// The library's test machine (one adapter on Windows XP, the scripted driver, the trace on) with
// the profile store as at load, and helpers to switch the system, look at registry values and
// build a profile key by hand.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "connect_fixture.h"
#include "profile.h"
#include "registry.h"

namespace qxtest {

// Where the profile store lives and how a numbered profile's key is named, as the applet, the
// utility and installers know them: stated here, not taken from the library's own constants.
#define STORE_ROOT "Software\\Velto Wireless\\Driver"
#define PROFILE_KEY(n) STORE_ROOT "\\Config" n

// A system and where its adapter's driver key lies.
struct TestSystem {
    const char* Name;
    int Platform, Major, Minor;
    int Type;
    const char* Instance; // the registry entry that makes the adapter found
    const char* InstanceValue;
    const char* InstanceData;
    const char* DriverKey;
};

inline const TestSystem SYSTEM_XP = {"XP",
                                     2,
                                     5,
                                     1,
                                     OS_WIN2001,
                                     "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1",
                                     "Driver",
                                     "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007",
                                     XP_ADAPTER_KEY};
inline const TestSystem SYSTEM_2000 = {"2000",
                                       2,
                                       5,
                                       0,
                                       OS_WIN2000,
                                       "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID
                                       "\\1",
                                       "Driver",
                                       "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007",
                                       XP_ADAPTER_KEY};
inline const TestSystem SYSTEM_98 = {
    "98",     1,           4,
    10,       OS_WIN98,    "Enum\\USB\\" QX_USB_ENUM_ID "\\1",
    "Driver", "Net\\0003", "System\\CurrentControlSet\\Services\\Class\\Net\\0003"};
inline const TestSystem SYSTEM_NT4 = {
    "NT4", 2, 4, 0, OS_WINNT, NT4_ADAPTER_KEY, "VendorDescription", "Adapter", NT4_ADAPTER_KEY};

// A value as stored: its type and its data as text (numbers in decimal); REG_NONE when missing.
struct Stored {
    DWORD Type = REG_NONE;
    std::string Text;
    bool operator==(const Stored& o) const { return Type == o.Type && Text == o.Text; }
};

inline std::ostream& operator<<(std::ostream& os, const Stored& s) {
    return os << "{type " << s.Type << ", \"" << s.Text << "\"}";
}

class ProfileTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ResetLibrary();
    }
    void TearDown() override {
        ResetLibrary();
        LibraryTest::TearDown();
    }
    static void ResetLibrary() {
        ProfileResetForTest();
        ProfileByNameIndex = 0;
    }

    // Switches the machine to `s` with its adapter installed; the library detects both again.
    // Answers the driver key.
    const char* Use(const TestSystem& s) {
        UseWindows(s.Platform, s.Major, s.Minor);
        OSTypeResetForTest();
        EXPECT_EQ(
            RegWriteStringValue(HKEY_LOCAL_MACHINE, s.Instance, s.InstanceValue, s.InstanceData),
            1);
        EXPECT_EQ(OSTypeGet(), s.Type);
        EXPECT_STREQ(DriverKeyGet(), s.DriverKey);
        return s.DriverKey;
    }

    static Stored Value(const char* key, const char* name) {
        Stored s;
        HKEY h = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS) {
            return s;
        }
        BYTE data[300] = {};
        DWORD size = sizeof(data) - 1;
        DWORD type = REG_NONE;
        if (RegQueryValueExA(h, name, nullptr, &type, data, &size) == ERROR_SUCCESS) {
            s.Type = type;
            if (type == REG_DWORD) {
                DWORD v = 0;
                memcpy(&v, data, sizeof(v));
                s.Text = std::to_string(v);
            } else {
                s.Text = reinterpret_cast<const char*>(data);
            }
        }
        RegCloseKey(h);
        return s;
    }
    static Stored Dword(DWORD v) { return Stored{REG_DWORD, std::to_string(v)}; }
    static Stored Text(const char* t) { return Stored{REG_SZ, t}; }
    static bool KeyExists(const char* key) {
        return RegKeyExists(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS;
    }
    static std::string Cached(int handle) { return ProfileNameCache[handle]; }
};

} // namespace qxtest
