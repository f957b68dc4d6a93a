// The machine server's decoder, as a process's bytes reach it: every message is outside input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include "machine_test.h"
#include "sched/sched.h"
#include "server/client.h"
#include "server/protocol.h"
#include "server/server.h"
#include "win32/advapi32/registry.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxserver::Frame;
using qxserver::FrameHeader;
using qxserver::Writer;

struct Answer {
    bool whole = false;
    FrameHeader header;
    std::string payload;
};

Answer First(const std::string& answers) {
    Answer a;
    if (!qxserver::GetHeader(answers, &a.header) ||
        answers.size() < qxserver::HEADER_SIZE + a.header.length)
        return a;
    a.whole = true;
    a.payload = answers.substr(qxserver::HEADER_SIZE, a.header.length);
    return a;
}

uint32_t Word(const std::string& payload, size_t at = 0) {
    qxserver::Reader r(std::string_view(payload).substr(at));
    uint32_t v = 0;
    return r.U32(&v) ? v : 0xDEADBEEF;
}

class ProtocolTest : public qxtest::MachineTest {};

TEST_F(ProtocolTest, RefusedMessagesAreAnsweredWithAnError) {
    const std::string key = Writer().U64(0x80000002u).Data();
    struct Case {
        const char* what;
        std::string message;
        uint32_t error;
    } cases[] = {
        {"unknown kind", Frame(999, 0, 5, ""), ERROR_INVALID_FUNCTION},
        {"kind past the table", Frame(0xFFFF, 0, 5, ""), ERROR_INVALID_FUNCTION},
        {"an answer sent to the server", Frame(qxserver::KIND_PING, qxserver::FRAME_ANSWER, 5, ""),
         ERROR_INVALID_FUNCTION},
        {"payload too short", Frame(qxserver::KIND_REG_OPEN, 0, 5, "\x01\x02"),
         ERROR_INVALID_PARAMETER},
        {"text longer than its message",
         Frame(qxserver::KIND_REG_OPEN, 0, 5, key + std::string("\xFF\xFF\x00\x00", 4)),
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        qxserver::Peer peer(1);
        std::string answers;
        bool broken = true;
        EXPECT_EQ(qxserver::ServeBytes(peer, c.message, &answers, &broken), c.message.size())
            << c.what;
        EXPECT_FALSE(broken) << c.what;
        Answer a = First(answers);
        ASSERT_TRUE(a.whole) << c.what;
        EXPECT_EQ(a.header.flags, qxserver::FRAME_ERROR) << c.what;
        EXPECT_EQ(a.header.id, 5u) << c.what;
        EXPECT_EQ(Word(a.payload), c.error) << c.what;
    }
}

// A process asks the server to wait for its child only: another process, alive or not, is
// refused at once (nothing would ever admit it); its own child that ended before it connected
// is answered as not served.
TEST_F(ProtocolTest, OnlyTheCallersOwnChildIsWaitedFor) {
    std::fflush(stdout);
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    struct Case {
        const char* what;
        uint32_t pid;
        bool refused;
    } cases[] = {
        {"the system's first process", 1, true},
        {"the caller's parent", static_cast<uint32_t>(getppid()), true},
        {"the caller itself", static_cast<uint32_t>(getpid()), true},
        {"no process", 0, true},
        {"its child that ended", static_cast<uint32_t>(ended), false},
    };
    qxserver::Peer peer(static_cast<uint32_t>(getpid()));
    for (const Case& c : cases) {
        const std::string message =
            Frame(qxserver::KIND_ADMIT_CHILD, 0, 3, Writer().U32(c.pid).Data());
        std::string answers;
        bool broken = false;
        qxserver::ServeBytes(peer, message, &answers, &broken);
        const Answer a = First(answers);
        ASSERT_TRUE(a.whole) << c.what;
        EXPECT_EQ(a.header.flags, c.refused ? qxserver::FRAME_ERROR : qxserver::FRAME_ANSWER)
            << c.what;
        EXPECT_EQ(Word(a.payload), c.refused ? uint32_t{ERROR_INVALID_PARAMETER} : 0u) << c.what;
    }
    waitpid(ended, nullptr, 0);
}

TEST_F(ProtocolTest, PartialMessagesWaitAndOversizedOnesBreakTheConnection) {
    qxserver::Peer peer(1);
    std::string ping = Frame(qxserver::KIND_PING, 0, 1, "");
    std::string answers;
    bool broken = false;
    EXPECT_EQ(qxserver::ServeBytes(peer, ping.substr(0, 7), &answers, &broken), 0u);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(qxserver::ServeBytes(peer, ping + ping.substr(0, 3), &answers, &broken), ping.size());
    EXPECT_EQ(First(answers).header.flags, qxserver::FRAME_ANSWER);
    std::string huge;
    qxserver::PutHeader({qxserver::MAX_PAYLOAD + 1, qxserver::KIND_PING, 0, 2}, &huge);
    answers.clear();
    EXPECT_EQ(qxserver::ServeBytes(peer, huge, &answers, &broken), 0u);
    EXPECT_TRUE(broken);
}

// A process's keys are its own: another process's, or one already closed, is refused, and what
// a process still holds is closed when it goes.
TEST_F(ProtocolTest, HandlesBelongToTheirProcess) {
    auto serve = [](qxserver::Peer& peer, uint16_t kind, const Writer& w) {
        std::string answers;
        bool broken = false;
        qxserver::ServeBytes(peer, Frame(kind, 0, 1, w.Data()), &answers, &broken);
        return First(answers).payload;
    };
    qxserver::Peer first(1), second(2);
    std::string opened =
        serve(first, qxserver::KIND_REG_CREATE,
              Writer().U64(0xFFFFFFFF80000002ull).Text("SOFTWARE\\Lab").U32(0).U32(KEY_ALL_ACCESS));
    ASSERT_EQ(Word(opened), static_cast<uint32_t>(ERROR_SUCCESS));
    qxserver::Reader r(std::string_view(opened).substr(4));
    uint64_t key = 0;
    ASSERT_TRUE(r.U64(&key));
    EXPECT_EQ(first.HandleCount(), 1u);
    const Writer query = Writer().U64(key).Text("").U32(1).U32(0);
    EXPECT_EQ(Word(serve(second, qxserver::KIND_REG_QUERY, query)),
              static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Word(serve(second, qxserver::KIND_REG_CLOSE, Writer().U64(key))),
              static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Word(serve(first, qxserver::KIND_REG_QUERY, query)),
              static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)); // no default value: but the key is good
    EXPECT_EQ(Word(serve(first, qxserver::KIND_REG_CLOSE, Writer().U64(key))),
              static_cast<uint32_t>(ERROR_SUCCESS));
    EXPECT_EQ(Word(serve(first, qxserver::KIND_REG_CLOSE, Writer().U64(key))),
              static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(qxhost::RegistryOpenHandleCount(), 0u);
    serve(first, qxserver::KIND_REG_OPEN,
          Writer().U64(0xFFFFFFFF80000002ull).Text("SOFTWARE").U32(KEY_READ));
    EXPECT_EQ(qxhost::RegistryOpenHandleCount(), 1u);
    first.FreeAll();
    EXPECT_EQ(qxhost::RegistryOpenHandleCount(), 0u);
}

// A process tells the server only windows of its own block, each child under a parent of its
// own that is neither itself nor below it; the list holds top-level windows, a child is found
// by handle and under its parent in its place, and what the process held goes with it.
TEST_F(ProtocolTest, ChildWindowsAreTheirProcesssOwnAndKeptUnderTheirParent) {
    auto serve = [](qxserver::Peer& peer, uint16_t kind, const Writer& w) {
        std::string answers;
        bool broken = false;
        qxserver::ServeBytes(peer, Frame(kind, 0, 1, w.Data()), &answers, &broken);
        const Answer a = First(answers);
        return a.header.flags == qxserver::FRAME_ERROR ? std::string("refused") : a.payload;
    };
    auto window = [](uint64_t hwnd, const char* text) {
        Writer w;
        w.U64(hwnd).U32(1).U64(0).U32(WS_CHILD).U32(0).U32(0).U32(0).U32(8).U32(8);
        w.Text("Button").Text(text);
        return w;
    };
    auto child = [&](uint64_t hwnd, uint64_t parent, uint32_t place) {
        return window(hwnd, "c").U64(parent).U32(100 + place).U32(place);
    };
    qxserver::Peer first(101), second(102);
    const uint64_t mine = Word(serve(first, qxserver::KIND_WINDOW_BLOCK, Writer()));
    const uint64_t theirs = Word(serve(second, qxserver::KIND_WINDOW_BLOCK, Writer()));
    ASSERT_NE(mine, theirs);
    const uint64_t top = mine + 1, a = mine + 2, b = mine + 3, c = mine + 4;
    ASSERT_EQ(serve(first, qxserver::KIND_WINDOW_SET, window(top, "top")), "");
    EXPECT_EQ(serve(first, qxserver::KIND_WINDOW_SET_CHILD, child(b, top, 1)), "");
    EXPECT_EQ(serve(first, qxserver::KIND_WINDOW_SET_CHILD, child(a, top, 0)), "");
    const struct {
        const char* what;
        Writer message;
    } refused[] = {
        {"a child of another process's window", child(c, theirs + 1, 0)},
        {"another process's handle", child(theirs + 2, top, 0)},
        {"its own parent", child(c, c, 0)},
        {"below itself", child(top, a, 0)},
        {"no parent", child(c, 0, 0)},
    };
    for (const auto& r : refused)
        EXPECT_EQ(serve(first, qxserver::KIND_WINDOW_SET_CHILD, r.message), "refused") << r.what;
    // A chain as deep as the server keeps, and no deeper.
    uint64_t parent = b;
    for (uint64_t h = mine + 100; h < mine + 149; ++h, parent = h - 1)
        ASSERT_EQ(serve(first, qxserver::KIND_WINDOW_SET_CHILD, child(h, parent, 0)), "") << h;
    EXPECT_EQ(serve(first, qxserver::KIND_WINDOW_SET_CHILD, child(mine + 149, mine + 148, 0)),
              "refused");

    const std::string list = serve(second, qxserver::KIND_WINDOW_LIST, Writer());
    EXPECT_EQ(Word(list), 1u); // the top-level window only
    EXPECT_EQ(Word(list, 4), 101u);
    const std::string found = serve(second, qxserver::KIND_WINDOW_FIND, Writer().U64(b));
    qxserver::Reader f(found);
    uint32_t pid = 0, id = 0;
    uint64_t hwnd = 0;
    ASSERT_TRUE(f.U32(&pid) && f.U64(&hwnd));
    EXPECT_EQ(pid, 101u);
    EXPECT_EQ(hwnd, b);
    const std::string kids = serve(second, qxserver::KIND_WINDOW_CHILDREN, Writer().U64(top));
    qxserver::Reader k(kids);
    uint32_t count = 0;
    ASSERT_TRUE(k.U32(&count));
    ASSERT_EQ(count, 2u);
    std::vector<uint64_t> order;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t skip = 0;
        uint64_t wide = 0;
        std::string text;
        ASSERT_TRUE(k.U32(&pid) && k.U64(&hwnd) && k.U32(&skip) && k.U64(&wide));
        for (int n = 0; n < 6; ++n)
            ASSERT_TRUE(k.U32(&skip));
        ASSERT_TRUE(k.Text(&text, 64) && k.Text(&text, 64) && k.U64(&wide) && k.U32(&id) &&
                    k.U32(&skip));
        EXPECT_EQ(wide, top);
        order.push_back(hwnd);
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{a, b})); // in their places, not as they were told
    first.FreeAll();
    EXPECT_EQ(Word(serve(second, qxserver::KIND_WINDOW_FIND, Writer().U64(b))), 0u);
}

} // namespace

namespace {

// Events the server sends a process: read on the way to an answer, and when it asks nothing.
// The server runs on a thread of this process, on real time, as it runs in its own process.
TEST_F(ProtocolTest, EventsReachTheProcessWithAnAnswerAndWhileItWaits) {
    qxsched::ModePin live(qxsched::Mode::Live);
    ASSERT_TRUE(live.Pinned());
    constexpr uint16_t ASK = 250, NEWS = 251;
    qxserver::AddHandler(ASK, [](qxserver::Peer& peer, qxserver::Reader&, qxserver::Writer& out) {
        peer.Post(NEWS, Writer().Text("before the answer"));
        out.U32(7);
        return true;
    });
    std::thread server([this] {
        std::string error;
        EXPECT_TRUE(qxserver::Serve(Dir(), {}, &error)) << error;
    });
    std::string error;
    qxserver::ConnectResult connected = qxserver::ConnectResult::NoServer;
    for (int i = 0; i < 500 && connected == qxserver::ConnectResult::NoServer; ++i) {
        connected = qxserver::Connect(Dir(), &error);
        if (connected == qxserver::ConnectResult::NoServer)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(connected, qxserver::ConnectResult::Connected) << error;
    std::vector<std::string> news;
    qxserver::SetEventHandler(NEWS, [&](std::string_view payload) {
        qxserver::Reader r(payload);
        std::string text;
        news.push_back(r.Text(&text, 64) ? text : "?");
    });
    std::string answer;
    uint32_t code = 0;
    ASSERT_TRUE(qxserver::Call(ASK, Writer(), &answer, &code)) << code;
    EXPECT_EQ(Word(answer), 7u);
    EXPECT_EQ(news, std::vector<std::string>{"before the answer"});
    EXPECT_EQ(qxserver::PollEvents(0), 0);
    for (const auto& peer : qxserver::ServedPeers())
        EXPECT_TRUE(peer->Post(NEWS, Writer().Text("while it waits")));
    EXPECT_EQ(qxserver::PollEvents(5000), 1);
    EXPECT_EQ(news.back(), "while it waits");
    qxserver::Disconnect();
    qxserver::RequestStop();
    server.join();
    qxserver::AddHandler(ASK, nullptr);
}

} // namespace

namespace {

// The server's resident memory in KiB.
long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A server that serves program after program keeps only what it needs for those it serves now:
// what it kept of each one that ended (its serving thread) is let go of, so its memory stays
// flat over ten thousand of them.
#if defined(__SANITIZE_ADDRESS__)
#define QX_MEMORY_MEASURED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_MEMORY_MEASURED 0
#endif
#endif
#ifndef QX_MEMORY_MEASURED
#define QX_MEMORY_MEASURED 1
#endif

TEST_F(ProtocolTest, TheServersMemoryIsFlatOverManyProgramsServed) {
    if (!QX_MEMORY_MEASURED)
        GTEST_SKIP() << "the address sanitizer holds freed memory back, so the resident size "
                        "says nothing of what the server keeps";
    qxsched::ModePin live(qxsched::Mode::Live);
    ASSERT_TRUE(live.Pinned());
    std::thread server([this] {
        std::string error;
        EXPECT_TRUE(qxserver::Serve(Dir(), {}, &error)) << error;
    });
    std::string error;
    // One program's life: it is introduced, asks one thing, and goes.
    auto serveOne = [&] {
        qxserver::ConnectResult connected = qxserver::ConnectResult::NoServer;
        for (int i = 0; i < 2500 && connected == qxserver::ConnectResult::NoServer; ++i) {
            connected = qxserver::Connect(Dir(), &error);
            if (connected == qxserver::ConnectResult::NoServer)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::string answer;
        uint32_t code = 0;
        const bool ok = connected == qxserver::ConnectResult::Connected &&
                        qxserver::Call(qxserver::KIND_PING, Writer(), &answer, &code);
        qxserver::Disconnect();
        return ok;
    };
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(serveOne()) << "program " << i << ": " << error;
    const long settled = ResidentKiB();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(serveOne()) << "program " << i << ": " << error;
    // Kept per program, it would be several MiB more by now; let go of, a few KiB.
    EXPECT_LT(ResidentKiB() - settled, 2048) << "KiB at 2000 programs: " << settled;
    qxserver::RequestStop();
    server.join();
}

} // namespace
