// The built co-installer as setup calls it: install, remove and finish-install on the systems it
// tells apart, the driver key afterwards, the applet started and the wait for its profile window
// (a window of a test thread with that caption stands in for the applet's dialog).
#include <windows.h>

#include <setupapi.h>
#include <winver.h>

#include "build_settings.h"
#include "machine_test.h"
#include "package_modules.h"
#include "pnp/inf.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "registry.h"
#include "sched/sched.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/svc.h"
#include "win32/kernel32/handles.h"
#include "win32/shell32/shell_records.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef DWORD(CALLBACK* CoInstallerFn)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA,
                                       PCOINSTALLER_CONTEXT_DATA);
typedef BOOL(CALLBACK* EnumProcFn)(HWND, LPARAM);

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

const char PROFILE_CAPTION[] = "Add/Edit Configuration Profile";
const std::string PROFILES = "System\\CurrentControlSet\\Hardware Profiles\\0001\\";

struct Windows {
    const char* title;
    std::string ini;
};
const Windows XP_SP0 = {"XP", "[windows]\nmajor=5\nminor=1\nbuild=2600\ncsd=\n"};
const Windows XP_SP1 = {"XP SP1", "[windows]\nmajor=5\nminor=1\nbuild=2600\ncsd=Service Pack 1\n"};
const Windows XP_SP2 = {"XP SP2", "[windows]\nmajor=5\nminor=1\nbuild=2600\ncsd=Service Pack 2\n"};
const Windows NT52 = {"NT 5.2", "[windows]\nmajor=5\nminor=2\nbuild=3790\ncsd=Service Pack 1\n"};
const Windows W2000 = {"2000", "[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n"};
const Windows NT60 = {"NT 6.0", "[windows]\nmajor=6\nminor=0\nbuild=6000\ncsd=\n"};
const Windows NT4 = {"NT 4", "[windows]\nmajor=4\nminor=0\nbuild=1381\ncsd=Service Pack 6\n"};
const Windows W98 = {"98", "[windows]\nplatform=1\nmajor=4\nminor=10\nbuild=2222\ncsd=\n"};

class CoInstallerTest : public qxtest::MachineTest {
protected:
    // A machine of that Windows with the package installed as Plug and Play puts it, nothing of
    // an earlier case left.
    void Prepare(const Windows& w) {
        SetMachineIni(w.ini);
        std::string removed;
        qxhost::PnpUninstall(&removed);
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Hardware Profiles");
        std::string error;
        ASSERT_TRUE(qxhost::PnpInstall(qxtest::BuiltPackageDir(), &error)) << error;
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_COINSTALLER_FILE));
        module = LoadLibraryA(QX_COINSTALLER_FILE);
        ASSERT_NE(module, nullptr);
        entry = qxtest::Proc<CoInstallerFn>(module, "QXDeviceCoInstaller");
        ASSERT_TRUE(entry);
        ASSERT_EQ(qxtest::Proc<CoInstallerFn>(module, MAKEINTRESOURCEA(2)), entry);
        set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        device.cbSize = sizeof device;
        std::string enumKey = qxhost::PnpEnumKey(1);
        std::string root = std::string(qxhost::ENUM_ROOT) + "\\";
        if (enumKey.rfind(root, 0) != 0) {
            // Windows 95/98/Me and NT 4 lay the adapter out elsewhere and have no setup API; the
            // co-installer must do nothing there, so it gets a device of the 2000/XP form.
            enumKey = root + "USB\\" QX_USB_ENUM_ID "\\0001";
            RegWriteStringValue(HKEY_LOCAL_MACHINE, enumKey.c_str(), "Driver",
                                "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
            driverKey = "System\\CurrentControlSet\\Control\\Class\\"
                        "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
            RegWriteStringValue(HKEY_LOCAL_MACHINE, driverKey.c_str(), "DriverDesc", "adapter");
        } else {
            driverKey = qxhost::PnpDriverKey(1);
        }
        std::string instance = enumKey.substr(root.size());
        ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &device));
        // The machine's install already called the co-installer: what it wrote goes, so that
        // each test sees only its own call's work.
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey.c_str(), 0, KEY_ALL_ACCESS, &key) == 0) {
            RegDeleteValueA(key, "RTM");
            RegDeleteValueA(key, "UsbFlags");
            RegCloseKey(key);
        }
    }
    void TearDown() override {
        qxhost::SetProcessRule(nullptr);
        if (set)
            SetupDiDestroyDeviceInfoList(set);
        if (module)
            FreeLibrary(module);
        MachineTest::TearDown();
    }

    DWORD Call(DI_FUNCTION code) {
        COINSTALLER_CONTEXT_DATA context{};
        return entry(code, set, &device, &context);
    }

    // The driver key setup knows for the device.
    std::string DriverKey() const { return driverKey; }

    // The value as a UTF-16 reader sees it: its type and its bytes; "" when missing.
    std::string WideValue(const char* name, DWORD* type) const {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DriverKey().c_str(), 0, KEY_READ, &key) != 0)
            return "";
        WCHAR wide[32] = {};
        for (size_t i = 0; name[i]; ++i)
            wide[i] = static_cast<WCHAR>(name[i]);
        BYTE data[16];
        DWORD size = sizeof data;
        LONG rc = RegQueryValueExW(key, wide, nullptr, type, data, &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? std::string(reinterpret_cast<char*>(data), size) : "";
    }

    HMODULE module = nullptr;
    CoInstallerFn entry = nullptr;
    HDEVINFO set = nullptr;
    SP_DEVINFO_DATA device{};
    std::string driverKey;
};

TEST_F(CoInstallerTest, InstallWritesTheValuesOfWindowsXp) {
    struct Case {
        const Windows* windows;
        const char* rtm;      // the value's one character, or null when not written
        const char* usbFlags; // the same
    } cases[] = {
        {&XP_SP0, "1", "0"},      {&XP_SP1, "0", "2"},        {&XP_SP2, "0", "2"},
        {&NT52, "0", "2"},        {&W2000, nullptr, nullptr}, {&NT60, nullptr, nullptr},
        {&NT4, nullptr, nullptr}, {&W98, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows->title);
        Prepare(*c.windows);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Call(DIF_INSTALLDEVICE), static_cast<DWORD>(NO_ERROR));
        for (auto [name, want] : {std::pair{"RTM", c.rtm}, std::pair{"UsbFlags", c.usbFlags}}) {
            DWORD type = 0;
            std::string got = WideValue(name, &type);
            if (want == nullptr) {
                EXPECT_EQ(got, "") << name;
                continue;
            }
            // One UTF-16 character, two bytes, no terminator.
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << name;
            EXPECT_EQ(got, std::string({want[0], '\0'})) << name;
        }
        std::string text = qxhost::RegistryText();
        if (c.rtm != nullptr) {
            EXPECT_NE(text.find(std::string("\"RTM\"=hex(1):3") + c.rtm[0] + "\r\n"),
                      std::string::npos);
            // Written before "RTM".
            EXPECT_LT(text.find("\"UsbFlags\""), text.find("\"RTM\""));
        }
        // Nothing else comes and goes.
        for (DI_FUNCTION code :
             {DIF_SELECTDEVICE, DIF_INSTALLDEVICEFILES, DIF_REGISTER_COINSTALLERS}) {
            std::string before = qxhost::RegistryText();
            EXPECT_EQ(Call(code), 0u);
            EXPECT_EQ(qxhost::RegistryText(), before) << code;
        }
        SetupDiDestroyDeviceInfoList(set);
        set = nullptr;
        FreeLibrary(module);
        module = nullptr;
    }
}

TEST_F(CoInstallerTest, RemoveDeletesTheProfileKeysBeforeXpOnly) {
    for (const Windows* w : {&W2000, &XP_SP0, &XP_SP1, &XP_SP2, &NT52, &NT60}) {
        SCOPED_TRACE(w->title);
        Prepare(*w);
        if (HasFatalFailure())
            return;
        std::string instance = qxhost::PnpEnumKey(1);
        ASSERT_FALSE(instance.empty());
        RegWriteStringValue(HKEY_LOCAL_MACHINE, (PROFILES + instance).c_str(), "CSConfigFlags",
                            "0");
        RegWriteStringValue(HKEY_LOCAL_MACHINE, (PROFILES + DriverKey()).c_str(), "x", "1");
        EXPECT_EQ(Call(DIF_REMOVE), 0u);
        bool kept = w != &W2000 && w != &NT60; // the XP family keeps them
        EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, (PROFILES + instance).c_str()) == 0, kept);
        EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, (PROFILES + DriverKey()).c_str()) == 0, kept);
        // The device's own keys are setup's to remove.
        EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, DriverKey().c_str()), 0);
        // A second removal finds nothing and still answers success.
        EXPECT_EQ(Call(DIF_REMOVE), 0u);
        SetupDiDestroyDeviceInfoList(set);
        set = nullptr;
        FreeLibrary(module);
        module = nullptr;
    }
}

// ---- finish-install -------------------------------------------------------------------------

// A stand-in for the applet: a top-level window with `caption` that appears `appearMs` after
// the program starts and stays `openMs`.
struct ProfileWindowPlan {
    const char* caption;
    DWORD appearMs;
    DWORD openMs;
};

DWORD WINAPI ProfileWindowThread(LPVOID parameter) {
    auto* plan = static_cast<ProfileWindowPlan*>(parameter);
    Sleep(plan->appearMs);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QxtProfileWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "QxtProfileWindow", plan->caption, WS_OVERLAPPEDWINDOW, 0, 0,
                                  300, 200, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOW);
    SetTimer(window, 1, plan->openMs, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == window)
            break;
        DispatchMessageA(&msg);
    }
    DestroyWindow(window);
    return 0;
}

class FinishInstallTest : public CoInstallerTest {
protected:
    // Runs the finish-install call; the applet's stand-in window follows `plan` (none when
    // null). Answers the machine time the call took, in milliseconds.
    uint64_t Finish(const ProfileWindowPlan* plan, bool refuse = false) {
        qxhost::SetProcessRule([this, plan, refuse](const qxhost::StartedProcess&) {
            qxhost::ProcessRule rule;
            rule.refuse = refuse;
            if (plan && !refuse)
                windowThread = CreateThread(nullptr, 0, ProfileWindowThread,
                                            const_cast<ProfileWindowPlan*>(plan), 0, nullptr);
            return rule;
        });
        size_t handles = qxhost::OpenHandleCount();
        uint64_t start = qxsched::NowNs();
        EXPECT_EQ(Call(DIF_NEWDEVICEWIZARD_FINISHINSTALL), 0u);
        uint64_t took = (qxsched::NowNs() - start) / 1000000;
        EXPECT_EQ(qxhost::OpenHandleCount(), handles + (windowThread ? 1 : 0))
            << "the co-installer keeps no handle of the program it started";
        if (windowThread) {
            WaitForSingleObject(windowThread, INFINITE);
            CloseHandle(windowThread);
            windowThread = nullptr;
        }
        return took;
    }
    void RemoveApMode() {
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, DriverKey().c_str(), 0, KEY_ALL_ACCESS, &key),
                  0);
        RegDeleteValueA(key, "APMode");
        RegCloseKey(key);
    }
    static std::vector<qxhost::StartedProcess> Started() { return qxhost::StartedProcesses(); }
    HANDLE windowThread = nullptr;
};

TEST_F(FinishInstallTest, TheAppletStartsAndTheWaitEndsWhenItsWindowCloses) {
    Prepare(XP_SP2);
    RemoveApMode();
    const DWORD TEN_MINUTES = 600000;
    ProfileWindowPlan plan = {PROFILE_CAPTION, 1500, TEN_MINUTES};
    size_t before = Started().size();
    uint64_t took = Finish(&plan);
    // Open from 1.5 s to ten minutes later; the wait sees it gone in 5 polls a second apart.
    EXPECT_GE(took, 1500u + TEN_MINUTES);
    EXPECT_LE(took, 1500u + TEN_MINUTES + 5500u);
    auto started = Started();
    ASSERT_EQ(started.size(), before + 1);
    // The Control Panel program of the system folder with this build's applet, shown.
    EXPECT_EQ(started.back().application, "");
    EXPECT_EQ(started.back().commandLine,
              "\"C:\\Windows\\System32\\control.exe\" " QX_APPLET_NAME ".CPL");
    EXPECT_EQ(started.back().show, SW_SHOW);
}

// A window that comes after the first 5 s but within the polls that look for it gone still
// holds the wait until it closes.
TEST_F(FinishInstallTest, AWindowThatComesLateStillHoldsTheWait) {
    Prepare(XP_SP2);
    RemoveApMode();
    ProfileWindowPlan plan = {PROFILE_CAPTION, 6500, 10000};
    uint64_t took = Finish(&plan);
    EXPECT_GE(took, 6500u + 10000u);
    EXPECT_LE(took, 6500u + 10000u + 5500u);
}

// No window of the whole caption: 5 s for it to come, then 5 polls a second apart that miss it.
TEST_F(FinishInstallTest, WithoutTheWholeCaptionTheWaitEndsAfterNineSeconds) {
    struct Case {
        const char* title;
        const char* caption; // null: no window at all
    } cases[] = {
        {"no window", nullptr},
        {"a caption that only contains the words", "Not the Add/Edit Configuration Profile"},
        {"the dialog's own title word for word, but another case",
         "add/edit configuration profile"},
    };
    Prepare(XP_SP2);
    RemoveApMode();
    size_t before = Started().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ProfileWindowPlan plan = {c.caption, 0, 60000};
        uint64_t took = Finish(c.caption ? &plan : nullptr);
        EXPECT_GE(took, 9000u);
        EXPECT_LE(took, 9500u);
    }
    EXPECT_EQ(Started().size() - before, 3u);
}

TEST_F(FinishInstallTest, SuppressionRules) {
    struct Case {
        const char* title;
        const Windows* windows;
        bool apMode;      // the driver key keeps "APMode"
        DWORD zeroConfig; // the service's state (0: leave the machine's)
        bool driverKey;   // the device has a driver key
        bool starts;
    } cases[] = {
        {"XP, no APMode", &XP_SP2, false, SERVICE_RUNNING, true, true},
        {"XP without a service pack, no APMode", &XP_SP0, false, SERVICE_RUNNING, true, true},
        {"XP SP1, APMode, Zero Configuration running", &XP_SP1, true, SERVICE_RUNNING, true, false},
        {"XP, APMode, Zero Configuration running", &XP_SP2, true, SERVICE_RUNNING, true, false},
        {"XP, APMode, Zero Configuration stopped", &XP_SP2, true, SERVICE_STOPPED, true, true},
        {"XP, no driver key, Zero Configuration running", &XP_SP1, false, SERVICE_RUNNING, false,
         false},
        {"2000, APMode", &W2000, true, 0, true, true},
        {"NT 6.0 counts as 2000", &NT60, true, 0, true, true},
        {"NT 5.2 counts as XP", &NT52, true, SERVICE_RUNNING, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Prepare(*c.windows);
        if (HasFatalFailure())
            return;
        if (!c.apMode)
            RemoveApMode();
        if (c.zeroConfig != 0) {
            ASSERT_TRUE(
                qxhost::SetMachineService(qxhost::WZC_SERVICE, c.zeroConfig, SERVICE_AUTO_START));
        }
        if (!c.driverKey)
            RegDeleteKeyTree(HKEY_LOCAL_MACHINE, DriverKey().c_str());
        size_t before = Started().size();
        uint64_t took = Finish(nullptr);
        EXPECT_EQ(Started().size() - before, c.starts ? 1u : 0u);
        EXPECT_EQ(took, c.starts ? 9000u : 0u);
        SetupDiDestroyDeviceInfoList(set);
        set = nullptr;
        FreeLibrary(module);
        module = nullptr;
    }
}

TEST_F(FinishInstallTest, AProgramThatCannotStartIsNotWaitedFor) {
    Prepare(W2000);
    EXPECT_EQ(Finish(nullptr, true), 0u);
}

TEST_F(FinishInstallTest, TheEnumerationCallbackAnswersTrueForEveryWindow) {
    Prepare(XP_SP2);
    auto callback = qxtest::Proc<EnumProcFn>(module, "_EnumWindowsProc@8");
    ASSERT_TRUE(callback);
    EXPECT_EQ(qxtest::Proc<EnumProcFn>(module, MAKEINTRESOURCEA(1)), callback);
    HWND other =
        CreateWindowExA(0, "STATIC", "Other", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(callback(other, 0));
    EXPECT_TRUE(callback(nullptr, 0));
    DestroyWindow(other);
}

// The build settings the co-installer carries are the build's own: the applet it names is the
// package's applet file, its USB id is the one the setup information file installs, its ids are
// the ones the resource module lists, and they are in the built module though nothing reads them.
TEST_F(CoInstallerTest, ItsBuildSettingsAreThoseOfTheBuild) {
    std::string applet = qxdci::APPLET_FORMAT;
    applet.replace(applet.find("%s"), 2, qxdci::PRODUCT_CODE);
    EXPECT_EQ(applet, Upper(QX_APPLET_FILE));

    std::vector<std::string> ids;
    for (const char* const* id = qxdci::HARDWARE_IDS; *id != nullptr; ++id)
        ids.push_back(*id);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ("USB\\" + ids[1], std::string(QX_USB_HARDWARE_ID));

    // Every model line of the package's setup information file installs an id of the table.
    const std::string infName = std::string(QX_DRIVER_FILE).substr(0, 7) + ".inf";
    std::ifstream in(qxtest::BuiltPackageDir() + "/" + infName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    qxhost::InfFile inf;
    std::string error;
    ASSERT_TRUE(qxhost::InfParse(text.str(), infName, &inf, &error)) << error;
    std::vector<std::string> installed;
    for (const qxhost::InfLine& maker : *inf.Section("Manufacturer"))
        for (const qxhost::InfLine& model : *inf.Section(maker.fields.at(0)))
            for (size_t i = 1; i < model.fields.size(); ++i)
                installed.push_back(Upper(model.fields[i]));
    EXPECT_EQ(installed, std::vector<std::string>{Upper("USB\\" + ids[1])});

    // The resource module's table, row by row.
    ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_CMRES_FILE));
    HMODULE res = LoadLibraryA(QX_CMRES_FILE);
    ASSERT_NE(res, nullptr);
    typedef const char* const*(WINAPI * TableFn)();
    auto table = qxtest::Proc<TableFn>(res, "GetpOemCis");
    ASSERT_TRUE(table);
    std::vector<std::string> listed;
    for (const char* const* id = table(); *id != nullptr; ++id)
        listed.push_back(*id);
    EXPECT_EQ(listed, ids);
    FreeLibrary(res);

    std::ifstream built(qxtest::BuiltModulePath(QX_COINSTALLER_FILE), std::ios::binary);
    std::ostringstream image;
    image << built.rdbuf();
    for (const std::string& id : ids)
        EXPECT_NE(image.str().find(id + '\0'), std::string::npos) << id;
}

// The three values that tell this build of the co-installer from the others (ARCHITECTURE.md
// lists each build's row) are those of the package built with it: the module is the file the
// setup information file copies and registers as the device's co-installer, the applet it
// starts is the applet file the setup information file copies, and its special-build text
// names the driver variant the setup information file gives the driver key and the firmware
// release the package ships.
TEST_F(CoInstallerTest, ItsBuildRowIsThatOfTheBuiltPackage) {
    const std::string infName = std::string(QX_DRIVER_FILE).substr(0, 7) + ".inf";
    std::ifstream in(qxtest::BuiltPackageDir() + "/" + infName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    qxhost::InfFile inf;
    std::string error;
    ASSERT_TRUE(qxhost::InfParse(text.str(), infName, &inf, &error)) << error;
    auto files = [&inf](const char* section) {
        std::vector<std::string> names;
        for (const qxhost::InfLine& line : *inf.Section(section))
            names.push_back(Upper(line.fields.at(0)));
        return names;
    };
    auto value = [&inf](const char* section, const char* name) {
        for (const qxhost::InfLine& line : *inf.Section(section))
            if (line.fields.size() >= 5 && line.fields[2] == name)
                return line.fields[4];
        return std::string();
    };

    // The module: registered and copied under its name.
    EXPECT_EQ(value("Adapter.CoInstaller.Reg", "CoInstallers32"),
              std::string(QX_COINSTALLER_FILE) + ",QXDeviceCoInstaller");
    EXPECT_EQ(files("Adapter.CoInstaller.Files"),
              std::vector<std::string>{Upper(QX_COINSTALLER_FILE)});

    // The applet it starts: the applet file the package copies.
    std::string applet = qxdci::APPLET_FORMAT;
    applet.replace(applet.find("%s"), 2, qxdci::PRODUCT_CODE);
    const std::vector<std::string> copied = files("Adapter.Files");
    EXPECT_NE(std::find(copied.begin(), copied.end(), applet), copied.end()) << applet;
    EXPECT_TRUE(std::ifstream(qxtest::BuiltModulePath(QX_APPLET_FILE)).good());

    // Its special-build text, as the version block of the built module holds it.
    Prepare(W2000);
    char path[MAX_PATH] = "";
    ASSERT_GT(GetModuleFileNameA(module, path, sizeof(path)), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    char* special = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904e4\\SpecialBuild",
                               reinterpret_cast<void**>(&special), &length));
    EXPECT_EQ(std::string(special), "Variant " + value("Adapter.Identity", "DriverVariant") +
                                        ", Firmware " + std::to_string(QX_FIRMWARE_RELEASE));
    EXPECT_EQ(std::string(special), qxdci::SPECIAL_BUILD);

    // The default build's row: variant 1 of the USB adapter.
    if (QX_VARIANT == 1 && QX_COMPONENT_ID == 51) {
        EXPECT_EQ(Upper(QX_COINSTALLER_FILE), "QDZEB51.DLL");
        EXPECT_EQ(applet, "QNZEB51.CPL");
        EXPECT_EQ(std::string(special), "Variant 1, Firmware 918");
    }
}

} // namespace
