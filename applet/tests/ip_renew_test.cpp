// The IP address renewal over the machine's IP configuration: the IP Helper routines as a
// table, the tool chosen per system, and the renewal dialog with its worker on the virtual
// clock, waiting for the real driver's adapter to join a base station of the air.
#include "applet_fixture.h"

#include <iphlpapi.h>

#include <filesystem>
#include <fstream>

#include "air.h"
#include "applet_state.h"
#include "command.h"
#include "entries.h"
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "instance.h"
#include "ip_renew.h"
#include "resources.h"
#include "os.h"
#include "sched/sched.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/shell32/shell_records.h"

namespace {

using namespace applettest;
using namespace appletip;

constexpr uint64_t MS = 1000000;

class IpRenewTest : public AppletMachineTest {
protected:
    void SetUp() override {
        AppletMachineTest::SetUp();
        qxhost::DesktopSetUnansweredBox(
            [](const std::string&, const std::string&, UINT) { return IDOK; });
        ClearIpRenewEvents();
    }
    void TearDown() override {
        SetAppletInstance(nullptr);
        if (applet_ != nullptr)
            FreeLibrary(applet_);
        qxhost::SetProcessRule(nullptr);
        qxhost::ResetShellRecords();
        qxhost::DesktopSetUnansweredBox(nullptr);
        qxhost::DesktopReset();
        AppletMachineTest::TearDown();
    }
    // One adapter of `windows` in an air with a base station (none: it never connects), the
    // built applet's resources, the adapter's record asking for a renewal.
    void Start(const std::string& windows, bool baseStation = true) {
        Install(1, windows);
        auto air = std::make_shared<qxsim::Air>();
        if (baseStation)
            air->AddBaseStation("Oficina", {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06}, 6, 0x70, 0x20);
        qxdemo::UseEmulatedAdapters(air);
        air_ = air;
        Plug(1);
        ASSERT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
        char folder[MAX_PATH] = "";
        ASSERT_GT(GetSystemDirectoryA(folder, sizeof(folder)), 0u);
        applet_ = LoadLibraryA((std::string(folder) + "\\" + QX_APPLET_FILE).c_str());
        ASSERT_NE(applet_, nullptr);
        SetAppletInstance(applet_);
        AdapterRecord(SelectedAdapter())->TCPIPBehavior = 1;
        DetectOSType(nullptr, 0);
    }
    // The IP configuration's view of the card, under its instance id; more entries may follow.
    static qxhost::IpAdapter Card(DWORD index = 7, bool dhcp = true, bool server = true) {
        qxhost::IpAdapter a;
        a.name = qxhost::PnpInstanceId(1);
        a.description = "Wireless adapter";
        a.index = index;
        a.dhcp = dhcp;
        a.address = "192.168.5.20";
        a.mask = "255.255.255.0";
        if (server) {
            a.dhcpServer = "192.168.7.1";
            a.offerAddress = "192.168.7.33";
        }
        return a;
    }
    static qxhost::IpAdapter Other() {
        qxhost::IpAdapter a;
        a.name = "{11111111-2222-3333-4444-555555555555}";
        a.description = "Wired adapter";
        a.index = 2;
        a.dhcpServer = "10.0.0.1";
        a.offerAddress = "10.0.0.9";
        return a;
    }
    void PutTool(const char* file) { std::ofstream(HostPath(System(file))) << "tool"; }
    // Where a path of the machine's drive C: is in the machine's folder.
    std::string HostPath(std::string path) const {
        EXPECT_EQ(path.rfind("C:\\", 0), 0u) << path;
        path = path.substr(3);
        for (char& c : path)
            c = c == '\\' ? '/' : c;
        return Path(path);
    }
    static HWND Dialog() { return FindWindowA(nullptr, "TCP/IP"); }
    static std::string DialogText() {
        char text[300] = "";
        GetDlgItemTextA(Dialog(), IDC_IP_RENEW_TEXT, text, sizeof(text));
        return text;
    }
    static void Picture(const std::string& name) {
        std::string error;
        std::filesystem::create_directories(QX_APPLET_PICTURES_DIR);
        EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(Dialog()),
                                     std::string(QX_APPLET_PICTURES_DIR) + "/" + name + ".png",
                                     &error))
            << error;
    }
    static std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& box : qxhost::DesktopMessageBoxes())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }
    // Steps the dialog heard, with the time since the first rounded to 100 ms (the dialog's
    // thread may be busy with the adapter's poll when a step arrives).
    static std::vector<std::pair<int, DWORD>> Steps() {
        std::vector<std::pair<int, DWORD>> out;
        std::vector<IpRenewEvent> events = IpRenewEvents();
        for (const IpRenewEvent& e : events)
            out.push_back({e.step, (e.tick - events.front().tick + 50) / 100 * 100});
        return out;
    }
    static std::vector<std::string> ShellRuns() {
        std::vector<std::string> out;
        for (const auto& r : qxhost::ShellRequests())
            out.push_back(r.file + " " + r.parameters + (r.show == SW_HIDE ? " hidden" : ""));
        return out;
    }
    static std::string System(const char* file) {
        char folder[MAX_PATH] = "";
        GetSystemDirectoryA(folder, sizeof(folder));
        return std::string(folder) + "\\" + file;
    }

    HMODULE applet_ = nullptr;
    std::shared_ptr<qxsim::Air> air_;
};

TEST_F(IpRenewTest, TheHelperRoutinesFindReleaseAndRenewByTheirRules) {
    Start(XP);
    qxhost::IpAdapter off = Card(9, false);
    off.name = "{OFF}";
    off.description = "Second adapter";
    qxhost::IpAdapter silent = Card(11, true, false);
    silent.name = "{SILENT}";
    qxhost::IpConfigSetAdapters({Other(), Card(), off, silent});

    IP_ADAPTER_INFO entries[5];
    unsigned capacity = 5;
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 1, entries, &capacity), IPCNFG_NOT_INITIALISED);
    ASSERT_EQ(IpcnfgInit(), 1);
    ASSERT_EQ(IpcnfgInit(), 1);
    EXPECT_EQ(IpcnfgUseCount(), 2);

    struct Find {
        std::string name;
        int byName;
        unsigned capacity;
        int answer;
        std::vector<DWORD> indexes;
    };
    std::string lower = qxhost::PnpInstanceId(1);
    for (char& c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    const std::vector<Find> finds = {
        {"", 1, 5, IPCNFG_OK, {2, 7, 9, 11}},
        {"", 1, 2, IPCNFG_OK, {2, 7}}, // cut to the capacity
        {lower, 1, 5, IPCNFG_OK, {7}}, // letter case ignored
        {"WIRED ADAPTER", 0, 5, IPCNFG_OK, {2}},
        {"Wired adapter", 1, 5, IPCNFG_NONE_FOUND, {}}, // a description is not a name
        {"{nobody}", 1, 5, IPCNFG_NONE_FOUND, {}},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.name + " " + std::to_string(f.capacity));
        capacity = f.capacity;
        EXPECT_EQ(IpcnfgGetAdaptersInfo(f.name.c_str(), f.byName, entries, &capacity), f.answer);
        std::vector<DWORD> got;
        for (unsigned i = 0; i < capacity; ++i) {
            got.push_back(entries[i].Index);
            EXPECT_EQ(entries[i].Next, i + 1 < capacity ? &entries[i + 1] : nullptr);
        }
        EXPECT_EQ(got, f.indexes);
    }
    qxhost::IpConfigFailAdaptersInfo(1, ERROR_NOT_SUPPORTED);
    capacity = 5;
    EXPECT_EQ(IpcnfgGetAdaptersInfo("", 1, entries, &capacity), IPCNFG_SYSTEM_FAILED);

    capacity = 5;
    ASSERT_EQ(IpcnfgGetAdaptersInfo("", 1, entries, &capacity), IPCNFG_OK);
    IP_ADAPTER_INFO missing = entries[1];
    missing.Index = 99;
    struct Change {
        const IP_ADAPTER_INFO* entry;
        int renew;
        int answer;
    };
    const std::vector<Change> changes = {
        {&entries[1], 0, IPCNFG_OK},        {&entries[1], 1, IPCNFG_OK},
        {&entries[2], 0, IPCNFG_FAILED}, // DHCP off
        {&entries[3], 1, IPCNFG_FAILED}, // no server answers
        {&missing, 0, IPCNFG_NO_INTERFACE},
    };
    for (const Change& c : changes)
        EXPECT_EQ(IpcnfgReleaseRenew(c.entry, c.renew), c.answer) << c.entry->Index;
    EXPECT_EQ(qxhost::IpConfigAdapters()[1].address, "192.168.7.33");

    IpcnfgTerm();
    EXPECT_EQ(IpcnfgReleaseRenew(&entries[1], 0), IPCNFG_OK); // still bound once
    IpcnfgTerm();
    EXPECT_EQ(IpcnfgUseCount(), 0);
    EXPECT_EQ(IpcnfgReleaseRenew(&entries[1], 0), IPCNFG_NOT_INITIALISED);
}

// The tool is looked for beside the module that supplies the resources (here the applet itself,
// loaded from a folder of its own), then in the Windows folder, then in the system folder.
TEST_F(IpRenewTest, TheToolIsLookedForBesideTheResourcesThenInWindowsThenInSystem) {
    Start(XP);
    const std::string own = "C:\\Velto";
    std::filesystem::create_directories(HostPath(own));
    std::filesystem::copy_file(HostPath(System(QX_APPLET_FILE)),
                               HostPath(own + "\\" + QX_APPLET_FILE));
    SetAppletInstance(nullptr);
    FreeLibrary(applet_);
    applet_ = LoadLibraryA((own + "\\" + QX_APPLET_FILE).c_str());
    ASSERT_NE(applet_, nullptr);
    SetAppletInstance(applet_);
    FreeResourceModule();
    char windows[MAX_PATH] = "";
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof(windows)), 0u);
    const std::string folders[] = {own, windows, System("").substr(0, System("").size() - 1)};
    struct Row {
        std::vector<int> placed; // indexes of `folders` that hold the tool
        int found;               // the one it is run from, -1 for none
    };
    const std::vector<Row> rows = {
        {{0, 1, 2}, 0}, {{1, 2}, 1}, {{2}, 2}, {{0, 2}, 0}, {{}, -1},
    };
    for (const Row& r : rows) {
        for (const std::string& folder : folders)
            std::filesystem::remove(HostPath(folder + "\\ipconfig.exe"));
        for (int i : r.placed)
            std::ofstream(HostPath(folders[i] + "\\ipconfig.exe")) << "tool";
        char path[MAX_PATH] = "";
        const bool found = FindIpTool("ipconfig.exe", path, sizeof(path));
        EXPECT_EQ(found ? std::string(path) : "",
                  r.found >= 0 ? folders[r.found] + "\\ipconfig.exe" : "")
            << r.placed.size();
    }
    // The renewal runs the one found: DHCP off for the card takes the tool path.
    std::filesystem::remove(HostPath(own + "\\ipconfig.exe"));
    std::ofstream(HostPath(std::string(windows) + "\\ipconfig.exe")) << "tool";
    qxhost::IpConfigSetAdapters({Card(7, false)});
    qxhost::SetProcessRule([](const qxhost::StartedProcess&) {
        qxhost::ProcessRule rule;
        rule.exitAfterNs = 300 * MS;
        return rule;
    });
    EXPECT_EQ(RenewIpAddress(), 1);
    EXPECT_EQ(ShellRuns(),
              (std::vector<std::string>{std::string(windows) + "\\ipconfig.exe /release hidden",
                                        std::string(windows) + "\\ipconfig.exe /renew hidden"}));
}

TEST_F(IpRenewTest, TheToolIsChosenPerSystem) {
    Start(XP);
    struct Row {
        int os;
        std::string tool, release, renew;
    };
    // The machine has no WS2_32.DLL, so Windows 95 takes the older tool.
    const std::vector<Row> rows = {
        {OS_WIN95, "qxipcfg.exe", "/release", "/renew"},
        {OS_WIN98, "ipconfig.exe", "/release_all", "/renew_all"},
        {OS_WINNT, "ipconfig.exe", "/release", "/renew"},
        {OS_WIN2001, "ipconfig.exe", "/release", "/renew"},
    };
    for (const Row& r : rows) {
        IpTool t = ChooseIpTool(r.os);
        EXPECT_EQ(std::string(t.file) + " " + t.release + " " + t.renew,
                  r.tool + " " + r.release + " " + r.renew);
    }
}

TEST_F(IpRenewTest, OneDialogReleasesAndRenewsOnceTheAdapterHasJoined) {
    Start(XP);
    // Two entries of the card's name: one dialog renews each once.
    qxhost::IpConfigSetAdapters({Other(), Card(7), Card(8)});
    std::string waiting, updating;
    bool closeWhileWaiting = false, closeWhileUpdating = true;
    qxhost::DesktopAt(100 * MS, [&] {
        waiting = DialogText();
        closeWhileWaiting = IsWindowEnabled(GetDlgItem(Dialog(), IDC_IP_RENEW_CLOSE));
        Picture("ip_renew_waiting");
    });
    qxhost::DesktopAt(5000 * MS, [&] {
        updating = DialogText();
        closeWhileUpdating = IsWindowEnabled(GetDlgItem(Dialog(), IDC_IP_RENEW_CLOSE));
        Picture("ip_renew_updating");
        // The person closes the dialog while the worker runs: nothing happens.
        PostMessageA(Dialog(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(RenewIpAddress(), 1);
    EXPECT_EQ(waiting, "Waiting for a wireless connection to be established...");
    EXPECT_TRUE(closeWhileWaiting);
    EXPECT_EQ(updating, std::string("Updating the IP address of the ") +
                            SelectedAdapter()->DeviceName + " connected to 'Oficina'...");
    EXPECT_FALSE(closeWhileUpdating);
    std::vector<qxhost::IpAdapter> after = qxhost::IpConfigAdapters();
    EXPECT_EQ(after[0].releases + after[0].renewals, 0); // another adapter is left alone
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(after[i].releases, 1);
        EXPECT_EQ(after[i].renewals, 1);
        EXPECT_EQ(after[i].address, "192.168.7.33");
    }
    // Per entry: released at once, renewed after 500 + 1500 ms; the end 3000 ms later.
    EXPECT_EQ(Steps(), (std::vector<std::pair<int, DWORD>>{{IP_STEP_RELEASED, 0},
                                                           {IP_STEP_RENEWED, 2000},
                                                           {IP_STEP_RELEASED, 2000},
                                                           {IP_STEP_RENEWED, 4000},
                                                           {IP_STEP_DONE, 7000}}));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(ShellRuns().empty());
    EXPECT_EQ(IpcnfgUseCount(), 0);
}

// A release the DHCP client refuses is tried up to four times, 5000 ms after the first try and
// 4000 ms after each later one; an entry never released is not renewed.
TEST_F(IpRenewTest, RefusedReleasesAreTriedAgainOnTheClock) {
    struct Case {
        int failures;
        std::vector<std::pair<int, DWORD>> steps; // after the first entry's release
        int releases, renewals;
    };
    const std::vector<Case> cases = {
        {2, {{IP_STEP_RELEASED, 11000}, {IP_STEP_RENEWED, 13000}, {IP_STEP_DONE, 16000}}, 1, 1},
        {4, {{IP_STEP_RELEASE_FAILED, 19000}, {IP_STEP_DONE, 22000}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        Start(XP);
        qxhost::IpAdapter busy = Card(8);
        busy.releaseFailures = c.failures;
        qxhost::IpConfigSetAdapters({Card(7), busy});
        EXPECT_EQ(RenewIpAddress(), 1); // the first entry was renewed
        std::vector<std::pair<int, DWORD>> expected = {{IP_STEP_RELEASED, 0},
                                                       {IP_STEP_RENEWED, 2000}};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(Steps(), expected);
        EXPECT_EQ(qxhost::IpConfigAdapters()[1].releases, c.releases);
        EXPECT_EQ(qxhost::IpConfigAdapters()[1].renewals, c.renewals);
        TearDown();
        SetUp();
    }
}

TEST_F(IpRenewTest, RenewalsThatFailOrNeverStartAreReported) {
    struct Case {
        const char* what;
        bool baseStation;
        bool server;
        DWORD tcpip;
        int answer;
        std::vector<std::string> boxes;
        int releases;
    };
    const std::string failed = "TCP/IP: Renewing IP address failed!";
    const std::string noLink = "TCP/IP: No wireless connection was established. A new IP "
                               "address was not requested!";
    const std::vector<Case> cases = {
        {"no server answers", true, false, 1, 0, {failed}, 1},
        {"never connects", false, true, 1, 0, {noLink}, 0},
        {"the profile asks for none", true, true, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(XP, c.baseStation);
        AdapterRecord(SelectedAdapter())->TCPIPBehavior = c.tcpip;
        qxhost::IpConfigSetAdapters({Card(7, true, c.server)});
        uint64_t start = qxsched::NowNs();
        EXPECT_EQ(RenewIpAddress(), c.answer);
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(qxhost::IpConfigAdapters()[0].releases, c.releases);
        EXPECT_EQ(qxhost::IpConfigAdapters()[0].renewals, 0);
        if (!c.baseStation) {
            EXPECT_GE(qxsched::NowNs() - start, 7000 * MS);
        }
        if (c.releases > 0) { // the failed renew: 1000 ms before the end
            EXPECT_EQ(Steps().back(), (std::pair<int, DWORD>{IP_STEP_DONE, 3000}));
        }
        TearDown();
        SetUp();
    }
}

// The Client Manager's profile command through the built applet: the profile applied, then the
// address renewed because the profile asks for it.
TEST_F(IpRenewTest, TheProfileCommandRenewsThroughTheApplet) {
    Start(XP);
    StoreProfile(1, "Home", {{"TCPIPBehavior", "dword:1"}});
    StoreProfile(2, "Office", {{"TCPIPBehavior", "dword:0"}});
    FreeAdapterList();
    qxhost::IpConfigSetAdapters({Card()});
    typedef DWORD(__cdecl * CMConfigureFn)(DWORD command);
    auto configure = reinterpret_cast<CMConfigureFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CMConfigure")));
    ASSERT_NE(configure, nullptr);
    EXPECT_EQ(configure(0x0202), 0u);
    EXPECT_EQ(qxhost::IpConfigAdapters()[0].renewals, 0);
    EXPECT_EQ(configure(0x0201), 0u);
    EXPECT_EQ(qxhost::IpConfigAdapters()[0].releases, 1);
    EXPECT_EQ(qxhost::IpConfigAdapters()[0].renewals, 1);
    EXPECT_TRUE(Boxes().empty());
}

// With no adapter described, the card is the machine's own adapter, as TCP/IP bound to it when
// its driver came up: under its NetCfgInstanceId, with the driver's description and the card's
// address, until it is unplugged.
TEST_F(IpRenewTest, ThePluggedCardIsInTheMachinesIpConfigurationUntilUnplugged) {
    Start(XP);
    ULONG size = 0;
    ASSERT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    ASSERT_EQ(size, sizeof(IP_ADAPTER_INFO)); // the card only
    IP_ADAPTER_INFO info{};
    ASSERT_EQ(GetAdaptersInfo(&info, &size), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(std::string(info.AdapterName), qxhost::PnpInstanceId(1));
    EXPECT_EQ("sz:" + std::string(info.Description), Stored(DriverKey(1), "DriverDesc"));
    EXPECT_EQ(std::vector<BYTE>(info.Address, info.Address + info.AddressLength),
              (std::vector<BYTE>{0x02, 0x7A, 0x65, 0x51, 0x00, 0x01}));
    EXPECT_EQ(info.Index, 2u);
    EXPECT_EQ(info.Type, static_cast<UINT>(MIB_IF_TYPE_ETHERNET)); // as XP's TCP/IP calls it
    EXPECT_EQ(info.DhcpEnabled, 1u);
    EXPECT_STREQ(info.IpAddressList.IpAddress.String, "0.0.0.0"); // no lease yet

    qxhost::PnpUnplug(1);
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), static_cast<DWORD>(ERROR_NO_DATA));
    Plug(1);
    EXPECT_EQ(qxhost::IpConfigAdapters().size(), 1u);
}

// The profile command's renewal of the machine's own adapter: the network the card joined
// answers it as its DHCP server would, with the same address for this card every time; with the
// base station switched off before the profile is applied the dialog gives up waiting for a
// connection, and switched off once the old lease is released the renewal goes unanswered.
TEST_F(IpRenewTest, TheCardsNetworkAnswersItsRenewalOnlyWhileTheCardIsJoined) {
    const std::string failed = "TCP/IP: Renewing IP address failed!";
    const std::string noLink = "TCP/IP: No wireless connection was established. A new IP "
                               "address was not requested!";
    enum class Off { Never, Before, AfterRelease };
    struct Case {
        const char* what;
        Off off;
        DWORD answer;
        std::vector<std::string> boxes;
        int releases, renewals;
        const char* address;
    };
    const std::vector<Case> cases = {
        {"joined", Off::Never, 0, {}, 1, 1, "192.168.1.132"},
        {"switched off before", Off::Before, 0, {noLink}, 0, 0, "0.0.0.0"},
        {"switched off after the release", Off::AfterRelease, 0, {failed}, 1, 0, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(XP);
        StoreProfile(1, "Home", {{"TCPIPBehavior", "dword:1"}});
        FreeAdapterList();
        typedef DWORD(__cdecl * CMConfigureFn)(DWORD command);
        auto configure = reinterpret_cast<CMConfigureFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CMConfigure")));
        ASSERT_NE(configure, nullptr);
        if (c.off == Off::Before)
            air_->Remove(0);
        bool switchedOff = false;
        if (c.off == Off::AfterRelease) {
            // Looked at every 100 ms: the renewal comes 500 ms after the release.
            for (uint64_t at = 100; at < 20000; at += 100)
                qxhost::DesktopAt(at * MS, [this, &switchedOff] {
                    std::vector<qxhost::IpAdapter> now = qxhost::IpConfigAdapters();
                    if (!switchedOff && !now.empty() && now[0].releases == 1) {
                        air_->Remove(0);
                        switchedOff = true;
                    }
                });
        }
        uint64_t start = qxsched::NowNs();
        EXPECT_EQ(configure(0x0201), c.answer);
        EXPECT_EQ(Boxes(), c.boxes);
        std::vector<qxhost::IpAdapter> after = qxhost::IpConfigAdapters();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].releases, c.releases);
        EXPECT_EQ(after[0].renewals, c.renewals);
        EXPECT_EQ(after[0].address, c.address);
        if (c.off == Off::Before) {
            EXPECT_GE(qxsched::NowNs() - start, 7000 * MS);
        }
        if (c.renewals > 0) {
            EXPECT_EQ(after[0].mask, "255.255.255.0");
            EXPECT_EQ(after[0].dhcpServer, "192.168.1.1");
            EXPECT_EQ(after[0].gateway, "192.168.1.1");
            EXPECT_EQ(after[0].leaseExpires - after[0].leaseObtained, 86400);
            // Where the library reads the card's address.
            EXPECT_EQ(Stored(std::string("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\"
                                         "Parameters\\Interfaces\\") +
                                 qxhost::PnpInstanceId(1),
                             "DhcpIPAddress"),
                      "sz:192.168.1.132");
            // Once the card has no network, a renewal goes unanswered and the lease stays.
            air_->Remove(0);
            Sleep(1000);
            ASSERT_EQ(IpcnfgInit(), 1);
            IP_ADAPTER_INFO entry[1];
            unsigned count = 1;
            ASSERT_EQ(IpcnfgGetAdaptersInfo(qxhost::PnpInstanceId(1).c_str(), 1, entry, &count),
                      IPCNFG_OK);
            EXPECT_EQ(IpcnfgReleaseRenew(entry, 1), IPCNFG_FAILED);
            IpcnfgTerm();
            EXPECT_EQ(qxhost::IpConfigAdapters()[0].address, "192.168.1.132");
        }
        TearDown();
        SetUp();
    }
}

TEST_F(IpRenewTest, CloseBeforeTheAdapterJoinsIsNoRenewal) {
    Start(XP, false);
    qxhost::IpConfigSetAdapters({Card()});
    std::string error;
    ASSERT_TRUE(qxhost::DesktopRunScript("click \"TCP/IP\" 2166 after 2s\n", &error)) << error;
    EXPECT_EQ(RenewIpAddress(), 0);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(qxhost::IpConfigAdapters()[0].releases, 0);
    EXPECT_TRUE(IpRenewEvents().empty());
}

TEST_F(IpRenewTest, TheToolRunsHiddenFromTheSystemFolderAndItsExitCodeCounts) {
    struct Case {
        const char* what;
        bool dhcp;
        bool toolPresent;
        DWORD releaseExit;
        int answer;
        std::vector<std::string> runs;
        size_t boxes;
    };
    const std::vector<Case> cases = {
        {"DHCP off", false, true, 0, 1, {"/release", "/renew"}, 0},
        {"release answers an error", false, true, 1, 0, {"/release", "/renew"}, 1},
        {"no tool", false, false, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(XP);
        qxhost::IpConfigSetAdapters({Card(7, c.dhcp)});
        if (c.toolPresent)
            PutTool("ipconfig.exe");
        DWORD releaseExit = c.releaseExit;
        qxhost::SetProcessRule([releaseExit](const qxhost::StartedProcess& p) {
            qxhost::ProcessRule rule;
            rule.exitAfterNs = 300 * MS;
            rule.exitCode = p.commandLine.find("/release") != std::string::npos ? releaseExit : 0;
            return rule;
        });
        EXPECT_EQ(RenewIpAddress(), c.answer);
        std::vector<std::string> expected;
        for (const std::string& argument : c.runs)
            expected.push_back(System("ipconfig.exe") + " " + argument + " hidden");
        EXPECT_EQ(ShellRuns(), expected);
        EXPECT_EQ(Boxes().size(), c.boxes);
        for (const auto& p : qxhost::StartedProcesses())
            EXPECT_FALSE(p.running);
        TearDown();
        SetUp();
    }
}

// Windows Me: the IP Helper renews the card's address in its dialog, and then the system's tool
// renews every adapter's as well (98/Me's "/release_all" and "/renew_all", hidden).
TEST_F(IpRenewTest, OnWindowsMeTheHelperAndThenTheToolRenew) {
    Start(ME);
    const char* id = "{5A3C1E20-7B44-4D1F-9E0A-2B6C8D4F1A37}";
    SetText(DriverKey(1), "NetCfgInstanceId", id); // as the Me network setup gives the card
    qxhost::IpAdapter card = Card(7);
    card.name = id;
    qxhost::IpConfigSetAdapters({card});
    PutTool("ipconfig.exe");
    qxhost::SetProcessRule([](const qxhost::StartedProcess&) {
        qxhost::ProcessRule rule;
        rule.exitAfterNs = 300 * MS;
        rule.exitCode = 0;
        return rule;
    });
    EXPECT_EQ(RenewIpAddress(), 1);
    std::vector<qxhost::IpAdapter> after = qxhost::IpConfigAdapters();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].releases, 1);
    EXPECT_EQ(after[0].renewals, 1);
    EXPECT_EQ(ShellRuns(),
              (std::vector<std::string>{System("ipconfig.exe") + " /release_all hidden",
                                        System("ipconfig.exe") + " /renew_all hidden"}));
    // Two dialogs, each ending with its step 5.
    int done = 0;
    for (const IpRenewEvent& e : IpRenewEvents())
        done += e.step == IP_STEP_DONE ? 1 : 0;
    EXPECT_EQ(done, 2);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(IpcnfgUseCount(), 0);
}

} // namespace
