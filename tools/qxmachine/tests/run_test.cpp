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

// `demo --live` alone told to end (Ctrl+C's SIGINT, or a SIGTERM to its process only, not its
// group): the Client Manager ends as a session ends, the demo with it, and the machine is left
// as a program's normal end leaves it, with no lock of a killed process behind.
TEST_F(Run, TheLiveDemoEndsWithItsProgramWhenAskedTo) {
    qxhost::MachineClose();
    for (const int signal : {SIGINT, SIGTERM}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t demo = fork();
        if (demo == 0) {
            setpgid(0, 0); // so that only the signal sent to the demo itself reaches it
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            const std::string tool = std::string(std::getenv("QX_BUILD_DIR")) + "/qxmachine";
            execl(tool.c_str(), tool.c_str(), "--machine", Dir().c_str(), "demo", "--live",
                  "--port", "0", "--seconds", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string text;
        auto readFor = [&](std::chrono::seconds wait, const char* what) {
            const auto until = std::chrono::steady_clock::now() + wait;
            char buf[4096];
            while (text.find(what) == std::string::npos &&
                   std::chrono::steady_clock::now() < until) {
                pollfd p{out[0], POLLIN, 0};
                if (poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t got = read(out[0], buf, sizeof buf);
                if (got <= 0)
                    break;
                text.append(buf, static_cast<size_t>(got));
            }
            return text.find(what) != std::string::npos;
        };
        ASSERT_TRUE(readFor(std::chrono::seconds(60), "http://127.0.0.1:")) << text;
        std::string children;
        std::ifstream(
            ("/proc/" + std::to_string(demo) + "/task/" + std::to_string(demo) + "/children")
                .c_str()) >>
            children;
        ASSERT_FALSE(children.empty()) << "the demo runs no program";
        const pid_t program = std::stoi(children);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(demo, signal);
        EXPECT_TRUE(readFor(std::chrono::seconds(15), "exit code ")) << signal << "\n" << text;
        int status = 0;
        pid_t waited = 0;
        for (int i = 0; i < 150 && (waited = waitpid(demo, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waited == 0) {
            kill(-demo, SIGKILL);
            waitpid(demo, &status, 0);
        }
        close(out[0]);
        EXPECT_TRUE(WIFEXITED(status)) << signal << ": the demo was killed\n" << text;
        EXPECT_NE(text.find("asked to end: " QX_CM_FILE " ends"), std::string::npos) << text;
        EXPECT_NE(kill(program, 0), 0) << "the Client Manager outlived the demo";
        std::string show;
        Qxmachine("show", &show);
        EXPECT_EQ(show.find("cleared the lock"), std::string::npos) << signal << "\n" << show;
    }
}

} // namespace
