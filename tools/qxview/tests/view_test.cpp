// The live view from outside, as a browser and a hostile page reach it: `qxmachine demo --live`
// runs the Client Manager on real time and serves the view; this test talks HTTP to it over
// loopback. It waits for what the machine shows (bounded), and never times the machine.
#include <gtest/gtest.h>

#include "machine/machine.h"
#include "qx_settings.h"
#include "server/client.h"
#include "win32/user32/window_remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class LiveView : public testing::Test {
protected:
    // What the view serves: the live demo, or (a fixture of its own) a machine made first.
    virtual void Prepare() {}
    virtual std::vector<std::string> Command() const {
        return {"demo", "--live", "--port", "0", "--seconds", "100"};
    }
    // Runs the tool on this test's machine, waiting for it; its exit code.
    int Tool(const std::string& args) const {
        return std::system((std::string(QX_MACHINE_TOOL) + " --machine " + dir_.string() + " " +
                            args + " > /dev/null 2>&1")
                               .c_str());
    }

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qxview_test_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        Prepare();
        const std::vector<std::string> command = Command();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            setpgid(0, 0); // the program it starts goes with it
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv = {const_cast<char*>(QX_MACHINE_TOOL),
                                       const_cast<char*>("--machine"),
                                       const_cast<char*>(dir_.c_str())};
            for (const std::string& a : command)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(QX_MACHINE_TOOL, argv.data());
            _exit(127);
        }
        close(out[1]);
        // The address, from the line the runner prints.
        std::string text;
        char buf[512];
        const std::regex url("http://127\\.0\\.0\\.1:([0-9]+)/");
        std::smatch m;
        while (!std::regex_search(text, m, url)) {
            const ssize_t got = read(out[0], buf, sizeof buf);
            ASSERT_GT(got, 0) << "the demo ended without serving the view:\n" << text;
            text.append(buf, static_cast<size_t>(got));
        }
        port_ = std::stoi(m[1]);
        out_ = out[0];
    }

    void TearDown() override {
        if (child_ > 0) {
            kill(-child_, SIGTERM);
            int status = 0;
            waitpid(child_, &status, 0);
        }
        if (out_ >= 0)
            close(out_);
        std::filesystem::remove_all(dir_);
    }

    // One request on a connection of its own; the whole answer (the connection is closed).
    std::string Send(const std::string& request) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return "";
        }
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        (void)!write(fd, request.data(), request.size());
        std::string answer;
        char buf[4096];
        for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;)
            answer.append(buf, static_cast<size_t>(got));
        close(fd);
        return answer;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // The page's event stream, as a page opens it (-1 when it cannot be reached).
    int OpenEvents() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET /events HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
            close(fd);
            return -1;
        }
        return fd;
    }
    std::string Get(const std::string& path, const std::string& headers = "") {
        return Send("GET " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + headers +
                    "Connection: close\r\n\r\n");
    }
    std::string Post(const std::string& path, const std::string& body,
                     const std::string& headers = "") {
        return Send("POST " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    }
    static int Status(const std::string& answer) {
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    }
    // The desktop, once `what` shows in it (at most 20 s of waiting).
    std::string StateWith(const std::string& what) {
        std::string state;
        for (int i = 0; i < 200; ++i) {
            state = Get("/state");
            if (state.find(what) != std::string::npos)
                return state;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the desktop never showed " << what << ":\n" << state;
        return state;
    }

    std::filesystem::path dir_;
    pid_t child_ = -1;
    int out_ = -1;
    int port_ = 0;
};

TEST_F(LiveView, ServesThePageAndRefusesOtherSitesAndBadRequests) {
    const std::string page = Get("/");
    EXPECT_EQ(Status(page), 200);
    EXPECT_NE(page.find("<div id=\"screen\""), std::string::npos);
    EXPECT_EQ(Status(Get("/view.js")), 200);
    // Another name for this address (a page that rebinds its own name here), another site.
    EXPECT_EQ(Status(Send("GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n")), 403);
    EXPECT_EQ(Status(Send("GET / HTTP/1.1\r\n\r\n")), 403);
    EXPECT_EQ(
        Status(Post("/input", "kind=tray&tray=0&button=1", "Origin: http://evil.example\r\n")),
        403);
    EXPECT_EQ(Status(Get("/state", "Sec-Fetch-Site: cross-site\r\n")), 403);
    // Malformed and oversized requests: a 400 family answer each, and the machine runs on.
    EXPECT_EQ(Status(Send("NONSENSE\r\n\r\n")), 400);
    EXPECT_EQ(Status(Send("GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n")), 431);
    EXPECT_EQ(Status(Post("/input", std::string(5000, 'k'))), 413);
    EXPECT_EQ(Status(Send("POST /input HTTP/1.1\r\nHost: " + Host() +
                          "\r\nContent-Length: 12345678901234567890\r\n\r\n")),
              413);
    // HEAD: GET's status and headers, its length included, and no body after them.
    for (const char* path : {"/", "/state", "/air"}) {
        const std::string got = Get(path);
        const std::string head = Send("HEAD " + std::string(path) + " HTTP/1.1\r\nHost: " + Host() +
                                      "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(Status(head), 200) << path;
        const size_t end = head.find("\r\n\r\n");
        EXPECT_EQ(end + 4, head.size()) << path << ": a body after HEAD's headers";
        if (std::string(path) == "/") { // the page does not change between the two looks
            EXPECT_EQ(head, got.substr(0, got.find("\r\n\r\n") + 4));
        }
    }
    EXPECT_EQ(Status(Get("/no-such-page")), 404);
    EXPECT_EQ(Status(Get("/input")), 405);
    EXPECT_EQ(Status(Post("/state", "")), 405);
    EXPECT_EQ(
        Status(Send("DELETE / HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n")),
        405);
    EXPECT_EQ(Status(Get("/window/ffff.png")), 404);
    StateWith("\"tray\":[{\"id\":0");
}

TEST_F(LiveView, InputReachesOnlyTheMachinesWindowsAndBadEventsAreNamed) {
    StateWith("\"tray\":[{\"id\":0");
    struct Case {
        const char* body;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"kind=click&window=dead&x=1&y=1", 404, "no such window"},
        {"kind=click&x=1&y=1", 400, "needs its window"},
        {"kind=click&window=1&x=a&y=1", 400, "x and y"},
        {"kind=click&window=1&x=%2B1&y=1", 400, "x and y"},
        {"kind=click&window=1&x=1&y=+1", 400, "x and y"},
        {"kind=click&window=1&x=1&y=-", 400, "x and y"},
        {"kind=fly", 400, "no such input event"},
        {"kind=tray&tray=7&button=0", 404, "no tray icon 7"},
        {"kind=tray&tray=0&button=5", 400, "button"},
        {"kind=menu&serial=99&command=1", 404, "no such menu"},
        {"kind=char&window=1&code=1", 400, "character"},
        {"kind=file&serial=9&path=C:%5Cx.log", 404, "no such file dialog"},
        {"kind=file&serial=9&path=C:%01", 400, "plain characters"},
    };
    for (const Case& c : cases) {
        const std::string answer = Post("/input", c.body);
        EXPECT_EQ(Status(answer), c.status) << c.body << "\n" << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.body << "\n" << answer;
    }
    // A right click on the tray icon: the Client Manager's menu waits on the screen for the
    // person; dismissed, it goes.
    EXPECT_EQ(Status(Post("/input", "kind=tray&tray=0&button=1")), 200);
    const std::string open = StateWith("\"menus\":[{\"serial\":");
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(open, found, std::regex("\"serial\":([0-9]+)"));
        return found;
    }();
    ASSERT_FALSE(m.empty());
    const std::string serial = m[1];
    EXPECT_EQ(Status(Post("/input", "kind=menu&serial=" + serial + "&command=65000")), 400);
    EXPECT_EQ(Status(Post("/input", "kind=menu&serial=" + serial + "&command=0")), 200);
    StateWith("\"menus\":[]");
    // A flood: past the burst, events are refused with their reason until the rate allows.
    int refused = 0;
    std::string last;
    for (int i = 0; i < 120 && refused == 0; ++i) {
        last = Post("/input", "kind=click&window=dead&x=1&y=1");
        refused += Status(last) == 429;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_NE(last.find("too many input events"), std::string::npos);
    EXPECT_EQ(Status(Get("/state")), 200);
}

// The air panel's changes while the card runs: each bad one named, the good ones shown.
TEST_F(LiveView, TheAirChangesWhileTheCardRuns) {
    auto air = [&] {
        for (int i = 0; i < 100; ++i) {
            const std::string a = Get("/air");
            if (a.find("\"stations\"") != std::string::npos)
                return a;
            std::this_thread::sleep_for(100ms);
        }
        return std::string();
    };
    EXPECT_NE(air().find("\"ssid\":\"Oficina\""), std::string::npos);
    struct Case {
        const char* body;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"op=signal&station=0&signal=300", 400, "0 to 255"},
        {"op=signal&station=50&signal=10", 404, "no such station"},
        {"op=signal&signal=10", 400, "which station"},
        {"op=add&ssid=&channel=1&signal=1&noise=1", 400, "network name"},
        {"op=add&ssid=Casa&channel=15&signal=1&noise=1", 400, "channel"},
        {"op=move", 400, "no such change"},
        {"op=add&ssid=Casa&channel=3&signal=90&noise=40", 200, "ok"},
        {"op=signal&station=1&signal=60", 200, "ok"},
        {"op=on&station=1", 404, "not switched off"},
        {"op=off&station=0", 200, "ok"},
        {"op=off&station=0", 404, "no such station"},
        {"op=signal&station=0&signal=60", 404, "no such station"},
        {"op=on&station=0", 200, "ok"},
        {"op=on&station=0", 404, "not switched off"},
        {"op=off&station=1", 200, "ok"},
        {"op=off&station=2", 200, "ok"},
    };
    for (const Case& c : cases) {
        const std::string answer = Post("/air", c.body);
        EXPECT_EQ(Status(answer), c.status) << c.body << "\n" << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.body << "\n" << answer;
    }
    const std::string now = air();
    EXPECT_NE(now.find("\"ssid\":\"Casa\",\"mac\":\"02:7A:66:0C:00:02\",\"channel\":3,"
                       "\"signal\":90"),
              std::string::npos)
        << now;
    EXPECT_NE(now.find("\"ssid\":\"Taller\",\"mac\":\"02:7A:66:0B:00:0B\",\"channel\":11,"
                       "\"signal\":60"),
              std::string::npos)
        << now;
    EXPECT_NE(now.find("\"i\":0,\"kind\":\"base station\",\"ssid\":\"Oficina\""), std::string::npos)
        << now;
    EXPECT_NE(now.find("\"noise\":40,\"on\":false}"), std::string::npos) << now; // Casa
    // Switched on again, Oficina is on the air under its own place, and the card, with the
    // others switched off, joins it.
    std::string linked;
    for (int i = 0; i < 200; ++i) {
        linked = air();
        if (linked.find("\"link\":{\"state\":\"associated\",\"station\":0}") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(linked.find("\"link\":{\"state\":\"associated\",\"station\":0}"), std::string::npos)
        << linked;
    EXPECT_NE(linked.find("\"ssid\":\"Oficina\",\"mac\":\"02:7A:66:0A:00:06\",\"channel\":6,"),
              std::string::npos)
        << linked;
    EXPECT_EQ(linked.find("\"i\":3"), std::string::npos) << linked; // the copy has no row
}

// A person's way to the site monitor by clicks alone, then its grid scrolled by the scroll
// bar's arrow: the tray menu, the status window's menu bar, a property sheet's page control
// under its tab control.
TEST_F(LiveView, TheSiteMonitorIsReachedAndScrolledByClicks) {
    StateWith("\"tray\":[{\"id\":0");
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(Status(Post("/air", "op=add&ssid=Oficina&channel=6&signal=" +
                                          std::to_string(60 + 3 * i) + "&noise=40")),
                  200);
    auto find = [](const std::string& text, const std::string& pattern) {
        std::smatch m;
        return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
    };
    auto chooseFromMenu = [&](const std::string& command) {
        const std::string serial =
            find(StateWith("\"menus\":[{\"serial\":"), "\"menus\":\\[\\{\"serial\":([0-9]+)");
        ASSERT_FALSE(serial.empty());
        EXPECT_EQ(Status(Post("/input", "kind=menu&serial=" + serial + "&command=" + command)),
                  200);
    };
    ASSERT_EQ(Status(Post("/input", "kind=tray&tray=0&button=1")), 200);
    chooseFromMenu("32797"); // the status window
    const std::string status =
        find(StateWith("Client Manager\",\"x\""), "\"id\":\"([0-9a-f]+)\",\"title\"");
    ASSERT_FALSE(status.empty());
    // "Avanzado", the menu bar's third menu, below the caption.
    ASSERT_EQ(Status(Post("/input", "kind=click&window=" + status + "&x=130&y=31")), 200);
    chooseFromMenu("32805"); // the site monitor
    const std::string state = StateWith("lugar\",\"x\"");
    const std::string monitor = find(state, "\"id\":\"([0-9a-f]+)\",\"title\":\"[^\"]*lugar\"");
    const int x = std::stoi(find(state, "lugar\",\"x\":(-?[0-9]+)"));
    const int y = std::stoi(find(state, "lugar\",\"x\":-?[0-9]+,\"y\":(-?[0-9]+)"));
    ASSERT_FALSE(monitor.empty());
    // The grid's first row and its scroll bar, from the window's text.
    std::string text, first;
    // More rows than the grid shows: the bar's range opens.
    for (int i = 0;
         i < 100 && (first.empty() || find(text, "scrollbar 0 of 0\\.\\.([1-9])").empty()); ++i) {
        std::this_thread::sleep_for(100ms);
        text = Get("/window/" + monitor + ".txt");
        first = find(text, "Static #3000 [^\"]*\"([0-9A-F]{12})\"");
    }
    const std::string bar = find(text, "ScrollBar #1024 \\(([0-9]+,[0-9]+\\)-\\([0-9]+,[0-9]+)\\)");
    ASSERT_FALSE(bar.empty()) << text;
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(bar.c_str(), "%d,%d)-(%d,%d", &left, &top, &right, &bottom), 4);
    // Its lower arrow: one row down.
    ASSERT_EQ(Status(Post("/input", "kind=click&window=" + monitor +
                                        "&x=" + std::to_string((left + right) / 2 - x) +
                                        "&y=" + std::to_string(bottom - 4 - y))),
              200);
    std::string scrolled;
    for (int i = 0; i < 50 && (scrolled.find("scrollbar 1 of") == std::string::npos ||
                               find(scrolled, "Static #3000 [^\"]*\"([0-9A-F]{12})\"") == first);
         ++i) {
        std::this_thread::sleep_for(100ms);
        scrolled = Get("/window/" + monitor + ".txt");
    }
    EXPECT_NE(scrolled.find("scrollbar 1 of"), std::string::npos) << scrolled;
    EXPECT_NE(find(scrolled, "Static #3000 [^\"]*\"([0-9A-F]{12})\""), first);
}

// The Control Panel applet on Windows 2000 (XP's wireless service keeps it out), served by
// `qxmachine view`: a click on Edit opens its wizard, a modal dialog whose loop runs on, and the
// click is answered at once; typed keys reach the field clicked into.
class AppletView : public LiveView {
protected:
    void Prepare() override {
        ASSERT_EQ(Tool("create"), 0);
        std::string ini;
        {
            std::ifstream in(dir_ / "machine.ini");
            ini.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ini.replace(ini.find("minor = 1"), 9, "minor = 0");
        std::ofstream(dir_ / "machine.ini", std::ios::trunc) << ini;
        ASSERT_EQ(Tool("install"), 0); // into Windows 2000's folders
        std::ofstream(dir_ / "machine.ini", std::ios::app)
            << "[adapter]\nplugged = 1\n[air]\nbss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n";
    }
    std::vector<std::string> Command() const override {
        return {"view", "--port", "0", "--seconds", "100", "control.exe", QX_APPLET_FILE};
    }
};

TEST_F(AppletView, TheWizardOpensAndTakesTypedKeys) {
    auto find = [](const std::string& text, const std::string& pattern) {
        std::smatch m;
        return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
    };
    const std::string profiles = find(StateWith("Add/Edit Configuration Profile"),
                                      "\"id\":\"([0-9a-f]+)\",\"title\":\"Add/Edit");
    ASSERT_FALSE(profiles.empty());
    // "Edit", the second button of the right column.
    const std::string click = Post("/input", "kind=click&window=" + profiles + "&x=340&y=73");
    EXPECT_EQ(Status(click), 200) << click;
    // The wizard over the disabled profiles window.
    std::string state, wizard;
    for (int i = 0; i < 200 && wizard.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        state = Get("/state");
        wizard = find(state, "\"enabled\":false\\},\\{\"id\":\"([0-9a-f]+)\"");
    }
    ASSERT_FALSE(wizard.empty()) << state;
    // The name field, then "Casa" typed after its text and one letter taken back.
    EXPECT_EQ(Status(Post("/input", "kind=click&window=" + wizard + "&x=260&y=88")), 200);
    for (char c : std::string("Casa"))
        EXPECT_EQ(Status(Post("/input", "kind=char&window=" + wizard +
                                            "&code=" + std::to_string(static_cast<int>(c)))),
                  200);
    EXPECT_EQ(Status(Post("/input", "kind=key&window=" + wizard + "&key=Backspace")), 200);
    std::string text;
    for (int i = 0; i < 50 && text.find("focused \"DefaultCas\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        text = Get("/window/" + wizard + ".txt");
    }
    EXPECT_NE(text.find("focused \"DefaultCas\""), std::string::npos) << text;
}

// A running machine viewed from a process of its own: `qxmachine start`, the Client Manager run
// as one of its programs, and `qxmachine view` attached to the server. The server and every
// process are ended whatever the test did.
class ServedView : public LiveView {
protected:
    void Prepare() override {
        ASSERT_EQ(Tool("create"), 0);
        ASSERT_EQ(Tool("install"), 0);
        std::ofstream(dir_ / "machine.ini", std::ios::app)
            << "[adapter]\nplugged = 1\n[air]\n"
               "bss.1 = Oficina, 02:7A:66:0A:00:06, 6, 100, 50\n"
               "bss.2 = Taller, 02:7A:66:0A:00:07, 11, 60, 50\n";
        FILE* start = popen(
            (std::string(QX_MACHINE_TOOL) + " --machine " + dir_.string() + " start 2>&1").c_str(),
            "r");
        ASSERT_NE(start, nullptr);
        char line[512] = {};
        std::string said;
        while (std::fgets(line, sizeof line, start))
            said += line;
        pclose(start);
        const size_t at = said.find("its server is process ");
        ASSERT_NE(at, std::string::npos) << said;
        server_ = std::atoi(said.c_str() + at + 22);
        cm_ = fork();
        ASSERT_GE(cm_, 0);
        if (cm_ == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            // No clock named: `run` puts a program joining a live server on real time itself.
            unsetenv("QX_SCHED");
            execl(QX_MACHINE_TOOL, QX_MACHINE_TOOL, "--machine", dir_.c_str(), "run", QX_CM_FILE,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    std::vector<std::string> Command() const override {
        return {"view", "--port", "0", "--seconds", "100"};
    }
    void TearDown() override {
        qxhost::MachineClose();
        if (cm_ > 0) {
            kill(-cm_, SIGTERM);
            waitpid(cm_, nullptr, 0);
        }
        if (server_ > 0 && Tool("stop") != 0)
            kill(server_, SIGKILL);
        LiveView::TearDown();
    }
    // The tray's first icon, once the desktop has one: its name ("#3009").
    std::string TrayIcon(const std::string& state) {
        std::smatch m;
        return std::regex_search(state, m, std::regex("\"tray\":\\[\\{[^}]*\"icon\":\"([^\"]*)\""))
                   ? std::string(m[1])
                   : std::string();
    }
    static std::string Find(const std::string& text, const std::string& pattern) {
        std::smatch m;
        return std::regex_search(text, m, std::regex(pattern)) ? std::string(m[1]) : std::string();
    }
    // The menu the page shows, answered with `command`: it goes from the page.
    void Choose(const std::string& command) {
        const std::string serial =
            Find(StateWith("\"menus\":[{\"serial\":"), "\"menus\":\\[\\{\"serial\":([0-9]+)");
        ASSERT_FALSE(serial.empty());
        const std::string chosen =
            Post("/input", "kind=menu&serial=" + serial + "&command=" + command);
        EXPECT_EQ(Status(chosen), 200) << chosen;
        EXPECT_EQ(Get("/state").find("\"menus\":[{"), std::string::npos);
    }
    // A window's text, once `what` shows in it (at most 10 s of waiting).
    std::string TextWith(const std::string& window, const std::string& what) {
        std::string text;
        for (int i = 0; i < 100 && text.find(what) == std::string::npos; ++i) {
            if (i)
                std::this_thread::sleep_for(100ms);
            text = Get("/window/" + window + ".txt");
        }
        EXPECT_NE(text.find(what), std::string::npos) << text;
        return text;
    }
    // The Client Manager's status window from the tray menu, and from its menu bar's "Avanzado"
    // (clicked on its picture) the site monitor: the monitor's id.
    std::string OpenSiteMonitor(std::string* statusId = nullptr) {
        StateWith("\"icon\":\"#3009\"");
        EXPECT_EQ(Status(Post("/input", "kind=tray&tray=0&button=1")), 200);
        EXPECT_NE(StateWith("\"menus\":[{").find("Iniciar Client Manager\",\"id\":32797"),
                  std::string::npos);
        Choose("32797"); // the status window, a window of the Client Manager's process
        const std::string status =
            Find(StateWith("Client Manager\",\"x\""), "\"id\":\"([0-9a-f]+)\",\"title\"");
        EXPECT_FALSE(status.empty());
        if (statusId)
            *statusId = status;
        EXPECT_EQ(Status(Post("/input", "kind=click&window=" + status + "&x=130&y=31")), 200);
        Choose("32805");
        return Find(StateWith("lugar\",\"x\""), "\"id\":\"([0-9a-f]+)\",\"title\":\"[^\"]*lugar\"");
    }

    pid_t cm_ = -1;
    pid_t server_ = -1;
};

TEST_F(ServedView, ShowsTheClientManagersWindowsTakesItsClicksAndChangesTheServersAir) {
    // The Client Manager's icon and tip, told by its process to the server, on the page.
    const std::string state = StateWith("\"icon\":\"#3009\"");
    EXPECT_NE(state.find("\"tip\":\"Velto Wireless - Conexi"), std::string::npos) << state;
    EXPECT_EQ(Status(Get("/tray/0.png")), 200);

    // A right click reaches the Client Manager, whose menu opens and closes in its own
    // process; the page shows it, and the choice makes the click again there with the choice:
    // the status window, and from its menu bar the site monitor, whose list shows the linked
    // station's network.
    std::string status;
    const std::string monitor = OpenSiteMonitor(&status);
    ASSERT_FALSE(monitor.empty());
    EXPECT_EQ(Status(Get("/window/" + status + ".png")), 200);
    TextWith(monitor, "static \"Oficina\"");

    struct Case {
        const char* path;
        std::string body;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"/input", "kind=tray&tray=7&button=1", 404, "no tray icon 7"},
        {"/input", "kind=click&window=12345&x=1&y=1", 404, "no such window"},
        {"/input", "kind=menu&serial=1&command=32797", 404, "no such menu"},
        {"/input", "kind=click&window=" + status + "&x=5000&y=1", 400, "off screen"},
        {"/air", "op=signal&station=0&signal=300", 400, "0 to 255"},
        {"/air", "op=signal&station=9&signal=10", 404, "no such station"},
        {"/air", "op=add&ssid=Casa&channel=15&signal=1&noise=1", 400, "channel"},
        {"/air", "op=on&station=1", 404, "not switched off"},
    };
    for (const Case& c : cases) {
        const std::string answer = Post(c.path, c.body);
        EXPECT_EQ(Status(answer), c.status) << c.body << "\n" << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.body << "\n" << answer;
    }

    // The linked station moved away in the server's air: the Client Manager's icon drops.
    EXPECT_NE(Get("/air").find("\"link\":{\"state\":\"associated\",\"station\":0}"),
              std::string::npos);
    EXPECT_EQ(Status(Post("/air", "op=signal&station=0&signal=20")), 200);
    EXPECT_NE(Get("/air").find("\"ssid\":\"Oficina\",\"mac\":\"02:7A:66:0A:00:06\","
                               "\"channel\":6,\"signal\":20"),
              std::string::npos);
    std::string icon;
    for (int i = 0; i < 100 && (icon = TrayIcon(Get("/state"))) == "#3009"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(icon, "#3009");
    EXPECT_NE(icon, "");

    // The status window shows the drop in a part of its picture: its owner's process tells the
    // view only that part, which the page is sent from the version it had.
    bool partServed = false;
    const std::regex part("\"id\":\"" + status +
                          "\"[^}]*\"v\":([0-9]+),\"enabled\":[a-z]+,\"p\":\\{\"from\":([0-9]+)");
    for (int i = 0; i < 100 && !partServed; ++i) {
        const std::string now = Get("/state");
        std::smatch m;
        if (std::regex_search(now, m, part)) {
            const std::string answer = Get("/window/" + status + ".png?from=" + std::string(m[2]) +
                                           "&v=" + std::string(m[1]));
            partServed = Status(answer) == 200 && answer.find("\x89PNG") != std::string::npos;
        }
        if (!partServed)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(partServed) << Get("/state");
}

// A program's file dialog and message box wait in its own process for the person, who answers
// them on the page: the site monitor's log page takes the path typed in its file dialog, keeps
// it when the dialog is cancelled, and says in a box that the file cannot be opened there.
TEST_F(ServedView, AProgramsFileDialogAndMessageBoxWaitForThePageAndTakeItsAnswers) {
    const int stream = OpenEvents(); // a page open all along: the view looks when told
    ASSERT_GE(stream, 0);
    const std::string monitor = OpenSiteMonitor();
    ASSERT_FALSE(monitor.empty());
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(dir_.string(), &error)) << error;
    HWND sheet = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(monitor, nullptr, 16)));
    // A change inside a window of another process (the monitor's log tab, which lists no window
    // anew) is told to the view, which draws the monitor again: the picture it keeps for the
    // page becomes the one the program draws now.
    auto keptAsDrawn = [&] {
        for (int i = 0; i < 100; ++i) {
            std::string now;
            const std::string kept = Get("/window/" + monitor + ".png");
            if (qxhost::remote::RenderMachineWindow(sheet, 1, &now) && kept.size() > now.size() &&
                kept.compare(kept.size() - now.size(), now.size(), now) == 0)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    EXPECT_TRUE(keptAsDrawn());
    ASSERT_EQ(Status(Post("/input", "kind=click&window=" + monitor + "&x=260&y=70")), 200);
    TextWith(monitor, "\"&Examinar\"");
    EXPECT_TRUE(keptAsDrawn());
    close(stream);
    // "Examinar": the save dialog is listed on the page until it is answered.
    auto browse = [&] {
        EXPECT_EQ(Status(Post("/input", "kind=click&window=" + monitor + "&x=585&y=145")), 200);
        const std::string state = StateWith("\"files\":[{");
        EXPECT_NE(state.find("\"save\":true,\"title\":\"Selecci"), std::string::npos) << state;
        return Find(state, "\"files\":\\[\\{\"serial\":([0-9]+)");
    };
    const std::string typed = browse();
    ASSERT_FALSE(typed.empty());
    ASSERT_EQ(
        Status(Post("/input", "kind=file&serial=" + typed + "&path=C:%5CRegistros%5Csitio.log")),
        200);
    // Closed, the file's combo box is only its field: its list's room is the radios' below it.
    TextWith(monitor, "ComboBox #1040 (-66,35)-(429,56) focused \"C:\\Registros\\sitio.log\"");
    EXPECT_EQ(StateWith("\"files\":[]").find("\"files\":[{"), std::string::npos);
    const std::string cancelled = browse();
    ASSERT_FALSE(cancelled.empty());
    EXPECT_NE(cancelled, typed);
    const std::string again = Post("/input", "kind=file&serial=" + typed + "&path=C:%5Cx.log");
    EXPECT_EQ(Status(again), 404) << again;
    ASSERT_EQ(Status(Post("/input", "kind=file&serial=" + cancelled)), 200);
    StateWith("\"files\":[]");
    TextWith(monitor, "\"C:\\Registros\\sitio.log\"");

    // Logging on: the radio under the file's closed combo box, clicked on the page at the middle
    // of where the monitor's text places it. Then another tab: the file's folder does not
    // exist, and the box says so until it is answered.
    std::smatch at;
    const std::string text = TextWith(monitor, "Button #1240 (");
    ASSERT_TRUE(std::regex_search(
        text, at,
        std::regex("Button #1240 \\((-?[0-9]+),(-?[0-9]+)\\)-\\((-?[0-9]+),(-?[0-9]+)\\)")));
    const std::string states = Get("/state");
    std::smatch place;
    ASSERT_TRUE(
        std::regex_search(states, place,
                          std::regex("\"id\":\"" + monitor +
                                     "\",\"title\":\"[^\"]*\",\"x\":(-?[0-9]+),\"y\":(-?[0-9]+)")))
        << states;
    const int x = (std::stoi(at[1]) + std::stoi(at[3])) / 2 - std::stoi(place[1]);
    const int y = (std::stoi(at[2]) + std::stoi(at[4])) / 2 - std::stoi(place[2]);
    const std::string radio =
        Post("/input", "kind=click&window=" + monitor + "&x=" + std::to_string(x) +
                           "&y=" + std::to_string(y));
    EXPECT_EQ(Status(radio), 200) << radio;
    EXPECT_EQ(radio.find("\"choose\""), std::string::npos) << radio; // not the combo box's list
    TextWith(monitor, "\"Conexi\xC3\xB3n autom\xC3\xA1tica de datos\" radio checked");
    ASSERT_EQ(Status(Post("/input", "kind=click&window=" + monitor + "&x=40&y=70")), 200);
    const std::string state = StateWith("\"box\":{");
    const std::string box = Find(state, "\\{\"id\":\"([0-9a-f]+)\"[^{]*\"box\":\\{");
    ASSERT_FALSE(box.empty()) << state;
    EXPECT_NE(state.find("\"icon\":\"error\",\"buttons\":[[1,\"OK\"]]}"), std::string::npos)
        << state;
    const std::string answered = Post("/input", "kind=box&window=" + box + "&command=1");
    EXPECT_EQ(Status(answered), 200) << answered;
    for (int i = 0; i < 100 && Get("/state").find("\"box\":{") != std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Get("/state").find("\"box\":{"), std::string::npos);
    EXPECT_EQ(Status(Post("/input", "kind=box&window=" + box + "&command=1")), 404);
    // The page stayed where it was: its file could not be opened.
    TextWith(monitor, "tabs sel 2");
}

// The server's air requests refuse what is out of range whoever sends them, not only the page.
TEST_F(ServedView, TheServersAirRequestsRefuseBadValues) {
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(dir_.string(), &error)) << error;
    ASSERT_TRUE(qxserver::IsClient());
    struct Case {
        uint32_t op, station, signal, noise, channel;
        std::string ssid;
        const char* says; // nullptr: the request is refused whole
    };
    const Case cases[] = {
        {0, 0, 300, 0, 0, "", "a signal is a level from 0 to 255"},
        {0, 9, 10, 0, 0, "", "no such station on the air"},
        {1, 0xFFFFFFFF, 0, 0, 0, "", "no such station on the air"},
        {2, 0, 10, 10, 15, "Casa", "a channel is 1 to 14"},
        {2, 0, 10, 0x10000, 6, "Casa", "a noise is a level from 0 to 255"},
        {2, 0, 10, 10, 6, std::string(33, 'x'), "1 to 32 printable"},
        {2, 0, 10, 10, 6, "Ca\nsa", "1 to 32 printable"},
        {2, 0, 10, 10, 6, std::string(65, 'x'), nullptr},
        {3, 0, 0, 0, 0, "", "the station is not switched off"},
        {4, 0, 10, 10, 6, "Casa", nullptr}, // no such change
        {2, 0, 90, 40, 3, "Casa", ""},
    };
    for (const Case& c : cases) {
        qxserver::Writer w;
        w.U32(c.op).U32(c.station).U32(c.signal).U32(c.noise).U32(c.channel).Text(c.ssid);
        std::string answer;
        uint32_t code = 0;
        const bool served = qxserver::Call(qxserver::KIND_AIR_CHANGE, w, &answer, &code);
        ASSERT_EQ(served, c.says != nullptr) << c.op << " " << c.ssid;
        if (!served) {
            EXPECT_EQ(code, 87u); // ERROR_INVALID_PARAMETER
            continue;
        }
        qxserver::Reader r(answer);
        uint32_t status = 9;
        std::string reason;
        ASSERT_TRUE(r.U32(&status) && r.Text(&reason, 4096));
        EXPECT_EQ(status, *c.says ? 1u : 0u) << reason;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
    EXPECT_NE(Get("/air").find("\"ssid\":\"Casa\",\"mac\":\"02:7A:66:0C:00:02\",\"channel\":3,"
                               "\"signal\":90"),
              std::string::npos);
}

} // namespace
