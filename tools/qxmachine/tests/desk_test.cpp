// Windows and messages across the programs of a running machine: each program a process of its
// own, its top-level windows in the machine's list, found, read and messaged from another.
#include "desk_fixture.h"

#include <windows.h>

#include <prsht.h>

#include "qx_settings.h"
#include "res/resource.h"
#include "server/client.h"
#include "win32/shell32/tray_remote.h"
#include "win32/user32/window_remote.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <string>
#include <vector>

namespace {

using qxdesk::Program;
using qxdesk::ServedMachineTest;
using qxdesk::Tool;

using DeskTest = ServedMachineTest;

// A second program finds the first's window by class and caption, reads it, sends to it and
// ends it with its registered message, as a second instance of a program finds the first.
TEST_F(DeskTest, AWindowOfOneProgramIsFoundReadAndMessagedByAnother) {
    Program first(Dir(), {QX_WINDOW_LAB, "window", "Lab Instance"});
    const std::string ready = first.ReadUntil("ready");
    ASSERT_NE(ready.find("ready 0x"), std::string::npos) << ready;
    const std::string hwnd = ready.substr(6, ready.find('\n') - 6);

    Program second(Dir(), {QX_WINDOW_LAB, "find", "Lab Instance"});
    const std::string found = second.ReadUntil("answer");
    EXPECT_EQ(second.Wait(), 0) << found;
    EXPECT_EQ(found, "found " + hwnd + " \"Lab Lab Instance\" window pid " +
                         std::to_string(first.Pid()) + ", 1 lab windows\nanswer 42\n");
    // The broadcast of the registered message reached the first, which ends.
    EXPECT_NE(first.ReadUntil("got").find("got 7 3\n"), std::string::npos);
    EXPECT_EQ(first.Wait(), 0);

    // Its window went with it: this process no longer finds it.
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    ASSERT_TRUE(qxserver::IsClient());
    EXPECT_EQ(FindWindowA("QxLabWindow", nullptr), nullptr);
}

// A program that dies with its windows open: the machine forgets them, as Windows does a dead
// process's windows; a message for one is refused.
TEST_F(DeskTest, AKilledProgramsWindowsGoWithIt) {
    Program first(Dir(), {QX_WINDOW_LAB, "window", "Doomed"});
    ASSERT_NE(first.ReadUntil("ready").find("ready"), std::string::npos);
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HWND theirs = FindWindowA("qxlabwindow", "Lab Doomed");
    ASSERT_NE(theirs, nullptr);
    EXPECT_TRUE(IsWindow(theirs));
    char text[8] = {};
    EXPECT_EQ(GetWindowTextA(theirs, text, sizeof text), 7); // cut to the buffer, as Windows does
    EXPECT_STREQ(text, "Lab Doo");
    EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 50, 0), 100);
    first.Kill();
    for (int i = 0; i < 100 && IsWindow(theirs); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(IsWindow(theirs));
    EXPECT_FALSE(PostMessageA(theirs, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageA(theirs, WM_USER + 1, 50, 0), 0);
}

// Another program's child windows, as Windows shows them to every program: found under their
// parent (GetDlgItem, FindWindowExA, GetWindow, EnumChildWindows), read (caption, parent, id,
// process) and clicked, the click sent or posted to the button done in the owner's process.
TEST_F(DeskTest, AnotherProgramsChildWindowsAreFoundReadAndClicked) {
    Program lab(Dir(), {QX_WINDOW_LAB, "controls", "Panel"});
    ASSERT_NE(lab.ReadUntil("ready").find("ready"), std::string::npos);
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HWND top = FindWindowA("QxLabWindow", "Lab Panel");
    ASSERT_NE(top, nullptr);
    HWND ok = GetDlgItem(top, 10), drop = GetDlgItem(top, 11), panel = GetDlgItem(top, 12);
    ASSERT_TRUE(ok && drop && panel);
    EXPECT_EQ(GetDlgItem(top, 13), nullptr); // the panel's button is not the window's own
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    HWND inner = GetDlgItem(panel, 13);
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(IsWindow(inner));
    char text[16] = {};
    EXPECT_EQ(GetWindowTextA(ok, text, sizeof text), 2);
    EXPECT_STREQ(text, "OK");
    EXPECT_EQ(GetDlgItemTextA(panel, 13, text, sizeof text), 5u);
    EXPECT_STREQ(text, "Inner");
    EXPECT_EQ(GetParent(inner), panel);
    EXPECT_EQ(GetParent(ok), top);
    EXPECT_EQ(GetDlgCtrlID(drop), 11);
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(inner, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(lab.Pid()));

    // In their order under the parent, as the owner made them.
    const struct {
        HWND from;
        UINT cmd;
        HWND expected;
    } relatives[] = {{top, GW_CHILD, ok},           {ok, GW_HWNDNEXT, drop},
                     {panel, GW_HWNDNEXT, nullptr}, {panel, GW_HWNDPREV, drop},
                     {drop, GW_HWNDFIRST, ok},      {ok, GW_HWNDLAST, panel},
                     {panel, GW_CHILD, inner},      {inner, GW_CHILD, nullptr}};
    for (const auto& r : relatives)
        EXPECT_EQ(GetWindow(r.from, r.cmd), r.expected) << r.cmd;
    EXPECT_EQ(FindWindowExA(top, nullptr, "button", nullptr), ok);
    EXPECT_EQ(FindWindowExA(top, ok, "Button", nullptr), drop);
    EXPECT_EQ(FindWindowExA(top, nullptr, nullptr, "Panel"), panel);
    EXPECT_EQ(FindWindowExA(top, nullptr, "Button", "Inner"), nullptr); // not a child of top
    EXPECT_EQ(FindWindowA(nullptr, "Inner"), nullptr);                  // nor a top-level window
    auto children = [](HWND parent) {
        std::vector<HWND> found;
        EnumChildWindows(
            parent,
            [](HWND w, LPARAM list) -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    };
    EXPECT_EQ(children(top), (std::vector<HWND>{ok, drop, panel, inner}));

    // A click sent to a button of its window: its window hears it in its process, and retitles
    // the button before the send returns.
    EXPECT_EQ(SendMessageA(ok, BM_CLICK, 0, 0), 0);
    EXPECT_NE(lab.ReadUntil("clicked 10").find("clicked 10\n"), std::string::npos);
    EXPECT_EQ(GetWindowTextA(ok, text, sizeof text), 4);
    EXPECT_STREQ(text, "Done");
    // A posted click on the other destroys the first, which no process then holds.
    EXPECT_TRUE(PostMessageA(drop, BM_CLICK, 0, 0));
    EXPECT_NE(lab.ReadUntil("clicked 11").find("clicked 11\n"), std::string::npos);
    EXPECT_FALSE(IsWindow(ok));
    EXPECT_FALSE(PostMessageA(ok, BM_CLICK, 0, 0));
    EXPECT_EQ(children(top), (std::vector<HWND>{drop, panel, inner}));
}

// On real time, a send answered with a send back to the sender completes, as on Windows: the
// sender's thread answers what is sent to its own windows while it waits (one step back, then
// two: a send back answered with a send again). SendMessageTimeout gives up on an owner that
// holds the send past its wait, and a send to an owner killed while it handles it ends.
TEST_F(DeskTest, SendsAnsweredWithSendsBackCompleteOnRealTime) {
    Program owner(Dir(), {QX_WINDOW_LAB, "window", "Chain"});
    ASSERT_NE(owner.ReadUntil("ready").find("ready 0x"), std::string::npos);
    Program sender(Dir(), {QX_WINDOW_LAB, "chain", "Chain"});
    const std::string stuck = owner.ReadUntil("stuck");
    EXPECT_NE(stuck.find("\nchain 1\nchain 2\nchain 0\nheld\nstuck\n"), std::string::npos)
        << stuck << sender.ReadUntil("never", 0);
    owner.Kill();
    const std::string said = sender.ReadUntil("stuck answer");
    EXPECT_EQ(sender.Wait(), 0) << said;
    EXPECT_EQ(said, "chain 0\nanswer 71\nchain 1\nanswer 712\ntimed out 0 1460\nanswer 42\n"
                    "sending stuck\nstuck answer 0 1400\n");
}

// On one clock, what two windowed programs post and send each other comes in the machine's
// order, on its time line, the same in every run of a seed; a send answered with a send back
// to the sender completes (the sender's thread answers while it waits).
TEST_F(DeskTest, TwoWindowedProgramsOnOneClockRepeatTheirMessagesExactly) {
    std::string said;
    ASSERT_EQ(Tool(Dir(), "stop", &said), 0) << said;
    auto run = [&](const std::string& seed) {
        if (Tool(Dir(), "start --seeded " + seed, &said) != 0)
            return "start: " + said;
        const std::string command = "timeout -k 5 60 env QX_MACHINE=" + Dir() +
                                    " QX_SCHED=seeded:" + seed + " " + QX_WINDOW_LAB +
                                    " pair Pair 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string text;
        char buf[512];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, n);
        const int status = p ? pclose(p) : -1;
        if (Tool(Dir(), "stop", &said) != 0) {
            text += "stop: " + said;
            long pid = 0;
            std::ifstream(Path("machine.lock")) >> pid;
            if (pid > 0 && qxdesk::Alive(pid))
                kill(pid, SIGKILL);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            text += "exit status " + std::to_string(status);
        return text;
    };
    for (const char* seed : {"4", "9"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        const std::string first = run(seed);
        EXPECT_EQ(run(seed), first);
        EXPECT_EQ(first, "   0.000 ms  first: window\n"
                         "   0.000 ms  partner: found the first\n"
                         "   3.000 ms  partner: posted\n"
                         "   3.000 ms  first: got post 1\n"
                         "  10.000 ms  first: posted back\n"
                         "  10.000 ms  partner: got post 2\n"
                         "  15.000 ms  first: sent 21\n"
                         "  15.000 ms  partner: sent back to\n"
                         "  15.000 ms  first: sent back, answer 5\n"
                         "  15.000 ms  partner: sent, answer 42\n"
                         "  15.000 ms  first: told to end\n"
                         "  15.000 ms  first: partner ended 0\n");
    }
}

// A running machine with the package installed and its adapter plugged in.
class PackageTest : public ServedMachineTest {
protected:
    void Prepare() override {
        std::ofstream(Path("machine.ini"), std::ios::app)
            << "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:A1\n"
               "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n";
        std::string out;
        ASSERT_EQ(Tool(Dir(), "install", &out), 0) << out;
        ASSERT_EQ(Tool(Dir(), "plug", &out), 0) << out;
    }

    // A program of the package started with `qxmachine run`, as a person starts it.
    std::vector<std::string> Run(const std::vector<std::string>& args) {
        std::vector<std::string> all{QX_MACHINE_TOOL, "--machine", Dir(), "run"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Waits (real time) until some other process of the machine shows a top-level window.
    bool WaitForWindows(int seconds) {
        std::string error;
        if (!qxhost::MachineOpen(Dir(), &error) || !qxserver::IsClient())
            return false;
        for (int i = 0; i < seconds * 50; ++i) {
            if (FindWindowA(nullptr, nullptr) != nullptr)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// A second Client Manager finds the first by its single-instance mutex and registered message,
// tells it what its command line asks (here: to end) and ends itself.
TEST_F(PackageTest, ASecondClientManagerFindsTheFirstAndEnds) {
    Program first(Dir(), Run({QX_CM_FILE}));
    ASSERT_TRUE(WaitForWindows(30)) << first.ReadUntil("never", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(first.Running());
    Program second(Dir(), Run({QX_CM_FILE, "/q"}));
    EXPECT_EQ(second.Wait(30), 0);
    EXPECT_EQ(first.Wait(30), 0) << "the first Client Manager did not end";
    EXPECT_EQ(FindWindowA(nullptr, nullptr), nullptr);
}

// `qxmachine show` from another shell: every program's tray icons with their tips, and their
// windows, each rendered by the process that owns it; once the programs end, nothing of theirs.
TEST_F(PackageTest, ShowFromAnotherShellPrintsEveryProgramsTrayAndWindows) {
    Program cm(Dir(), Run({QX_CM_FILE}));
    ASSERT_TRUE(WaitForWindows(30));
    Program lab(Dir(), {QX_WINDOW_LAB, "tray", "Lab tip"});
    ASSERT_NE(lab.ReadUntil("ready").find("ready"), std::string::npos);
    // The Client Manager's icon comes with its first look at the card.
    for (int i = 0; i < 500 && qxhost::remote::MachineTray().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string out;
    ASSERT_EQ(Tool(Dir(), "show", &out), 0) << out;
    EXPECT_NE(out.find("desktop of machine " + Dir() + ", running (its server is process " +
                       std::to_string(server_) + "):\ntray:\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  information \"Lab tip\"\n"), std::string::npos) << out;
    // The Client Manager's icon (one of the resource module's) and its tip: the brand, then the
    // state (empty until its first look at the card).
    const size_t icon = out.find("\n  #30");
    ASSERT_NE(icon, std::string::npos) << out;
    EXPECT_NE(out.substr(icon, out.find('\n', icon + 1) - icon).find(" - "), std::string::npos);
    EXPECT_NE(out.find("process " + std::to_string(lab.Pid()) +
                       " qxwinlab:\n"
                       "    QxLabWindow (40,40)-(240,140)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" " QX_CM_FILE ":\n    #32770 "), std::string::npos) << out;

    // Pictures of every program's windows, each drawn by its own process, and the tray as one
    // picture under the name the usage gives; the Client Manager's hidden window of no size
    // keeps its number and is not drawn.
    ASSERT_EQ(Tool(Dir(), "show --png " + Path("pictures"), &out), 0) << out;
    EXPECT_NE(out.find("wrote " + Path("pictures") + "/window_2.png"), std::string::npos) << out;
    EXPECT_NE(out.find("wrote " + Path("pictures") + "/tray.png"), std::string::npos) << out;
    EXPECT_EQ(out.find("tray_"), std::string::npos) << out;
    EXPECT_NE(out.find("has no size, not drawn"), std::string::npos) << out;
    EXPECT_EQ(ReadFile("pictures/window_2.png").compare(1, 3, "PNG"), 0);
    EXPECT_EQ(ReadFile("pictures/tray.png").compare(1, 3, "PNG"), 0);

    // A killed program's icon and windows are gone from the machine's desktop.
    lab.Kill();
    for (int i = 0; i < 250 && qxhost::remote::MachineTray().size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Tool(Dir(), "show", &out), 0) << out;
    EXPECT_EQ(out.find("Lab"), std::string::npos) << out;
}

// A program a client starts by the Windows path of an installed program runs as a process of
// the same machine: its handle waits for it and gives its exit code (the utility's "#" answers
// 301, of which a process status keeps 45).
TEST_F(PackageTest, AProgramAClientStartsIsAProcessOfTheMachine) {
    Program lab(Dir(), {QX_WINDOW_LAB, "start", "\"C:\\Windows\\System32\\" QX_REGCFG_FILE "\" #"});
    const std::string said = lab.ReadUntil("waited");
    EXPECT_EQ(lab.Wait(), 0) << said;
    EXPECT_EQ(said, "waited 0 exit 45\n");
    std::string out;
    ASSERT_EQ(Tool(Dir(), "atoms", &out), 0) << out;
    EXPECT_NE(out.find("ONE INSTALLED"), std::string::npos) << out;

    // One that runs on (the Client Manager) is ended by TerminateProcess, for real.
    Program ender(Dir(), {QX_WINDOW_LAB, "end", QX_CM_FILE});
    const std::string ended = ender.ReadUntil("waited");
    EXPECT_EQ(ender.Wait(), 0) << ended;
    EXPECT_EQ(ended, "running 258\nwaited 0 exit 7\n"); // WAIT_TIMEOUT while it ran
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
        ASSERT_EQ(Tool(Dir(), "ps", &out), 0) << out;
        gone = out.find(QX_CM_FILE) == std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << out;
}

} // namespace

namespace {

// A fresh Windows 2000 machine with the package installed, its server started, and no adapter
// plugged in yet.
class FirstInstallTest : public ServedMachineTest {
protected:
    void Prepare() override {
        std::ofstream(Path("machine.ini"), std::ios::app)
            << "[windows]\nmajor = 5\nminor = 0\nbuild = 2195\ncsd = Service Pack 4\n"
               "[adapter]\nplugged = 0\nmac = 02:7A:65:00:00:A1\n"
               "[air]\nbss.1 = Lab, 02:00:00:00:10:01, 6, 100, 20\n"
            << MoreAir();
        std::string out;
        ASSERT_EQ(Tool(Dir(), "install", &out), 0) << out;
    }
    virtual std::string MoreAir() { return std::string(); }
    // Once the profile dialog is closed: the co-installer's wait ends, setup finishes, and a
    // library client connects and reads the card's signal in the air it joined.
    void ExpectInstalledAndHeard(Program& plug, HWND dialog, int dbm) {
        EXPECT_EQ(plug.Wait(60), 0);
        const std::string said = plug.ReadUntil("a new device", 5);
        EXPECT_NE(said.find("adapter 1 plugged into the running machine"), std::string::npos)
            << said;
        EXPECT_NE(said.find("a new device: setup finished its installation"), std::string::npos)
            << said;
        EXPECT_FALSE(IsWindow(dialog));
        Program lab(Dir(), {QX_LAB_PROGRAM, "try"});
        const std::string signal = lab.ReadUntil("signal");
        EXPECT_EQ(lab.Wait(), 0) << signal;
        EXPECT_EQ(signal, "connect 0\nsignal " + std::to_string(dbm) + " dBm (0)\n");
    }
};

// The first-install journey: the adapter plugged into the running machine; the co-installer (in
// the plug's process) starts the Control Panel with the applet, whose profile dialog opens in
// that process; the person makes a profile in it and closes it; the co-installer's wait, which
// sees the window through the server, ends; the card is in the network's air. On real time (the
// machine's processes have no one clock yet), with generous bounds. (The person here takes the
// profile the dialog shows, with OK.)
TEST_F(FirstInstallTest, PluggingInLeadsToTheProfileDialogAndTheCardJoins) {
    Program plug(Dir(), {QX_MACHINE_TOOL, "--machine", Dir(), "plug"});
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HWND dialog = nullptr;
    for (int i = 0; i < 1500 && !dialog; ++i) {
        dialog = FindWindowA(nullptr, "Add/Edit Configuration Profile");
        if (!dialog)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(dialog, nullptr) << plug.ReadUntil("never", 0);
    // The plug says what it waits for, and how to close it.
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);
    const std::string waits = plug.ReadUntil("setup waits", 10);
    EXPECT_NE(waits.find("setup waits until the applet's profile window \"Add/Edit Configuration "
                         "Profile\" (process " +
                         std::to_string(owner) +
                         ") is closed: answer it in the live view "
                         "(qxmachine --machine " +
                         Dir() + " view), or end process " + std::to_string(owner) + "\n"),
              std::string::npos)
        << waits;
    std::string out;
    ASSERT_EQ(Tool(Dir(), "show", &out), 0) << out;
    EXPECT_NE(out.find(" control.exe:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("    #32770 (0,0)-(399,215) \"Add/Edit Configuration Profile\"\n"),
              std::string::npos)
        << out;
    // The person presses OK in it: the profile it shows is the one the card uses.
    ASSERT_TRUE(qxhost::remote::RunScriptInOwner(
        dialog, "click \"Add/Edit Configuration Profile\" 1 after 200ms\n", &error))
        << error;
    // The card is in the air of the profile it was given: the library reads its signal.
    ExpectInstalledAndHeard(plug, dialog, -49);
}

// The wait ended by the person: the plug says it ended and that the adapter stays plugged in;
// the applet's process, ended by the person too, says who ended it, not that the machine stops,
// and the machine goes on.
TEST_F(FirstInstallTest, EndingTheWaitForTheProfileWindowSaysWhatHappened) {
    Program plug(Dir(),
                 {"/bin/sh", "-c",
                  std::string("exec ") + QX_MACHINE_TOOL + " --machine " + Dir() + " plug 2>&1"});
    ASSERT_NE(plug.ReadUntil("setup waits", 30).find("setup waits"), std::string::npos)
        << plug.ReadUntil("never", 0);
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HWND dialog = FindWindowA(nullptr, "Add/Edit Configuration Profile");
    ASSERT_NE(dialog, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);

    ASSERT_EQ(kill(static_cast<pid_t>(plug.Pid()), SIGTERM), 0);
    const std::string ended = plug.ReadUntil("qxmachine: plug:", 10);
    EXPECT_NE(ended.find("qxmachine: plug: ended by SIGTERM while setup waited for the applet's "
                         "profile window; the adapter stays plugged in (machine.ini: plugged = "
                         "1)\n"),
              std::string::npos)
        << ended;
    EXPECT_TRUE(IsWindow(dialog));
    ASSERT_EQ(kill(static_cast<pid_t>(owner), SIGTERM), 0);
    const std::string told = plug.ReadUntil("qxmachine: asked", 10);
    EXPECT_NE(told.find("qxmachine: asked to end by process " + std::to_string(getpid()) +
                        " (SIGTERM): control.exe ends\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("the machine is stopping"), std::string::npos) << told;
    EXPECT_EQ(plug.Wait(10), 1);
    for (int i = 0; i < 500 && IsWindow(dialog); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_NE(ReadFile("machine.ini").find("plugged = 1"), std::string::npos);
    EXPECT_TRUE(qxdesk::Alive(server_));
}

// A second network whose name is not the default profile's, so that joining it shows the
// profile made in the wizard was the one applied.
class FirstInstallNewProfileTest : public FirstInstallTest {
protected:
    std::string MoreAir() override { return "bss.2 = Casa, 02:00:00:00:20:02, 11, 60, 20\n"; }
};

const char PROFILE_CAPTION[] = "Add/Edit Configuration Profile";

// Waits for the machine window `hwnd` (rendered as text by its owner) to show `text`.
bool Shows(HWND hwnd, const std::string& text, std::string* seen) {
    for (int i = 0; i < 500; ++i) {
        seen->clear();
        if (qxhost::remote::RenderMachineWindow(hwnd, 0, seen) && seen->find(text) != seen->npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits for the control `id` of the machine window `hwnd` to be shown (not hidden).
bool ShowsControl(HWND hwnd, int id, std::string* seen) {
    const std::string control = " #" + std::to_string(id) + " (";
    for (int i = 0; i < 500; ++i) {
        seen->clear();
        if (qxhost::remote::RenderMachineWindow(hwnd, 0, seen)) {
            const size_t at = seen->find(control);
            if (at != std::string::npos) {
                const std::string line = seen->substr(at, seen->find('\n', at) - at);
                if (line.find(" hidden") == std::string::npos)
                    return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The top-level windows of the machine with the profile dialog's caption.
std::vector<HWND> CaptionedWindows() {
    std::vector<HWND> found;
    EnumWindows(
        [](HWND w, LPARAM list) -> BOOL {
            char text[64] = "";
            GetWindowTextA(w, text, sizeof text);
            if (std::string(text) == PROFILE_CAPTION)
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The first-install journey with a profile of the person's own: from the profile dialog, Add
// opens the wizard (a second window of the dialog's process with the same caption, its frame
// holding Next); the name and the network's name are typed into its pages, Next and Finish
// pressed, OK in the dialog; the card joins that network, not the stronger "Lab" that the
// default profile joins in the same air.
TEST_F(FirstInstallNewProfileTest, AProfileMadeInTheWizardIsTheOneTheCardJoins) {
    Program plug(Dir(), {QX_MACHINE_TOOL, "--machine", Dir(), "plug"});
    std::string error, seen;
    ASSERT_TRUE(qxhost::MachineOpen(Dir(), &error)) << error;
    HWND dialog = nullptr;
    for (int i = 0; i < 1500 && !dialog; ++i) {
        dialog = FindWindowA(nullptr, PROFILE_CAPTION);
        if (!dialog)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(dialog, nullptr) << plug.ReadUntil("never", 0);
    ASSERT_TRUE(Shows(dialog, "\"Default\"", &seen)) << seen;
    // Add, posted as a click is: the wizard's loop runs inside the button's handler.
    ASSERT_TRUE(PostMessageA(dialog, WM_COMMAND, IDC_PROFILE_ADD, 0));
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);
    HWND wizard = nullptr;
    for (int i = 0; i < 1500 && !wizard; ++i) {
        for (HWND w : CaptionedWindows()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (w != dialog && pid == owner)
                wizard = w;
        }
        if (!wizard)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(Shows(wizard, "#" + std::to_string(IDD_PROPSHEET_NEXT), &seen)) << seen;
    // The scripts find the wizard by its caption in its process: it is the topmost of the two.
    const std::string c = std::string("\"") + PROFILE_CAPTION + "\" ";
    const std::string next = "click " + c + std::to_string(IDD_PROPSHEET_NEXT) + "\n";
    auto run = [&](const std::string& script) {
        return qxhost::remote::RunScriptInOwner(wizard, script, &error);
    };
    // Into the field, its text taken back a key at a time and the new one typed, each step
    // after the one before it.
    auto retype = [&c](int id, const std::string& text) {
        std::string script = "focus " + c + std::to_string(id) + "\nkey end after 50ms\n";
        for (int i = 0; i < 32; ++i)
            script += "key back after " + std::to_string(100 + 5 * i) + "ms\n";
        return script + "type \"" + text + "\" after 400ms\n";
    };
    ASSERT_TRUE(Shows(wizard, "#" + std::to_string(IDC_NAME_EDIT), &seen)) << seen;
    ASSERT_TRUE(run(retype(IDC_NAME_EDIT, "Hogar"))) << error;
    ASSERT_TRUE(Shows(wizard, "\"Hogar\"", &seen)) << seen;
    ASSERT_TRUE(run(next)) << error;
    ASSERT_TRUE(Shows(wizard, "#" + std::to_string(IDC_SSID_EDIT), &seen)) << seen;
    ASSERT_TRUE(run(retype(IDC_SSID_EDIT, "Casa"))) << error;
    ASSERT_TRUE(Shows(wizard, "\"Casa\"", &seen)) << seen;
    ASSERT_TRUE(run(next)) << error;
    ASSERT_TRUE(Shows(wizard, "#" + std::to_string(IDC_SECURITY_CHECK), &seen)) << seen;
    ASSERT_TRUE(run(next)) << error;
    // The last page, power management: Finish, once the page is active and the frame shows it
    // (the page's controls are there before its activation has set the frame's buttons).
    std::string last;
    ASSERT_TRUE(Shows(wizard, "#" + std::to_string(IDC_POWER_ON), &last)) << last;
    ASSERT_TRUE(ShowsControl(wizard, IDD_PROPSHEET_FINISH, &last)) << last;
    ASSERT_TRUE(run("click " + c + std::to_string(IDD_PROPSHEET_FINISH) + "\n")) << error;
    for (int i = 0; i < 500 && IsWindow(wizard); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(IsWindow(wizard)) << last;
    // Back in the profile dialog, the new profile is the one shown; OK applies it.
    ASSERT_TRUE(Shows(dialog, "\"Hogar\"", &seen)) << seen;
    ASSERT_TRUE(qxhost::remote::RunScriptInOwner(dialog, "click " + c + "1\n", &error)) << error;
    // The card is in "Casa"'s air (its weaker signal), not in the stronger "Lab"'s.
    ExpectInstalledAndHeard(plug, dialog, -89);
}

} // namespace
