// A machine with one adapter whose driver is a scripted endpoint, for the channel's tests.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "channel.h"
#include "machine_test.h"
#include "os.h"
#include "qx_status.h"
#include "registry.h"
#include "scripted_endpoint.h"
#include "win32/kernel32/device.h"

namespace qxtest {

// Sets up a Windows XP machine whose registry key names a device, with a scripted endpoint
// registered under that name, so that UilSessionOpen on the key reaches the endpoint. Tests push
// answers into the endpoint, run session calls and read back the requests it recorded. SetUp
// starts from a cleared device table, and the version and registry value must be in place before a
// test opens a session.
inline constexpr char XP_ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
inline constexpr char XP_DEVICE[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";
inline constexpr char NT4_ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Services\\QXZEB521\\Parameters";
inline constexpr char NT4_DEVICE[] = "QXZEB521";
inline constexpr DWORD H = ScriptedEndpoint::CONNECTION_HANDLE;

class ChannelTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::ResetDevices();
        UseWindows(2, 5, 1);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_ADAPTER_KEY, "NetCfgInstanceId", XP_DEVICE);
        driver = ScriptedEndpoint::Register(XP_DEVICE, true);
        ASSERT_TRUE(driver);
    }
    void TearDown() override {
        // Close sets the pointer to null, so only a context the test left open is closed here.
        // This goes before ResetDevices because closing may still send a detach to the endpoint.
        if (context != nullptr)
            UilSessionClose(&context);
        qxhost::ResetDevices();
        MachineTest::TearDown();
    }

    // The Windows version the machine reports; the module detects it again.
    void UseWindows(int platform, int major, int minor) {
        SetMachineIni("[windows]\nplatform = " + std::to_string(platform) +
                      "\nmajor = " + std::to_string(major) + "\nminor = " + std::to_string(minor) +
                      "\nbuild = 1000\n");
        DetectOSType(nullptr, 0);
    }

    // Opens the XP adapter and forgets the open's own requests.
    void OpenQuietly() {
        ASSERT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
        driver->ClearRequests();
    }

    // Needs at least one recorded request, since back() on an empty list is undefined.
    const ScriptedRequest& Last() { return driver->Requests().back(); }

    std::shared_ptr<ScriptedEndpoint> driver;
    UilContext* context = nullptr;
};

// Expects one request block's header.
inline void ExpectBlock(const ScriptedRequest& r, DWORD handle, WORD result, WORD function, WORD l,
                        WORD t) {
    EXPECT_EQ(r.Code, 0x00170002u);
    ASSERT_EQ(r.Input.size(), 4u);
    EXPECT_EQ(r.Input, (std::vector<BYTE>{0x01, 0x04, 0x02, 0xFF}));
    // 8204 is a 12-byte header, one DWORD and four WORDs, plus 8192 bytes of value area.
    EXPECT_EQ(r.OutSize, 8204u);
    EXPECT_EQ(r.Handle(), handle);
    EXPECT_EQ(r.Result(), result);
    EXPECT_EQ(r.Function(), function);
    EXPECT_EQ(r.L(), l);
    EXPECT_EQ(r.T(), t);
}

} // namespace qxtest
