// The Client Manager end to end on the machine clock: start-up and single instance, then the
// tray window's loop through the real library and driver to the emulated adapter in an air.
#include "app_fixture.h"
#include "diag_records.h"

#include "core/bs_names.h"
#include "desktop/desktop.h"
#include "core/oem_settings.h"
#include "tray/tray_dlg.h"

#include <shellapi.h>

#include "qx_settings.h"
#include "diag/diag_engine.h"
#include "sched/sched.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace cmtest;

class Startup : public AppTest {};

TEST_F(Startup, TheResourceModuleMustBeThereAndOfVersion132) {
    const std::string name = ProgramName();
    struct Case {
        const char* module;          // built module put under the program's name, "" for none
        bool fallbackName;           // under <program>.dll instead of <program>nls.dll
        const char* message;         // the stop box, "" when the program starts
        int tablesMissing = 0;       // plain "dll problem" boxes before the program goes on
        bool noDescriptions = false; // the descriptions' line on the debugger output
    } cases[] = {
        {CM_VERSIONS_DIR "/1329/" QX_CMRES_FILE, false, ""},
        {CM_VERSIONS_DIR "/1330/" QX_CMRES_FILE, false, "nls.dll not compatible"},
        {CM_VERSIONS_DIR "/1329/" QX_CMRES_FILE, true, ""},
        {"", false, ".dll not found"},
        // Only the component names exported: the two other tables' boxes (the descriptions
        // only go to the debugger), and the program starts.
        {CM_VERSIONS_DIR "/bare/" QX_CMRES_FILE, false, "", 2, true},
        // Only the descriptions missing: no box at all, just the debugger line.
        {CM_VERSIONS_DIR "/nodesc/" QX_CMRES_FILE, false, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + (c.fallbackName ? " as .dll" : ""));
        const std::string system = Dir() + "/Windows/System32/";
        std::filesystem::remove(system + name + "nls.dll");
        std::filesystem::remove(system + name + ".dll");
        if (*c.module != '\0')
            std::filesystem::copy_file(c.module,
                                       system + name + (c.fallbackName ? ".dll" : "nls.dll"));
        qxhost::DesktopReset();
        qxhost::ResetShellRecords();
        if (*c.message != '\0')
            qxhost::DesktopAnswerMessageBox(IDOK);
        for (int i = 0; i < c.tablesMissing; ++i)
            qxhost::DesktopAnswerMessageBox(IDOK);
        EXPECT_EQ(Run("", 500), 0);
        const auto boxes = qxhost::DesktopMessageBoxes();
        if (*c.message == '\0') {
            ASSERT_EQ(boxes.size(), static_cast<size_t>(c.tablesMissing));
            for (const auto& box : boxes) {
                EXPECT_EQ(box.text, "dll problem 127");
                EXPECT_EQ(box.icon, "");
            }
            std::ifstream log(Dir() + "/log.txt");
            const std::string logText((std::istreambuf_iterator<char>(log)),
                                      std::istreambuf_iterator<char>());
            EXPECT_EQ(logText.find("DEBUG No OEMdescription array found") != std::string::npos,
                      c.noDescriptions);
            // It ran: the tray had its icon, and took it away again at the end.
            EXPECT_FALSE(qxhost::TrayHistory().empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, name + c.message);
            EXPECT_EQ(boxes[0].icon, "error");
            EXPECT_TRUE(qxhost::TrayHistory().empty());
        }
        EXPECT_TRUE(qxhost::TrayIcons().empty());
    }
}

// A second start tells the first by the registered message and leaves: "/d" configure, "/q"
// quit, else open the status window; options are found anywhere, in any letter case.
TEST_F(Startup, ASecondStartSignalsTheFirstAndLeaves) {
    static std::vector<LPARAM> told;
    static UINT message = 0;
    message = RegisterWindowMessageA(SingleInstanceName().c_str());
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == message && w == SINGLE_INSTANCE_TAG)
            told.push_back(l);
        return DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "FirstInstance";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND first = CreateWindowExA(0, "FirstInstance", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, SingleInstanceName().c_str());
    const struct {
        const char* line;
        LPARAM lParam;
    } cases[] = {{"", 1}, {"/q", 3}, {"/d /q", 2}, {"/D", 2}, {"c:\\x/q", 3}};
    for (const auto& c : cases) {
        told.clear();
        qxhost::ResetShellRecords();
        EXPECT_EQ(Run(c.line, 200), 0);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        EXPECT_EQ(told, std::vector<LPARAM>({c.lParam})) << c.line;
        EXPECT_TRUE(qxhost::TrayHistory().empty()); // the second start showed nothing
    }
    CloseHandle(mutex);
    DestroyWindow(first);
}

class Tray : public AppTest {
protected:
    // A base station whose signal steps through levels, `stepMs` each from now. The levels are
    // times of the machine clock, which goes on from one test to the next in one process.
    size_t Steps(const std::vector<uint8_t>& signals, uint8_t noise, unsigned stepMs) {
        qxsim::Station station;
        station.ssid = station.name = "Oficina";
        station.mac = OFFICE;
        station.channel = 6;
        station.levels.clear();
        const uint64_t now = qxsched::NowNs();
        for (size_t i = 0; i < signals.size(); ++i) {
            for (uint64_t at :
                 {uint64_t(i) * stepMs * 1'000'000, uint64_t(i + 1) * stepMs * 1'000'000 - 1}) {
                qxsim::Level l;
                l.atNs = now + at;
                l.signal = signals[i];
                l.noise = noise;
                station.levels.push_back(l);
            }
        }
        return air_->Add(std::move(station));
    }
    // The tips slot 0 showed, each change once, in order.
    static std::vector<std::string> TipChanges() {
        std::vector<std::string> tips;
        for (const qxhost::TrayEvent& e : qxhost::TrayHistory())
            if (e.action != NIM_DELETE && (tips.empty() || tips.back() != e.icon.tip))
                tips.push_back(e.icon.tip);
        return tips;
    }
};

// The first tick comes 100 ms after the start and finds the library; then one tick a second
// from the end of the last; the icon follows the air's signal through every level, then out of
// range when the station goes, and searching once the card gives up on it.
TEST_F(Tray, TheTrayFollowsTheAirEverySecond) {
    Steps({58 + 40, 58 + 20, 58 + 10, 58 + 1}, 58, 3000);
    ASSERT_TRUE(PlugAdapter());
    std::vector<int> ticks;
    std::string before;
    At(50, [&] { before = CardStatus().libraryFileName + "|" + Tip(); });
    for (unsigned ms : {150u, 1050u, 1250u, 2250u})
        At(ms, [&ticks] { ticks.push_back(TheTrayDlg()->TickCount()); });
    At(12'000, [this] { air_->Remove(0); });
    EXPECT_EQ(Run("", 27'000), 0);
    EXPECT_EQ(before, "|");
    // The first tick's work and each wait of 1000 ms after it.
    EXPECT_EQ(ticks, (std::vector<int>{1, 1, 2, 3}));
    const std::vector<std::string> expected = {
        TipOf(""),
        TipOf("Conexión por radio: Excelente"),
        TipOf("Conexión por radio: Buena"),
        TipOf("Conexión por radio: Marginal (Señal baja)"),
        TipOf("Conexión por radio: Mala"),
        TipOf("Conexión por radio: Fuera del alcance"),
        TipOf("Buscando red"),
    };
    EXPECT_EQ(TipChanges(), expected);
    // The shell is told only of a change: every modify changes the icon or the tip, one add,
    // one delete, over some 25 ticks.
    const std::vector<qxhost::TrayEvent> history = qxhost::TrayHistory();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history.front().action, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(history.back().action, static_cast<DWORD>(NIM_DELETE));
    size_t modifies = 0;
    for (size_t i = 1; i + 1 < history.size(); ++i) {
        EXPECT_EQ(history[i].action, static_cast<DWORD>(NIM_MODIFY)) << i;
        EXPECT_TRUE(history[i].icon.icon != history[i - 1].icon.icon ||
                    history[i].icon.tip != history[i - 1].icon.tip)
            << "modify " << i << " changed nothing";
        ++modifies;
    }
    EXPECT_LT(modifies, 12u);
    // The icon went away with the program.
    EXPECT_TRUE(qxhost::TrayIcons().empty());
}

// The tray timer cannot be set: message 4302 with the stop icon, and the program quits with 1.
TEST_F(Tray, ATrayTimerThatCannotBeSetEndsTheProgramWithOne) {
    qxhost::DesktopSetTimerRule([](HWND, UINT_PTR, UINT) { return true; });
    qxhost::DesktopAnswerMessageBox(IDOK);
    const int code = Run("", 2000);
    qxhost::DesktopSetTimerRule({});
    EXPECT_EQ(code, 1);
    const auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, W("Error de recursos de Windows."));
    EXPECT_EQ(boxes[0].icon, "error");
    EXPECT_EQ(TheTrayDlg(), nullptr) << "the tray window ended";
}

// States other than a link: no driver (nothing plugged in), the radio off, and a driver used
// by another program, whose tip is longer than the tray holds.
TEST_F(Tray, TheTrayTellsWhyThereIsNoLink) {
    EXPECT_EQ(Run("", 1500), 0);
    EXPECT_EQ(TipChanges().back(),
              TipOf("No hay ningún controlador de tarjeta de red inalámbrica"));

    ASSERT_TRUE(PlugAdapter());
    qxhost::DesktopReset();
    ASSERT_TRUE(InstallAs(QX_LIBRARY_FILE, "other.dll"));
    HMODULE other = LoadLibraryA("C:\\Windows\\System32\\other.dll");
    auto call = [other](const char* name) {
        return reinterpret_cast<int(WINAPI*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(other, name)))();
    };
    ASSERT_EQ(call("QXConnect"), QX_SUCCESS);
    EXPECT_EQ(Run("", 1500), 0);
    const std::string tip = TipChanges().back();
    EXPECT_EQ(tip.size(), 63u);
    EXPECT_EQ(tip, TipOf("Otra utilidad está usando el controlador de tarjeta de red inalámbrica"));
    call("QXDisconnect");
    FreeLibrary(other);
}

// While a full-screen program runs the tip stays as it was; the change after it ends is shown.
// A suspend stops the loop; after the resume the next tick comes 3 s + 1 s later.
TEST_F(Tray, FullScreenAndPower) {
    Steps({58 + 40, 58 + 20}, 58, 3000);
    ASSERT_TRUE(PlugAdapter());
    std::vector<std::string> tips;
    At(2000, [] { qxhost::AppBarsFullScreen(true); });
    At(4500, [&tips] { tips.push_back(Tip()); });
    At(5000, [] { qxhost::AppBarsFullScreen(false); });
    At(6500, [&tips] { tips.push_back(Tip()); });
    int ticksAtSuspend = 0, ticksBeforeResumeTick = 0, ticksAfter = 0;
    qxhost::DesktopPowerEvent(PBT_APMQUERYSUSPEND, 0, 7'000'000'000);
    At(7100, [&] { ticksAtSuspend = TheTrayDlg()->TickCount(); });
    qxhost::DesktopPowerEvent(PBT_APMRESUMESUSPEND, 0, 10'000'000'000);
    At(13'900, [&] { ticksBeforeResumeTick = TheTrayDlg()->TickCount(); });
    At(14'200, [&] { ticksAfter = TheTrayDlg()->TickCount(); });
    EXPECT_EQ(Run("", 15'000), 0);
    EXPECT_EQ(tips, (std::vector<std::string>{TipOf("Conexión por radio: Excelente"),
                                              TipOf("Conexión por radio: Buena")}));
    EXPECT_EQ(ticksBeforeResumeTick, ticksAtSuspend);
    EXPECT_EQ(ticksAfter, ticksAtSuspend + 1);
}

} // namespace

namespace {

// While the status window is open the tick also asks the associated base station for its name.
// One that never answers shows the table's name (none here) for four ticks, then its address in
// brackets, and after 212 ticks the query gives up with 4009.
TEST_F(Tray, ABaseStationThatNeverAnswersIsShownByItsAddressThenGivenUp) {
    air_->AddBaseStation("Oficina", OFFICE, 6, 100, 50);
    air_->Faults().lossPercent = 100; // nothing the card sends gets an answer
    ASSERT_TRUE(PlugAdapter());
    std::string early, later, message;
    At(50, [] { CardStatus().statusWindowClosed = false; });
    At(2500, [&early] { early = CardStatus().baseStationName; });
    At(8000, [&later] { later = CardStatus().baseStationName; });
    At(230'000, [&message] { message = DiagState().nameQueryMessage; });
    EXPECT_EQ(Run("", 231'000), 0);
    EXPECT_EQ(early, "");
    EXPECT_EQ(later, "[02-7A-66-0A-00-06]");
    EXPECT_EQ(message,
              W("El enlace de radio es correcto pero no puede recuperar el nombre de BS."));
}

} // namespace

namespace {

// A base station that answers: while the status window is open the echo request reaches it,
// and its answer carries its own name, which the tray shows from then on and the name table
// keeps in its file, written at exit.
TEST_F(Tray, ABaseStationThatAnswersIsShownByTheNameItSends) {
    qxsim::Station office;
    office.ssid = "Oficina";
    office.mac = OFFICE;
    office.channel = 6;
    office.levels = {{0, 100, 50}};
    office.name = "Sala de juntas";
    air_->Add(office);
    ASSERT_TRUE(PlugAdapter());
    std::string shown, learned;
    int state = -1;
    bool answered = false;
    At(50, [] { CardStatus().statusWindowClosed = false; });
    At(20'000, [&] {
        const CardStatusRecord& card = CardStatus();
        shown = card.baseStationName;
        state = DiagState().nameQueryState;
        answered = DiagState().nameAnswered;
        learned = BsNames().LookupBsName(OFFICE.data(), "");
    });
    EXPECT_EQ(Run("", 21'000), 0);
    EXPECT_EQ(shown, "Sala de juntas");
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(answered);
    EXPECT_EQ(learned, "Sala de juntas");
    EXPECT_EQ(MachineFileText(CBsNameTable::FilePath()),
              "027a660a0006,Sala de juntas                  ,\r\n");
}

// A run that learns no name leaves "aplist.txt" as it was, with what a save would drop: the
// IPv4 addresses and the records after a free one.
TEST_F(Tray, ANameFileNothingChangedIsLeftAsItWas) {
    const std::string text =
        "027a660a0006,Sala,10.0.0.1\r\n000000000000,,\r\n027a660b000b,Taller,\r\n";
    std::string path;
    ASSERT_TRUE(qxhost::WindowsToHostPath(CBsNameTable::FilePath(), &path));
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(Run("", 3000), 0);
    EXPECT_EQ(MachineFileText(CBsNameTable::FilePath()), text);
}

} // namespace
