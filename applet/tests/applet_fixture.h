// A machine for the applet's model: the built package installed as Plug and Play installs it,
// with one or more emulated adapters (the controller and its radio card) that the real driver
// serves, on the virtual clock. Each plugged adapter's device is watched: every request block
// the applet sends to that driver is recorded as it went out, with the driver's result.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter_list.h"
#include "adapter_node.h"
#include "profile_model.h"
#include "desktop/desktop.h"
#include "emulated_adapter.h"
#include "pnp/pnp.h"
#include "machine_test.h"
#include "radio_card.h"
#include "win32/kernel32/device.h"

#include "qx_records.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace applettest {

// One request block as it reached the driver, read by byte offsets.
struct SentBlock {
    WORD Function = 0;
    WORD L = 0;
    WORD T = 0;
    std::vector<WORD> Value; // the value words the request carried (L - 1 for a put)
    WORD Result = 0;         // the driver's answer
};

class RecordingEndpoint : public qxhost::DeviceEndpoint {
public:
    explicit RecordingEndpoint(std::shared_ptr<qxhost::DeviceEndpoint> inner)
        : inner_(std::move(inner)) {}
    DWORD OnOpen(DWORD access, DWORD share) override { return inner_->OnOpen(access, share); }
    void OnClose() override { inner_->OnClose(); }
    DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned) override {
        SentBlock b;
        const BYTE* p = static_cast<const BYTE*>(out);
        if (p != nullptr && outSize >= 12) {
            auto word = [&](size_t at) { return static_cast<WORD>(p[at] | (p[at + 1] << 8)); };
            b.Function = word(6);
            b.L = word(8);
            b.T = word(10);
            size_t words = b.Function == UIL_FUN_PUT_INFO && b.L > 1 ? b.L - 1u : 0u;
            for (size_t i = 0; i < words && 12 + 2 * i + 1 < outSize; ++i)
                b.Value.push_back(word(12 + 2 * i));
        }
        DWORD error = inner_->OnIoControl(code, in, inSize, out, outSize, returned);
        if (p != nullptr && outSize >= 6)
            b.Result = static_cast<WORD>(p[4] | (p[5] << 8));
        auto answer = answers_.find(b.T);
        if (b.Function == UIL_FUN_GET_INFO && answer != answers_.end()) {
            BYTE* w = static_cast<BYTE*>(out);
            for (size_t i = 0; i < answer->second.size() && 12 + 2 * i + 1 < outSize; ++i) {
                w[12 + 2 * i] = static_cast<BYTE>(answer->second[i]);
                w[13 + 2 * i] = static_cast<BYTE>(answer->second[i] >> 8);
            }
        }
        blocks_.push_back(std::move(b));
        return error;
    }
    // Gets of record `type` answered with these value words in place of the card's.
    void Answer(WORD type, std::vector<WORD> value) { answers_[type] = std::move(value); }
    const std::vector<SentBlock>& Blocks() const { return blocks_; }
    void Clear() { blocks_.clear(); }
    // The puts and actions, in order.
    std::vector<SentBlock> PutsAndActions() const {
        std::vector<SentBlock> out;
        for (const SentBlock& b : blocks_)
            if (b.Function == UIL_FUN_PUT_INFO || b.Function == UIL_FUN_ACTION)
                out.push_back(b);
        return out;
    }

private:
    std::shared_ptr<qxhost::DeviceEndpoint> inner_;
    std::vector<SentBlock> blocks_;
    std::map<WORD, std::vector<WORD>> answers_;
};

class AppletMachineTest : public qxtest::MachineTest {
public:
    // The machine's settings: `adapters` adapters installed (none plugged yet) on the system
    // `windows` ("platform = 2\nmajor = 5\nminor = 1" for XP).
    void Install(int adapters, const std::string& windows = "") {
        std::string ini = "[windows]\n" + windows + "\n[computer]\nname = APPLETPC\n";
        for (int i = 1; i <= adapters; ++i)
            ini += "[adapter." + std::to_string(i) + "]\nplugged = 0\nmac = 02:7A:65:51:00:0" +
                   std::to_string(i) + "\n";
        SetMachineIni(ini);
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(QX_APPLET_TEST_PACKAGE, &error)) << error;
        qxdemo::UseEmulatedAdapters(nullptr);
    }
    void Plug(int index) {
        std::string error;
        ASSERT_TRUE(qxhost::PnpPlug(index, &error)) << error;
        cards_.resize(index + 1);
        cards_[index] = qxdemo::LastEmulatedAdapter().card;
        // On 98/Me the tools reach the driver through the companion VxD's name.
        std::string device = qxhost::PnpMachineSystem() == qxhost::PnpSystem::Win98
                                 ? std::string(QX_VXD_FILE)
                                 : qxhost::PnpInstanceId(index);
        auto inner = qxhost::DeviceEndpointByName(device);
        ASSERT_TRUE(inner);
        auto recorder = std::make_shared<RecordingEndpoint>(inner);
        qxhost::UnregisterDeviceEndpoint(device);
        ASSERT_TRUE(qxhost::RegisterDeviceEndpoint(device, recorder, qxhost::DEVICE_DOS_NAME));
        recorders_.resize(index + 1);
        recorders_[index] = recorder;
    }
    void TearDown() override {
        FreeAdapterList();
        qxhost::PnpUnplugAll();
        qxhost::PnpSetAdapterModelFactory(nullptr);
        MachineTest::TearDown();
    }

    static std::string DriverKey(int index) { return qxhost::PnpDriverKey(index); }
    RecordingEndpoint& Driver(int index) { return *recorders_.at(index); }
    qxsim::RadioCard& Card(int index) { return *cards_.at(index); }

    // ---- registry helpers (HKEY_LOCAL_MACHINE) ----

    // A value as stored: "dword:N", "sz:TEXT", or "" when missing.
    static std::string Stored(const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "";
        BYTE data[600] = {};
        DWORD size = sizeof(data) - 1, type = 0;
        LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
            return "";
        if (type == REG_DWORD)
            return "dword:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 |
                                             static_cast<DWORD>(data[3]) << 24);
        return "sz:" + std::string(reinterpret_cast<char*>(data));
    }
    static bool KeyExists(const std::string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    static void SetText(const std::string& path, const char* name, const std::string& text) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(key);
    }
    static void SetDword(const std::string& path, const char* name, DWORD value) {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof(value));
        RegCloseKey(key);
    }
    static void DeleteValue(const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, name);
            RegCloseKey(key);
        }
    }
    static std::string ProfileKey(int n) {
        char name[16];
        snprintf(name, sizeof(name), "\\Config%02d", n);
        return std::string(APPLET_PROFILE_ROOT) + name;
    }
    // A stored profile: its name entries and values given as (name, "dword:N" or text).
    static void StoreProfile(int n, const std::string& name,
                             std::vector<std::pair<const char*, std::string>> values = {}) {
        char valueName[16];
        snprintf(valueName, sizeof(valueName), "Config%02d", n);
        SetText(APPLET_PROFILE_ROOT, valueName, name);
        SetText(ProfileKey(n), "ConfigName", name);
        for (auto& [value, data] : values) {
            if (data.rfind("dword:", 0) == 0)
                SetDword(ProfileKey(n), value, static_cast<DWORD>(std::stoul(data.substr(6))));
            else
                SetText(ProfileKey(n), value, data);
        }
    }

    std::vector<qxsim::RadioCard*> cards_;
    std::vector<std::shared_ptr<RecordingEndpoint>> recorders_;
};

// The applet module as programs load it, from the machine's system folder; freed, with the
// desktop's answers and records, when the test ends.
class LoadedAppletTest : public AppletMachineTest {
public:
    void TearDown() override {
        if (applet_ != nullptr)
            FreeLibrary(applet_);
        applet_ = nullptr; // a case after SetUp loads it again
        qxhost::DesktopSetUnansweredBox(nullptr);
        qxhost::DesktopReset();
        AppletMachineTest::TearDown();
    }
    HMODULE LoadAppletModule() {
        char folder[MAX_PATH] = "";
        GetSystemDirectoryA(folder, sizeof(folder));
        applet_ = LoadLibraryA((std::string(folder) + "\\" + QX_APPLET_FILE).c_str());
        EXPECT_NE(applet_, nullptr);
        return applet_;
    }

    HMODULE applet_ = nullptr;
};

inline const char XP[] = "platform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n";
inline const char W2000[] = "platform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n";
inline const char W98[] = "platform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n";
inline const char ME[] = "platform = 1\nmajor = 4\nminor = 90\nbuild = 3000\n";
inline const char NT4[] = "platform = 2\nmajor = 4\nminor = 0\nbuild = 1381\n";

} // namespace applettest
