// `qxmachine run`: an installed program of the package in the machine as its own process, with
// the machine's plugged adapter up before it starts.
#include "machine_test.h"

#include "machine/machine.h"
#include "qx_settings.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

class Run : public qxtest::MachineTest {
protected:
    // qxmachine with the arguments, on this test's machine: its output and exit code.
    int Qxmachine(const std::string& args, std::string* output = nullptr) {
        // The machine is one process's at a time: the test lets it go first.
        qxhost::MachineClose();
        const std::string command = std::string(std::getenv("QX_BUILD_DIR")) +
                                    "/qxmachine --machine " + Dir() + " " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr)
            text += buffer;
        const int status = p != nullptr ? pclose(p) : -1;
        if (output != nullptr)
            *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Run, TheClientManagerRunsItsSecondsAndShowsTheTray) {
    ASSERT_EQ(Qxmachine("install"), 0);
    std::ofstream(Path("machine.ini"), std::ios::app)
        << "[adapter]\nplugged = 1\n[air]\nbss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n";
    std::string out;
    ASSERT_EQ(Qxmachine("run --seconds 3 cmzeb.exe", &out), 0) << out;
    EXPECT_NE(out.find("desktop after 3."), std::string::npos) << out;
    EXPECT_NE(out.find("#3009 \"Velto Wireless - Conexi\xC3\xB3n por radio: Excelente\""),
              std::string::npos)
        << out;
    // The session ended with the program: the next run finds the machine free again.
    ASSERT_EQ(Qxmachine("run --seconds 1 CMZEB.EXE", &out), 0) << out;
}

// The Control Panel opens the applet: its name, then its profile dialog on the desktop. On
// Windows XP with the wireless service running the applet keeps out of the Control Panel.
TEST_F(Run, TheControlPanelOpensTheApplet) {
    ASSERT_EQ(Qxmachine("install"), 0);
    std::ofstream(Path("machine.ini"), std::ios::app)
        << "[adapter]\nplugged = 1\n[air]\nbss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n";
    std::string out;
    EXPECT_EQ(Qxmachine("run --seconds 2 control.exe " QX_APPLET_FILE, &out), 1) << out;
    EXPECT_NE(out.find("does not load here"), std::string::npos) << out;
    std::string ini = ReadFile("machine.ini");
    ini.replace(ini.find("minor = 1"), 9, "minor = 0"); // Windows 2000
    std::ofstream(Path("machine.ini"), std::ios::trunc) << ini;
    ASSERT_EQ(Qxmachine("install"), 0); // again, into Windows 2000's folders
    ASSERT_EQ(Qxmachine("run --seconds 2 control.exe " QX_APPLET_FILE, &out), 0) << out;
    EXPECT_NE(out.find("control: applet 0 \"Velto Wireless USB Network\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"Add/Edit Configuration Profile\""), std::string::npos) << out;
}

// A windowed program with no end set runs until the person ends it, and is told so once.
TEST_F(Run, AWindowedProgramWithNoEndSaysHowToEndIt) {
    ASSERT_EQ(Qxmachine("install"), 0);
    const std::string command = "(" + std::string(std::getenv("QX_BUILD_DIR")) +
                                "/qxmachine --machine " + Dir() +
                                " run cmzeb.exe 2>&1 & sleep 3; kill $!; wait)";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr)
        out += buffer;
    if (p != nullptr)
        pclose(p);
    EXPECT_NE(out.find("qxmachine: cmzeb.exe runs until it ends (qxmachine run --seconds N ends it "
                       "after N seconds); end it with Ctrl+C\n"),
              std::string::npos)
        << out;
}

// With no server, `show` lists the desktop the last program left and `show --png` draws that
// same desktop: the tray, and each window the text lists at the size it lists, or a line for a
// window of no size, numbered as the text lists them. Where the desktop was kept as text only,
// it says so and fails.
TEST_F(Run, ShowDrawsTheDesktopTheLastProgramLeft) {
    ASSERT_EQ(Qxmachine("install"), 0);
    std::ofstream(Path("machine.ini"), std::ios::app)
        << "[adapter]\nplugged = 1\n[air]\nbss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n";
    std::ofstream(Path("person.txt")) << "tray 0 left after 1s\n"; // the status window
    setenv("QX_RUN_SCRIPT", Path("person.txt").c_str(), 1);
    std::string out;
    const int ran = Qxmachine("run --seconds 2 cmzeb.exe", &out);
    unsetenv("QX_RUN_SCRIPT");
    ASSERT_EQ(ran, 0) << out;

    const std::string pictures = Path("pictures");
    ASSERT_EQ(Qxmachine("show --png " + pictures, &out), 0) << out;
    EXPECT_NE(out.find("as its last program left it:\ntray:\n  #3009 "), std::string::npos) << out;
    EXPECT_NE(out.find("wrote " + pictures + "/tray.png\n"), std::string::npos) << out;
    // The top-level windows, two blanks in under "windows:".
    const std::regex top("\n  [^ \n]+ \\((-?[0-9]+),(-?[0-9]+)\\)-\\((-?[0-9]+),(-?[0-9]+)\\)");
    int n = 0, drawn = 0;
    const std::string windows = out.substr(out.find("windows:"));
    for (std::sregex_iterator it(windows.begin(), windows.end(), top), end; it != end; ++it) {
        const std::string name = "window_" + std::to_string(++n);
        const int w = std::stoi((*it)[3]) - std::stoi((*it)[1]);
        const int h = std::stoi((*it)[4]) - std::stoi((*it)[2]);
        SCOPED_TRACE(name);
        if (w <= 0 || h <= 0) {
            EXPECT_NE(out.find("\n" + name + ": \""), std::string::npos) << out;
            continue;
        }
        ++drawn;
        EXPECT_NE(out.find("wrote " + pictures + "/" + name + ".png\n"), std::string::npos) << out;
        const std::string png = ReadFile("pictures/" + name + ".png");
        ASSERT_GE(png.size(), 24u);
        auto word = [&](size_t at) {
            return (static_cast<unsigned char>(png[at]) << 24) |
                   (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) |
                   static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(word(16), w);
        EXPECT_EQ(word(20), h);
    }
    EXPECT_GE(drawn, 1) << out; // the status window

    std::filesystem::remove_all(Path("desktop")); // as a machine of an earlier build left it
    EXPECT_EQ(Qxmachine("show --png " + Path("more"), &out), 1) << out;
    EXPECT_NE(out.find("kept as text only"), std::string::npos) << out;
}

TEST_F(Run, ExitCodesAndUsage) {
    ASSERT_EQ(Qxmachine("install"), 0);
    std::string out;
    EXPECT_EQ(Qxmachine("run nothere.exe", &out), 127);
    EXPECT_NE(out.find("nothere.exe is not installed"), std::string::npos) << out;
    EXPECT_EQ(Qxmachine("run --seconds x cmzeb.exe", &out), 2);
    EXPECT_EQ(Qxmachine("run", &out), 2);
    // A console program's exit code comes back as it is.
    const int code = Qxmachine("run qczeb51.exe ?", &out);
    EXPECT_NE(code, 127) << out;
    EXPECT_EQ(out.find("signal"), std::string::npos) << out;
}

// The tool run with `args` on machine `dir` as a shell's job: in a process group of its own, so
// that a signal to the group reaches it and its program as Ctrl+C in a terminal does, and one
// to the tool alone reaches only it. Both its streams are read through one pipe.
class Job {
public:
    Job(const std::string& dir, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0)
            return;
        std::fflush(stdout);
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            const std::string tool = std::string(std::getenv("QX_BUILD_DIR")) + "/qxmachine";
            std::vector<char*> argv{const_cast<char*>(tool.c_str()), const_cast<char*>("--machine"),
                                    const_cast<char*>(dir.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(tool.c_str(), argv.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
        close(out[1]);
        out_ = out[0];
    }
    ~Job() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    pid_t Pid() const { return pid_; }
    const std::string& Text() const { return text_; }
    // Reads what it writes until `what` is among it, for at most `wait`.
    bool ReadFor(std::chrono::seconds wait, const char* what) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (text_.find(what) == std::string::npos && std::chrono::steady_clock::now() < until)
            if (!ReadSome())
                break;
        return text_.find(what) != std::string::npos;
    }
    // Its wait status once it ended, within `seconds`, with all it wrote read; when it did not
    // end, its group is killed and the status says so.
    int Wait(int seconds) {
        int status = 0;
        pid_t waited = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while ((waited = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < until)
            ReadSome();
        if (waited == 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        while (ReadSome()) {
        }
        return status;
    }

private:
    // What came within a tenth of a second; false once the pipe is closed or nothing came.
    bool ReadSome() {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            return pid_ > 0; // nothing yet: a running job may write on
        char buf[4096];
        const ssize_t got = read(out_, buf, sizeof buf);
        if (got <= 0)
            return false;
        text_.append(buf, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

// The program a job's tool runs (its first child), 0 when it runs none.
pid_t ProgramOf(pid_t tool) {
    std::string children;
    std::ifstream("/proc/" + std::to_string(tool) + "/task/" + std::to_string(tool) +
                  "/children") >>
        children;
    return children.empty() ? 0 : std::stoi(children);
}

// `demo --live` alone told to end (Ctrl+C's SIGINT, or a SIGTERM to its process only, not its
// group): the Client Manager ends as a session ends, the demo with it, and the machine is left
// as a program's normal end leaves it, with no lock of a killed process behind.
TEST_F(Run, TheLiveDemoEndsWithItsProgramWhenAskedTo) {
    qxhost::MachineClose();
    for (const int signal : {SIGINT, SIGTERM}) {
        Job demo(Dir(), {"demo", "--live", "--port", "0", "--seconds", "60"});
        ASSERT_TRUE(demo.ReadFor(std::chrono::seconds(60), "http://127.0.0.1:")) << demo.Text();
        const pid_t program = ProgramOf(demo.Pid());
        ASSERT_NE(program, 0) << "the demo runs no program";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(demo.Pid(), signal);
        EXPECT_TRUE(demo.ReadFor(std::chrono::seconds(15), "exit code ")) << signal << "\n"
                                                                          << demo.Text();
        const int status = demo.Wait(15);
        EXPECT_TRUE(WIFEXITED(status)) << signal << ": the demo was killed\n" << demo.Text();
        EXPECT_NE(demo.Text().find("asked to end: " QX_CM_FILE " ends"), std::string::npos)
            << demo.Text();
        EXPECT_NE(kill(program, 0), 0) << "the Client Manager outlived the demo";
        std::string show;
        Qxmachine("show", &show);
        EXPECT_EQ(show.find("cleared the lock"), std::string::npos) << signal << "\n" << show;
    }
}

// The Client Manager run alone, on its own machine, ended the way the README says: Ctrl+C in
// its terminal (SIGINT to the job's whole group), or SIGTERM to `run`. It ends as a session
// ends: one line says so, its machine's clock is saved, and the lock is let go, so the next
// command finds no lock of a killed process.
TEST_F(Run, CtrlCEndsAProgramRunAloneAsASessionEnds) {
    ASSERT_EQ(Qxmachine("install"), 0);
    for (const bool group : {true, false}) {
        SCOPED_TRACE(group ? "Ctrl+C" : "SIGTERM to run");
        const std::string clock = ReadFile("clock.txt");
        Job run(Dir(), {"run", QX_CM_FILE});
        ASSERT_TRUE(run.ReadFor(std::chrono::seconds(60), "end it with Ctrl+C\n")) << run.Text();
        if (group)
            kill(-run.Pid(), SIGINT);
        else
            kill(run.Pid(), SIGTERM);
        const int status = run.Wait(15);
        ASSERT_TRUE(WIFEXITED(status)) << run.Text();
        EXPECT_EQ(WEXITSTATUS(status), 0) << run.Text();
        EXPECT_NE(run.Text().find("qxmachine: asked to end: " QX_CM_FILE " ends\nexit code 0\n"),
                  std::string::npos)
            << run.Text();
        EXPECT_FALSE(std::filesystem::exists(Path("machine.lock")));
        EXPECT_GT(std::stoll(ReadFile("clock.txt")), std::stoll(clock)) << "the clock was lost";
        std::string ps;
        EXPECT_EQ(Qxmachine("ps", &ps), 0);
        EXPECT_EQ(ps.find("cleared the lock"), std::string::npos) << ps;
    }
}

// A library, a driver or a Control Panel applet is installed, but it is no program: `run`
// refuses it, saying what it is (the applet: how to open it), instead of starting its code.
TEST_F(Run, AModuleThatIsNoProgramIsRefused) {
    ASSERT_EQ(Qxmachine("install"), 0);
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {QX_LIBRARY_FILE, " is a library, not a program"},
        {QX_COINSTALLER_FILE, " is a library, not a program"},
        {QX_DRIVER_FILE, " is a driver, not a program"},
        {QX_APPLET_FILE, " is a Control Panel applet, not a program: open it with the Control "
                         "Panel, qxmachine run control.exe " QX_APPLET_FILE},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(Qxmachine(std::string("run ") + c.file, &out), 1) << out;
        EXPECT_NE(out.find(std::string("qxmachine: ") + c.file + c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("signal"), std::string::npos) << out;
    }
    // A file that is no program at all.
    std::ofstream(Path("Windows/System32/notes.exe")) << "not a program\n";
    std::string out;
    EXPECT_EQ(Qxmachine("run notes.exe", &out), 1) << out;
    EXPECT_NE(out.find("notes.exe is not a program"), std::string::npos) << out;
}

} // namespace
