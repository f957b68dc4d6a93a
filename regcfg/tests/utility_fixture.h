// A machine for the registry utility: the package installed as Plug and Play puts it, the
// emulated adapter plugged in with the real driver behind its device, profiles in the store, and
// a tap on the driver's device that keeps the records and actions the driver received.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_adapter.h"
#include "pnp/pnp.h"
#include "machine_test.h"
#include "package_modules.h"
#include "qx_keytext.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "qx_uil.h"
#include "registry.h"
#include "win32/kernel32/atoms.h"
#include "win32/kernel32/device.h"
#include "win32/advapi32/registry.h"

namespace regcfgtest {

inline const std::string PROFILE_ROOT_PATH = "Software\\" QX_BRAND "\\Driver";

inline std::string ProfilePath(int p) {
    char name[16];
    snprintf(name, sizeof name, "\\Config%02d", p);
    return PROFILE_ROOT_PATH + name;
}

// What a program sent the driver: puts and actions, in order.
struct Received {
    WORD Function = 0;
    WORD L = 0;
    WORD T = 0;
    std::vector<BYTE> Value;
};

class TapEndpoint : public qxhost::DeviceEndpoint {
public:
    explicit TapEndpoint(std::shared_ptr<qxhost::DeviceEndpoint> inner) : inner_(inner) {}
    DWORD OnOpen(DWORD access, DWORD share) override { return inner_->OnOpen(access, share); }
    void OnClose() override { inner_->OnClose(); }
    DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned) override {
        if (out != nullptr && outSize >= 12) {
            const BYTE* b = static_cast<const BYTE*>(out);
            Received r;
            r.Function = static_cast<WORD>(b[6] | b[7] << 8);
            r.L = static_cast<WORD>(b[8] | b[9] << 8);
            r.T = static_cast<WORD>(b[10] | b[11] << 8);
            if (r.Function == UIL_FUN_PUT_INFO && r.L >= 1) {
                size_t n = 2u * (r.L - 1u);
                if (n > outSize - 12u)
                    n = outSize - 12u;
                r.Value.assign(b + 12, b + 12 + n);
            }
            if (r.Function == UIL_FUN_PUT_INFO || r.Function == UIL_FUN_ACTION)
                received.push_back(r);
        }
        return inner_->OnIoControl(code, in, inSize, out, outSize, returned);
    }
    std::vector<Received> received;

private:
    std::shared_ptr<qxhost::DeviceEndpoint> inner_;
};

// A key record of the fixture's profiles: keys given as texts ("" = empty).
inline std::string KeyText(std::vector<std::string> keys, int tx = 0, int enabled = 1) {
    KeyRecord r = KeyRecordEmpty();
    r.TxKeyIndex = static_cast<uint16_t>(tx);
    r.Enabled = static_cast<uint16_t>(enabled);
    for (size_t k = 0; k < keys.size() && k < 4; ++k) {
        r.Keys[k].Count = static_cast<uint16_t>(keys[k].size());
        memcpy(r.Keys[k].Bytes, keys[k].data(), keys[k].size());
    }
    char text[KEY_TEXT_LENGTH + 1];
    KeyTextEncode(r, text, sizeof text);
    return text;
}

class UtilityMachine : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::ResetDevices();
        qxdemo::UseEmulatedAdapters(nullptr);
    }
    void TearDown() override {
        qxhost::PnpUnplugAll();
        qxhost::PnpSetAdapterModelFactory(nullptr);
        qxhost::ResetDevices();
        MachineTest::TearDown();
    }

    // The package as Plug and Play installs it (the driver key's identity comes from the setup
    // information file), and three profiles of which the first is active.
    void Install() {
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(qxtest::BuiltPackageDir(), &error)) << error;
        std::string driver = DriverKey();
        const char* names[] = {"Oficina", "Casa", "Taller"};
        for (int p = 1; p <= 3; ++p) {
            std::string path = ProfilePath(p);
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path.c_str(), "ConfigName", names[p - 1]);
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path.c_str(), "DesiredSSID", names[p - 1]);
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path.c_str(), "Encryption",
                                ProfileText(p).c_str());
        }
        RegWriteDwordValue(HKEY_LOCAL_MACHINE, PROFILE_ROOT_PATH.c_str(), "Cur_conf", 1);
        RegWriteDwordValue(HKEY_LOCAL_MACHINE, driver.c_str(), "ConfigType", 1);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, driver.c_str(), "Encryption",
                            ProfileText(1).c_str());
        RegWriteStringValue(HKEY_LOCAL_MACHINE, driver.c_str(), "DesiredSSID", "Oficina");
    }

    // Plugs the adapter in and puts the tap on its device.
    void Plug() {
        std::string error;
        ASSERT_TRUE(qxhost::PnpPlug(1, &error)) << error;
        std::string device = qxhost::PnpInstanceId(1);
        auto inner = qxhost::DeviceEndpointByName(device);
        ASSERT_TRUE(inner);
        qxhost::UnregisterDeviceEndpoint(device);
        tap = std::make_shared<TapEndpoint>(inner);
        qxhost::RegisterDeviceEndpoint(device, tap, qxhost::DEVICE_DOS_NAME);
    }

    static std::string DriverKey() { return qxhost::PnpDriverKey(1); }

    // The keys the fixture's profiles hold.
    static std::string ProfileText(int p) {
        switch (p) {
        case 1:
            return KeyText({"aaaaa", "bbbbb", "ccccccccccccc", ""});
        case 2:
            return KeyText({"", "", "", ""}, 0, 0);
        default:
            return KeyText({"33333", "", "", ""}, 0, 1);
        }
    }

    // The REGEDIT4 form of one value, what follows its '=' ("" when the key or the value is not
    // in the hive).
    static std::string RegLine(const std::string& path, const std::string& name) {
        std::string text = qxhost::RegistryText();
        std::string header = "[HKEY_LOCAL_MACHINE\\" + path + "]\r\n";
        size_t at = text.find(header);
        if (at == std::string::npos)
            return "";
        size_t end = text.find("\r\n[", at + header.size());
        std::string section = text.substr(at, end == std::string::npos ? end : end - at);
        std::string prefix = "\r\n\"" + name + "\"=";
        size_t v = section.find(prefix);
        if (v == std::string::npos)
            return "";
        size_t start = v + prefix.size();
        size_t e = section.find("\r\n", start);
        return section.substr(start, e == std::string::npos ? e : e - start);
    }

    // The atoms' names, in atom order, joined with "|".
    static std::string Atoms() {
        std::string out;
        for (const auto& a : qxhost::GlobalAtoms())
            out += (out.empty() ? "" : "|") + a.name;
        return out;
    }

    std::shared_ptr<TapEndpoint> tap;
};

} // namespace regcfgtest
