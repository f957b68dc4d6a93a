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
#include <thread>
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
    std::vector<std::string> LogSince(qxhost::LogMark*) override { return {}; }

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

// What `fd` holds unread from the server after a moment: nothing more came and it was not closed.
bool Quiet(int fd) {
    std::string more;
    return ReadFor(fd, 100ms, &more) == ReadEnd::TimedOut && more.empty();
}

// Whether the server closed `fd`, looked for without reading what it holds.
bool ClosedUnread(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

// The page's event stream over an IPv6 socket, as ::ffff:127.0.0.1.
int OpenEventsOverV6(int port) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    const std::string request =
        "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections that sit idle or send their request a byte now and then do not keep their places:
// more of either than the server holds still leave the page reachable, and the one waiting
// longest is the one let go. (The time-out as it is by default: far longer than the test.)
TEST(ViewServerConnections, NeitherIdleNorSlowOnesCanLockThePageOut) {
    TitledDesktop view;
    ViewServer server(view);
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(Connect(server.Port(), ""));
        held.push_back(Connect(server.Port(), "GET /state HTTP/1.1\r\n" + host + "X-Slow: "));
        ASSERT_TRUE(held[held.size() - 2] >= 0 && held.back() >= 0);
    }
    for (int i = 0; i < 3; ++i) {
        const std::string answer = Request(server.Port(), "/state");
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
    }
    // The first ones held have been let go for the later ones, the latest are still there.
    std::string seen;
    EXPECT_TRUE(ClosedWithin(held.front(), 5s, &seen)) << seen;
    EXPECT_TRUE(Quiet(held.back()));
    for (int fd : held)
        close(fd);
}

// A connection has the time-out for a whole request: it is closed when that is up whether it
// never sent a byte, stopped halfway through a request, was kept alive after its answer or
// reads its answer a little at a time. A page's stream stays open however quiet.
TEST(ViewServerConnections, EachHasItsTimeForAWholeRequest) {
    TitledDesktop view;
    view.Draw(1, std::string(10 << 20, 'p'), ViewPatch{});
    ViewServer server(view, 300ms);
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    ASSERT_EQ(Request(server.Port(), "/state").substr(0, 12), "HTTP/1.1 200"); // the pictures
    const int silent = Connect(server.Port(), "");
    const int halfway = Connect(server.Port(), "GET /state HTTP/1.1\r\n");
    const int kept = Connect(server.Port(), "GET /air HTTP/1.1\r\n" + host + "\r\n");
    const int stream = Connect(server.Port(), "GET /events HTTP/1.1\r\n" + host + "\r\n");
    const int sipping =
        Connect(server.Port(), "GET /window/100010.png HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_TRUE(silent >= 0 && halfway >= 0 && kept >= 0 && stream >= 0 && sipping >= 0);
    // 10 MB taken 64 KB at a time, at most every 5 ms, would take most of a second: it is cut off
    // at its time, however much it had read by then.
    size_t sipped = 0;
    bool closed = false;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!closed && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        char buf[65536];
        const ssize_t got = recv(sipping, buf, sizeof buf, MSG_DONTWAIT);
        closed = got == 0 || (got < 0 && errno != EAGAIN);
        sipped += got > 0 ? static_cast<size_t>(got) : 0;
    }
    EXPECT_TRUE(closed) << sipped << " bytes read";
    EXPECT_LT(sipped, size_t{10} << 20);
    std::string silentAnswer, halfwayAnswer, keptAnswer, streamAnswer;
    EXPECT_TRUE(ClosedWithin(silent, 5s, &silentAnswer));
    EXPECT_TRUE(ClosedWithin(halfway, 5s, &halfwayAnswer));
    EXPECT_TRUE(ClosedWithin(kept, 5s, &keptAnswer));
    EXPECT_EQ(keptAnswer.substr(0, 12), "HTTP/1.1 200") << keptAnswer;
    EXPECT_NE(keptAnswer.find("Connection: keep-alive"), std::string::npos) << keptAnswer;
    EXPECT_FALSE(ClosedWithin(stream, 1s, &streamAnswer));
    for (int fd : {silent, halfway, kept, stream, sipping})
        close(fd);
}

// Event streams whose readers do not read cannot keep a page out: when all are taken, a page
// that asks for one gets the place of one that left unread what it was sent (over IPv4 or
// IPv6), never of one that reads. With every stream read, the next page is told there are too
// many.
TEST(ViewServerConnections, AStreamThatDoesNotReadMakesRoomForAPage) {
    TitledDesktop view;
    ViewServer server(view, 10s, 0ms); // unread at once counts as not read
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    auto openAndRead = [&] {
        const int fd = OpenEvents(server.Port());
        std::string seen;
        // Its first events whole, in whatever order the watcher's first look makes them.
        for (const char* what : {"\"title\":\"Primera\"", "event: air", "event: log"})
            EXPECT_TRUE(StreamShows(fd, what, &seen)) << seen;
        EXPECT_TRUE(Quiet(fd));
        return fd;
    };
    std::vector<int> readers = {openAndRead(), openAndRead()};
    std::vector<int> unread = {OpenEventsOverV6(server.Port())};
    while (unread.size() < 6)
        unread.push_back(OpenEvents(server.Port()));
    // Each has its first events waiting, unread, before the next page comes.
    for (int fd : unread) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_TRUE(fd >= 0 && poll(&p, 1, 10000) == 1);
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        readers.push_back(openAndRead());
    }
    for (int fd : unread)
        EXPECT_TRUE(ClosedUnread(fd, 5s));
    const std::string refused = Request(server.Port(), "/events");
    EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
    for (int fd : readers)
        EXPECT_TRUE(Quiet(fd)); // all eight still open
    for (int fd : readers)
        close(fd);
    for (int fd : unread)
        close(fd);
}

// A stream that takes nothing of what waits for it is let go after the time-out, long before
// what waits could fill the server's memory.
TEST(ViewServerConnections, AStreamThatTakesNothingIsLetGo) {
    TitledDesktop view;
    ViewServer server(view, 300ms);
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const int fd = OpenEvents(server.Port());
    ASSERT_GE(fd, 0);
    for (char c : {'a', 'b', 'c'}) {
        view.Retitle(std::string(2 << 20, c));
        view.Tell();
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ClosedUnread(fd, 5s));
    close(fd);
}

} // namespace
} // namespace qxview
