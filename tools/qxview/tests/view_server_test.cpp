// The view's HTTP server over a machine whose desktop the test changes itself, so that what the
// page's event stream says can be checked against a change made at a chosen moment.
#include "view_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qxview {
namespace {

using namespace std::chrono_literals;

// One window whose title the test sets; the desktop's change count moves only when told.
class TitledDesktop final : public MachineView {
public:
    void Retitle(const std::string& title) {
        std::lock_guard<std::mutex> g(m_);
        title_ = title;
    }
    // The window's picture: version, the bytes of it whole, and the part that changed.
    void Draw(uint64_t version, const std::string& whole, const ViewPatch& patch) {
        std::lock_guard<std::mutex> g(m_);
        version_ = version;
        whole_ = std::make_shared<const ViewPng>(
            std::make_shared<const std::vector<uint8_t>>(whole.begin(), whole.end()));
        patch_ = patch;
    }
    void Tell() {
        {
            std::lock_guard<std::mutex> g(m_);
            ++count_;
        }
        cv_.notify_all();
    }

    ViewDesktop Desktop() override {
        std::lock_guard<std::mutex> g(m_);
        ViewDesktop d;
        d.width = 800;
        d.height = 600;
        ViewWindow w;
        w.id = 0x100010;
        w.title = title_;
        w.rect = ViewRect{10, 10, 210, 110};
        w.version = version_;
        w.png = whole_;
        w.patch = patch_;
        d.windows.push_back(w);
        return d;
    }
    uint64_t WaitForChange(uint64_t seen, unsigned timeoutMs) override {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return count_ != seen; });
        return count_;
    }
    bool WindowText(uint64_t, std::string*) override { return false; }
    InputResult Input(const InputEvent&) override { return InputResult{404, "no such window"}; }
    std::vector<ViewStation> Stations() override { return {}; }
    ViewLink Link() override { return ViewLink{"no card", -1}; }
    bool ChangeAir(const AirChange&, std::string* error) override {
        *error = "no air";
        return false;
    }
    std::vector<std::string> LogSince(uint64_t*) override { return {}; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t count_ = 0; // the count the server's watcher starts from: no look until told
    std::string title_ = "Primera";
    uint64_t version_ = 0;
    PngRef whole_;
    ViewPatch patch_;
};

Bytes Of(const std::string& text) {
    return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

int Connect(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string Request(int port, const std::string& path) {
    const int fd =
        Connect(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n");
    std::string answer;
    char buf[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buf, sizeof buf)) > 0;)
        answer.append(buf, static_cast<size_t>(got));
    if (fd >= 0)
        close(fd);
    return answer;
}

enum class ReadEnd { Found, Closed, TimedOut };

// Reads `fd` into `*seen` for at most `wait`: until `what` is in it (when one is given), or the
// server closes the connection.
ReadEnd ReadFor(int fd, std::chrono::milliseconds wait, std::string* seen,
                const std::string& what = std::string()) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (what.empty() || seen->find(what) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return ReadEnd::TimedOut;
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0)
            return ReadEnd::Closed;
        seen->append(buf, static_cast<size_t>(got));
    }
    return ReadEnd::Found;
}

// The page's event stream, as a page opens it (-1 when it cannot be reached).
int OpenEvents(int port) {
    return Connect(port,
                   "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

// Reads the stream on `fd` into `seen` until `what` is in it; false after ten seconds without.
bool StreamShows(int fd, const std::string& what, std::string* seen) {
    return ReadFor(fd, 10s, seen, what) == ReadEnd::Found;
}

// The server over a desktop of one window, started on a free port.
class ViewServerEvents : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.Start(0, &error)) << error;
        port = server.Port();
    }
    void TearDown() override { server.Stop(); }

    TitledDesktop view;
    ViewServer server{view};
    int port = 0;
};

// A look at the desktop through /state between a change and the watcher's own look at it does
// not take the change away from the page: the stream still tells it.
TEST_F(ViewServerEvents, AStateRequestLeavesTheStreamsNextEventToIt) {
    const int stream = OpenEvents(port);
    ASSERT_GE(stream, 0);
    std::string seen;
    ASSERT_TRUE(StreamShows(stream, "\"title\":\"Primera\"", &seen)) << seen;

    view.Retitle("Segunda");
    EXPECT_NE(Request(port, "/state").find("\"title\":\"Segunda\""), std::string::npos);
    view.Tell();
    seen.clear();
    EXPECT_TRUE(StreamShows(stream, "event: desktop\ndata: {", &seen) &&
                StreamShows(stream, "\"title\":\"Segunda\"", &seen))
        << seen;

    // A stream opened now starts from the desktop as the watcher last saw it.
    const int later = OpenEvents(port);
    ASSERT_GE(later, 0);
    std::string laterSeen;
    EXPECT_TRUE(StreamShows(later, "\"title\":\"Segunda\"", &laterSeen)) << laterSeen;
    close(later);
    close(stream);
}

// A window's picture is served whole with the version it is, and the part that changed only
// for the change the desktop event names: a page asking for another change is told to load the
// picture whole.
TEST_F(ViewServerEvents, APartOfAPictureIsServedOnlyForTheChangeItIs) {
    view.Draw(7, "whole 7", ViewPatch{6, ViewRect{4, 5, 14, 8}, Of("part 6-7")});
    const int stream = OpenEvents(port);
    ASSERT_GE(stream, 0);
    view.Tell();
    std::string seen;
    EXPECT_TRUE(StreamShows(stream,
                            "\"v\":7,\"enabled\":true,\"p\":{\"from\":6,\"x\":4,\"y\":5,"
                            "\"w\":10,\"h\":3}",
                            &seen))
        << seen;
    close(stream);
    struct Case {
        const char* query;
        const char* status;
        const char* body; // "" where it is a line saying why
    } cases[] = {
        {"", "HTTP/1.1 200", "whole 7"},
        {"?v=7", "HTTP/1.1 200", "whole 7"},
        {"?from=6&v=7", "HTTP/1.1 200", "part 6-7"},
        {"?from=5&v=7", "HTTP/1.1 404", ""}, // a change from another version
        {"?from=6&v=8", "HTTP/1.1 404", ""}, // to a version the window is not
        {"?from=6", "HTTP/1.1 400", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string answer = Request(port, std::string("/window/100010.png") + c.query);
        EXPECT_EQ(answer.substr(0, 12), c.status) << answer;
        const size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        if (*c.body) {
            EXPECT_EQ(answer.substr(body + 4), c.body);
            EXPECT_NE(answer.find("X-Picture-Version: 7\r\n"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(Request(port, "/window/ffff.png").substr(0, 12), "HTTP/1.1 404");
}

// Whether the server has closed `fd` within `wait`, and what it said before.
bool ClosedWithin(int fd, std::chrono::milliseconds wait, std::string* answer) {
    return ReadFor(fd, wait, answer) == ReadEnd::Closed;
}

// Connections that sit idle do not keep their places: more of them than the server holds still
// leave the page reachable at once, and each is closed after the request time-out, whether it
// never sent a byte, stopped halfway through a request or was kept alive after its answer.
TEST(ViewServerConnections, IdleOnesAreClosedAndCannotLockThePageOut) {
    TitledDesktop view;
    {
        ViewServer server(view); // the time-out as it is by default: far longer than the test
        std::string error;
        ASSERT_TRUE(server.Start(0, &error)) << error;
        std::vector<int> idle;
        for (int i = 0; i < 40; ++i) {
            const int fd = Connect(server.Port(), "");
            ASSERT_GE(fd, 0);
            idle.push_back(fd);
        }
        const std::string answer = Request(server.Port(), "/state");
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
        for (int fd : idle)
            close(fd);
        server.Stop();
    }
    ViewServer server(view, 300ms);
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    const int silent = Connect(server.Port(), "");
    const int halfway = Connect(server.Port(), "GET /state HTTP/1.1\r\n");
    const int kept = Connect(server.Port(), "GET /air HTTP/1.1\r\n" + host + "\r\n");
    const int stream = Connect(server.Port(), "GET /events HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(silent >= 0 && halfway >= 0 && kept >= 0 && stream >= 0);
    std::string silentAnswer, halfwayAnswer, keptAnswer, streamAnswer;
    EXPECT_TRUE(ClosedWithin(silent, 5s, &silentAnswer));
    EXPECT_TRUE(ClosedWithin(halfway, 5s, &halfwayAnswer));
    EXPECT_TRUE(ClosedWithin(kept, 5s, &keptAnswer));
    EXPECT_EQ(keptAnswer.substr(0, 12), "HTTP/1.1 200") << keptAnswer;
    EXPECT_NE(keptAnswer.find("Connection: keep-alive"), std::string::npos) << keptAnswer;
    EXPECT_FALSE(
        ClosedWithin(stream, 1s, &streamAnswer)); // a page's stream stays open however quiet
    for (int fd : {silent, halfway, kept, stream})
        close(fd);
    server.Stop();
}

} // namespace
} // namespace qxview
