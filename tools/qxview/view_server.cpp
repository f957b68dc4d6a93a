#include "view_server.h"

#include "utf8_text.h"

#include "http.h"
#include "loopback.h"
#include "page.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qxview {

namespace {

constexpr size_t MAX_CLIENTS = 32;
constexpr size_t MAX_STREAMS = 8;
// Connections taken at a time, and how many may wait to be.
constexpr int ACCEPT_BATCH = 64;
constexpr int LISTEN_BACKLOG = SOMAXCONN;
// A new connection keeps its place this long whatever comes after it, so that a request sent
// just after its connection is read before others can push it out.
constexpr auto FIRST_HOLD = std::chrono::milliseconds(100);
// What the system may hold for a stream on its way out.
constexpr int STREAM_SEND_BUFFER = 256 * 1024;
// What a slow reader may have waiting before it is let go.
constexpr size_t MAX_PENDING = 8 * 1024 * 1024;
// Input: at most this many events a second, in bursts of at most the bucket.
constexpr double INPUT_RATE = 20.0;
constexpr double INPUT_BURST = 40.0;
// How often the air and the log are looked at while a page is open.
constexpr unsigned LOOK_MS = 250;
// A burst of changes (a dialog being made) is drawn once, this long after its first.
constexpr auto SETTLE = std::chrono::milliseconds(4);

using Clock = std::chrono::steady_clock;

// Windows-1252 to UTF-8 (the programs' texts), and UTF-8 passed through as it is (the log).
std::string Utf8(const std::string& s, bool maybeUtf8 = false) {
    if (maybeUtf8) {
        bool valid = true;
        for (size_t i = 0; i < s.size() && valid;) {
            const auto c = static_cast<unsigned char>(s[i]);
            size_t n = c < 0x80         ? 1
                       : (c >> 5) == 6  ? 2
                       : (c >> 4) == 14 ? 3
                       : (c >> 3) == 30 ? 4
                                        : 0;
            if (n == 0 || i + n > s.size())
                valid = false;
            for (size_t k = 1; valid && k < n; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
            i += n == 0 ? 1 : n;
        }
        if (valid)
            return s;
    }
    return Utf8FromMachineText(s);
}

std::string Json(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                char u[8];
                std::snprintf(u, sizeof u, "\\u%04x", c);
                out += u;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

const char* ButtonName(int id) {
    static const char* names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    return id >= 1 && id <= 7 ? names[id] : "?";
}

std::string MenuJson(const std::vector<ViewMenuItem>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        const ViewMenuItem& m = items[i];
        if (i)
            out += ",";
        out += "{\"text\":" + Json(Utf8(m.text)) + ",\"id\":" + std::to_string(m.id) +
               ",\"sep\":" + (m.separator ? "true" : "false") +
               ",\"grayed\":" + (m.grayed ? "true" : "false") +
               ",\"checked\":" + (m.checked ? "true" : "false") +
               ",\"items\":" + MenuJson(m.items) + "}";
    }
    return out + "]";
}

std::string DesktopJson(const ViewDesktop& d) {
    std::string out = "{\"screen\":{\"w\":" + std::to_string(d.width) +
                      ",\"h\":" + std::to_string(d.height) + "},\"windows\":[";
    for (size_t i = 0; i < d.windows.size(); ++i) {
        const ViewWindow& w = d.windows[i];
        if (i)
            out += ",";
        out += "{\"id\":\"" + Hex(w.id) + "\",\"title\":" + Json(Utf8(w.title)) +
               ",\"x\":" + std::to_string(w.rect.left) + ",\"y\":" + std::to_string(w.rect.top) +
               ",\"w\":" + std::to_string(w.rect.Width()) +
               ",\"h\":" + std::to_string(w.rect.Height()) + ",\"v\":" + std::to_string(w.version) +
               ",\"enabled\":" + (w.enabled ? "true" : "false");
        if (w.patch.from)
            out += ",\"p\":{\"from\":" + std::to_string(w.patch.from) +
                   ",\"x\":" + std::to_string(w.patch.rect.left) +
                   ",\"y\":" + std::to_string(w.patch.rect.top) +
                   ",\"w\":" + std::to_string(w.patch.rect.Width()) +
                   ",\"h\":" + std::to_string(w.patch.rect.Height()) + "}";
        if (w.hasBox) {
            out += ",\"box\":{\"text\":" + Json(Utf8(w.box.text)) +
                   ",\"icon\":" + Json(w.box.icon) + ",\"buttons\":[";
            for (size_t b = 0; b < w.box.buttons.size(); ++b)
                out += std::string(b ? "," : "") + "[" + std::to_string(w.box.buttons[b]) + "," +
                       Json(ButtonName(w.box.buttons[b])) + "]";
            out += "]}";
        }
        out += "}";
    }
    out += "],\"tray\":[";
    for (size_t i = 0; i < d.tray.size(); ++i) {
        const ViewTrayIcon& t = d.tray[i];
        out += std::string(i ? "," : "") + "{\"id\":" + std::to_string(t.id) +
               ",\"tip\":" + Json(Utf8(t.tip)) + ",\"icon\":" + Json(Utf8(t.icon)) +
               ",\"v\":" + std::to_string(t.version) + "}";
    }
    out += "],\"files\":[";
    for (size_t i = 0; i < d.fileDialogs.size(); ++i) {
        const ViewFileDialog& f = d.fileDialogs[i];
        out += std::string(i ? "," : "") + "{\"serial\":" + std::to_string(f.serial) +
               ",\"save\":" + (f.save ? "true" : "false") + ",\"title\":" + Json(Utf8(f.title)) +
               ",\"file\":" + Json(Utf8(f.initialFile)) + ",\"filter\":" + Json(Utf8(f.filter)) +
               "}";
    }
    out += "],\"menus\":[";
    for (size_t i = 0; i < d.menus.size(); ++i) {
        const ViewMenu& m = d.menus[i];
        out += std::string(i ? "," : "") + "{\"serial\":" + std::to_string(m.serial) +
               ",\"x\":" + std::to_string(m.x) + ",\"y\":" + std::to_string(m.y) +
               ",\"items\":" + MenuJson(m.items) + "}";
    }
    return out + "]}";
}

std::string AirJson(const std::vector<ViewStation>& stations, const ViewLink& link) {
    std::string out = "{\"stations\":[";
    for (size_t i = 0; i < stations.size(); ++i) {
        const ViewStation& s = stations[i];
        out += std::string(i ? "," : "") + "{\"i\":" + std::to_string(s.index) +
               ",\"kind\":" + Json(s.kind) + ",\"ssid\":" + Json(Utf8(s.ssid)) +
               ",\"mac\":" + Json(s.mac) + ",\"channel\":" + std::to_string(s.channel) +
               ",\"signal\":" + std::to_string(s.signal) + ",\"noise\":" + std::to_string(s.noise) +
               ",\"on\":" + (s.on ? "true" : "false") + "}";
    }
    return out + "],\"link\":{\"state\":" + Json(link.state) +
           ",\"station\":" + std::to_string(link.station) + "}}";
}

std::string LogJson(const std::vector<std::string>& lines) {
    std::string out = "{\"lines\":[";
    for (size_t i = 0; i < lines.size(); ++i)
        out += std::string(i ? "," : "") + Json(Utf8(lines[i], true));
    return out + "]}";
}

std::string Event(const char* name, const std::string& json) {
    return std::string("event: ") + name + "\ndata: " + json + "\n\n";
}

bool Number(const std::string& form, const char* name, long long lo, long long hi, long long* out) {
    std::string v;
    if (!FormValue(form, name, &v) || v.empty() || v.size() > 12)
        return false;
    // Digits with at most a minus before them: strtoll would also take blanks and a '+'.
    const size_t digitsAt = v[0] == '-' ? 1 : 0;
    if (digitsAt == v.size() || v.find_first_not_of("0123456789", digitsAt) != std::string::npos)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (errno || *end != '\0' || n < lo || n > hi)
        return false;
    *out = n;
    return true;
}

bool HexNumber(const std::string& form, const char* name, uint64_t* out) {
    std::string v;
    if (!FormValue(form, name, &v) || v.empty() || v.size() > 16 ||
        v.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *out = std::strtoull(v.c_str(), nullptr, 16);
    return true;
}

std::string ErrorJson(const std::string& what) {
    return "{\"error\":" + Json(Utf8(what, true)) + "}";
}

struct Client {
    int fd = -1;
    uint16_t peerPort = 0; // the other end's own port (all ends are on 127.0.0.1)
    std::string in;
    std::string out;
    bool stream = false; // an event stream: written to until it goes
    // What this stream last sent of the desktop and the air: it is brought to the watcher's
    // latest look whenever that differs, whoever else looked meanwhile.
    std::string sentDesktop, sentAir;
    bool closing = false;  // close once `out` is written
    bool answered = false; // an answer was queued: its last byte starts the next deadline
    bool gone = false;     // closed at the end of this turn
    bool cut = false;      // let go: reset, and what the system still holds for it dropped
    // A connection's deadline runs from here: its opening, or the end of its last answer. A
    // request must be read and its answer written before it; an idle connection goes at it.
    Clock::time_point since = Clock::now();
    Clock::time_point opened = Clock::now();
    // A stream: since when what waits in `out` has been waiting with nothing taken.
    Clock::time_point stalledSince = Clock::now();
    // A stream: what it was sent in the last two spells of the read grace, the latest first,
    // which a reader may not have read yet.
    Clock::time_point spellAt = Clock::now();
    size_t sentThisSpell = 0, sentLastSpell = 0;

    bool Idle() const { return !stream && in.empty() && out.empty(); }
    void Sent(size_t bytes, Clock::time_point now, Clock::duration grace) {
        Recent(now, grace);
        sentThisSpell += bytes;
    }
    size_t Recent(Clock::time_point now, Clock::duration grace) {
        if (now - spellAt >= grace) {
            sentLastSpell = now - spellAt >= 2 * grace ? 0 : sentThisSpell;
            sentThisSpell = 0;
            spellAt = now;
        }
        return sentThisSpell + sentLastSpell;
    }
};

} // namespace

struct ViewServer::Impl {
    Impl(MachineView& v, Clock::duration timeout, Clock::duration grace)
        : view(v), requestTimeout(timeout), readGrace(grace) {}

    MachineView& view;
    const Clock::duration requestTimeout, readGrace;
    int listenFd = -1;
    int wakeRead = -1, wakeWrite = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread io, watcher;

    // What the watcher saw last, and what it has for the streams. `desktop` keeps the pictures,
    // drawn again by /state too; the JSON is the watcher's own, which /state leaves alone.
    std::mutex lock;
    ViewDesktop desktop;
    std::string desktopJson, airJson;
    // The latest lines, for a page that opens now: the machine's own and what programs told
    // the debugger, kept apart so that a chatty program does not push the machine's out.
    std::deque<std::string> logTail, debugTail;

    void KeepInTail(const std::string& line) {
        // "2006-03-15 09:00:00.000 debug: ...": the source follows the date and the time.
        const size_t time = line.find(' ');
        const size_t source = time == std::string::npos ? time : line.find(' ', time + 1);
        const bool debug =
            source != std::string::npos && line.compare(source + 1, 7, "debug: ") == 0;
        std::deque<std::string>& tail = debug ? debugTail : logTail;
        tail.push_back(line);
        if (tail.size() > 200)
            tail.pop_front();
    }
    std::string broadcast; // log events for every stream, taken by the io thread
    bool haveDesktop = false;
    std::atomic<size_t> streams{0};

    double tokens = INPUT_BURST;
    Clock::time_point tokensAt = Clock::now();

    void Wake() {
        const char b = 1;
        (void)!write(wakeWrite, &b, 1);
    }

    void PublishLog(const std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> g(lock);
        broadcast += Event("log", LogJson(lines));
        Wake();
    }

    void Look(bool desktopToo, qxhost::LogMark* logAt) {
        if (desktopToo) {
            ViewDesktop d = view.Desktop();
            std::string json = DesktopJson(d);
            bool changed = false;
            {
                std::lock_guard<std::mutex> g(lock);
                desktop = std::move(d);
                haveDesktop = true;
                changed = json != desktopJson;
                desktopJson = json;
            }
            if (changed)
                Wake();
        }
        std::string air = AirJson(view.Stations(), view.Link());
        bool airChanged = false;
        {
            std::lock_guard<std::mutex> g(lock);
            airChanged = air != airJson;
            airJson = air;
        }
        if (airChanged)
            Wake();
        std::vector<std::string> lines = view.LogSince(logAt);
        if (!lines.empty()) {
            {
                std::lock_guard<std::mutex> g(lock);
                for (const std::string& l : lines)
                    KeepInTail(l);
            }
            PublishLog(lines);
        }
    }

    void Watch() {
        uint64_t seen = 0;
        qxhost::LogMark logAt;
        // The log from its start to now goes to the tail only; later lines go out as they come.
        for (std::vector<std::string> lines; !(lines = view.LogSince(&logAt)).empty();)
            for (const std::string& l : lines) {
                std::lock_guard<std::mutex> g(lock);
                KeepInTail(l);
            }
        Look(true, &logAt);
        while (!stopping) {
            // Nobody looking: the desktop is drawn again once the next page opens.
            const bool looking = streams > 0;
            uint64_t now = seen;
            if (looking)
                now = view.WaitForChange(seen, LOOK_MS);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(LOOK_MS));
            if (stopping)
                break;
            if (!looking)
                now = view.WaitForChange(seen, 0);
            const bool changed = now != seen && looking;
            if (changed) {
                std::this_thread::sleep_for(SETTLE);
                seen = view.WaitForChange(now, 0);
            }
            Look(changed, &logAt);
        }
    }

    bool TakeToken() {
        const Clock::time_point now = Clock::now();
        tokens =
            std::min(INPUT_BURST,
                     tokens + std::chrono::duration<double>(now - tokensAt).count() * INPUT_RATE);
        tokensAt = now;
        if (tokens < 1.0)
            return false;
        tokens -= 1.0;
        return true;
    }

    // The page's own address, as the Host and Origin must name it.
    bool OwnHost(const std::string& host) const {
        const std::string p = ":" + std::to_string(port);
        return host == "127.0.0.1" + p || host == "localhost" + p;
    }
    bool OwnOrigin(const std::string& origin) const {
        return OwnHost(origin.rfind("http://", 0) == 0 ? origin.substr(7) : std::string("-"));
    }

    std::string Input(const HttpRequest& r, int* status) {
        if (!TakeToken()) {
            *status = 429;
            return ErrorJson("too many input events: at most 20 a second");
        }
        const std::string& f = r.body;
        std::string kind;
        InputEvent e;
        long long n = 0;
        if (!FormValue(f, "kind", &kind)) {
            *status = 400;
            return ErrorJson("an input event needs its kind");
        }
        auto bad = [&](const std::string& what) {
            *status = 400;
            return ErrorJson(what);
        };
        static const std::map<std::string, InputKind> kinds = {
            {"click", InputKind::Click},        {"right", InputKind::RightClick},
            {"double", InputKind::DoubleClick}, {"key", InputKind::Key},
            {"char", InputKind::Char},          {"choose", InputKind::Choose},
            {"tray", InputKind::TrayClick},     {"menu", InputKind::MenuChoice},
            {"box", InputKind::BoxAnswer},      {"file", InputKind::FileAnswer}};
        auto k = kinds.find(kind);
        if (k == kinds.end())
            return bad("no such input event: " + kind.substr(0, 32));
        e.kind = k->second;
        switch (e.kind) {
        case InputKind::TrayClick:
            if (!Number(f, "tray", 0, 0xFFFFFFFFll, &n))
                return bad("a tray click needs the icon's id");
            e.tray = static_cast<uint32_t>(n);
            if (!Number(f, "button", 0, 2, &n))
                return bad("a tray click's button is 0 (left), 1 (right) or 2 (double)");
            e.button = static_cast<int>(n);
            break;
        case InputKind::FileAnswer:
            if (!Number(f, "serial", 1, 1ll << 50, &n))
                return bad("a file dialog's answer needs the dialog's serial");
            e.serial = static_cast<uint64_t>(n);
            // A Windows path of plain characters (the dialog's buffer takes MAX_PATH); none
            // cancels the dialog.
            if (FormValue(f, "path", &e.path) &&
                (e.path.size() > 259 || !std::all_of(e.path.begin(), e.path.end(), [](char ch) {
                     return ch >= 0x20 && ch < 0x7F;
                 })))
                return bad("a path is at most 259 plain characters");
            break;
        case InputKind::MenuChoice:
            if (!Number(f, "serial", 1, 1ll << 50, &n))
                return bad("a menu choice needs the menu's serial");
            e.serial = static_cast<uint64_t>(n);
            if (!Number(f, "command", 0, 0xFFFF, &n))
                return bad("a menu choice needs a command (0 dismisses the menu)");
            e.command = static_cast<uint32_t>(n);
            break;
        default:
            if (!HexNumber(f, "window", &e.window))
                return bad("an input event needs its window");
            break;
        }
        switch (e.kind) {
        case InputKind::Click:
        case InputKind::RightClick:
        case InputKind::DoubleClick: {
            long long x = 0, y = 0;
            if (!Number(f, "x", -100000, 100000, &x) || !Number(f, "y", -100000, 100000, &y))
                return bad("a click needs x and y, whole numbers");
            e.x = static_cast<int>(x);
            e.y = static_cast<int>(y);
            break;
        }
        case InputKind::Key:
            if (!FormValue(f, "key", &e.key) || e.key.empty() || e.key.size() > 32)
                return bad("a key event needs its key");
            break;
        case InputKind::Char:
            if (!Number(f, "code", 0x20, 0xFF, &n) || n == 0x7F)
                return bad("a character is a code from 32 to 255 (Windows-1252)");
            e.ch = static_cast<unsigned char>(n);
            break;
        case InputKind::Choose:
            if (!HexNumber(f, "control", &e.control) || !Number(f, "index", 0, 100000, &n))
                return bad("a choice needs the control and the item's index");
            e.index = static_cast<int>(n);
            break;
        case InputKind::BoxAnswer:
            if (!Number(f, "command", 1, 7, &n))
                return bad("a message box's button is 1 to 7 (IDOK to IDNO)");
            e.command = static_cast<uint32_t>(n);
            break;
        default:
            break;
        }
        InputResult result = view.Input(e);
        *status = result.status;
        if (result.status != 200)
            return ErrorJson(result.error);
        if (result.chooseControl) {
            std::string out = "{\"ok\":true,\"choose\":{\"control\":\"" +
                              Hex(result.chooseControl) + "\",\"items\":[";
            for (size_t i = 0; i < result.chooseItems.size(); ++i)
                out += std::string(i ? "," : "") + Json(Utf8(result.chooseItems[i]));
            return out + "]}}";
        }
        return "{\"ok\":true}";
    }

    std::string Air(const HttpRequest& r, int* status) {
        if (!TakeToken()) {
            *status = 429;
            return ErrorJson("too many changes: at most 20 a second");
        }
        const std::string& f = r.body;
        std::string op;
        AirChange c;
        long long n = 0;
        *status = 400;
        if (!FormValue(f, "op", &op))
            return ErrorJson("a change to the air needs its op: signal, off, on or add");
        if (op == "signal" || op == "off" || op == "on") {
            if (!Number(f, "station", 0, 1000, &n))
                return ErrorJson("which station? station=N");
            c.station = static_cast<size_t>(n);
            c.kind = op == "off"  ? AirChange::Kind::Off
                     : op == "on" ? AirChange::Kind::On
                                  : AirChange::Kind::Signal;
            if (op == "signal") {
                if (!Number(f, "signal", 0, 255, &n))
                    return ErrorJson("a signal is a level from 0 to 255");
                c.signal = static_cast<int>(n);
            }
        } else if (op == "add") {
            c.kind = AirChange::Kind::Add;
            if (!FormValue(f, "ssid", &c.ssid) || c.ssid.empty() || c.ssid.size() > 32 ||
                !std::all_of(c.ssid.begin(), c.ssid.end(),
                             [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
                return ErrorJson("a network name is 1 to 32 printable characters");
            if (!Number(f, "channel", 1, 14, &n))
                return ErrorJson("a channel is 1 to 14");
            c.channel = static_cast<int>(n);
            if (!Number(f, "signal", 0, 255, &n))
                return ErrorJson("a signal is a level from 0 to 255");
            c.signal = static_cast<int>(n);
            if (!Number(f, "noise", 0, 255, &n))
                return ErrorJson("a noise is a level from 0 to 255");
            c.noise = static_cast<int>(n);
        } else {
            return ErrorJson("no such change to the air: " + op.substr(0, 32));
        }
        std::string error;
        if (!view.ChangeAir(c, &error)) {
            *status = 404;
            return ErrorJson(error);
        }
        *status = 200;
        // The panel shows the change at once, whatever the watcher's pace.
        std::string air = AirJson(view.Stations(), view.Link());
        {
            std::lock_guard<std::mutex> g(lock);
            airJson = std::move(air);
        }
        Wake();
        return "{\"ok\":true}";
    }

    // One request, answered into the client's output.
    void Handle(Client& c, const HttpRequest& r) {
        const std::string host = r.Header("host");
        const std::string origin = r.Header("origin");
        // HEAD is answered as GET is, with the headers alone.
        const bool head = r.method == "HEAD";
        auto reply = [&](int status, const std::string& type, const std::string& body,
                         const std::string& extra = std::string()) {
            // A refused client gets its answer and nothing more on that connection.
            const bool keep = r.keepAlive && status != 403;
            std::string answer = HttpResponse(status, type, body, extra, keep);
            if (head)
                answer.resize(answer.size() - body.size());
            c.out += answer;
            c.answered = true;
            if (!keep)
                c.closing = true;
        };
        if (!OwnHost(host)) {
            reply(403, "text/plain; charset=utf-8",
                  "refused: this server answers only for its own address\n");
            return;
        }
        if ((!origin.empty() && !OwnOrigin(origin)) || r.Header("sec-fetch-site") == "cross-site") {
            reply(403, "text/plain; charset=utf-8", "refused: a request from another site\n");
            return;
        }
        const bool get = r.method == "GET" || head;
        if (!get && r.method != "POST")
            return reply(405, "text/plain", "GET, HEAD and POST only\n",
                         "Allow: GET, HEAD, POST\r\n");
        if (!get && r.path != "/input" && r.path != "/air")
            return reply(405, "text/plain", "GET only\n", "Allow: GET, HEAD\r\n");
        if (r.path == "/" || r.path == "/index.html") {
            if (!get)
                return reply(405, "text/plain", "GET only\n", "Allow: GET, HEAD\r\n");
            return reply(200, "text/html; charset=utf-8", PageHtml(),
                         "Content-Security-Policy: default-src 'self'; img-src 'self'\r\n");
        }
        if (r.path == "/view.js")
            return reply(200, "text/javascript; charset=utf-8", PageScript());
        if (r.path == "/view.css")
            return reply(200, "text/css; charset=utf-8", PageStyle());
        if (r.path == "/state") {
            // Drawn now: the watcher keeps the desktop only while a page is open.
            ViewDesktop d = view.Desktop();
            std::string json = DesktopJson(d);
            {
                std::lock_guard<std::mutex> g(lock);
                desktop = std::move(d);
            }
            return reply(200, "application/json", json);
        }
        if (r.path == "/events") {
            if (!get)
                return reply(405, "text/plain", "GET only\n", "Allow: GET, HEAD\r\n");
            if (head) // the stream's headers, and no stream
                return reply(200, "text/event-stream", "");
            if (LiveStreams() >= MAX_STREAMS && !MakeRoomForStream())
                return reply(503, "text/plain", "too many pages open\n");
            c.stream = true;
            ++streams;
            // What the system holds for a stream is bounded too, so that one that does not
            // read is seen to stall before it has taken megabytes.
            const int buffer = STREAM_SEND_BUFFER;
            setsockopt(c.fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            if (c.out.empty())
                c.stalledSince = Clock::now();
            c.out +=
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                "Connection: keep-alive\r\n\r\n";
            std::lock_guard<std::mutex> g(lock);
            // Before the watcher's first look there is nothing to send yet: it comes with it.
            c.sentDesktop = desktopJson;
            c.sentAir = airJson;
            if (!desktopJson.empty())
                c.out += Event("desktop", desktopJson);
            if (!airJson.empty())
                c.out += Event("air", airJson);
            std::vector<std::string> tail(logTail.begin(), logTail.end());
            tail.insert(tail.end(), debugTail.begin(), debugTail.end());
            c.out += Event("log", LogJson(tail));
            return;
        }
        if (r.path.rfind("/window/", 0) == 0 && r.path.size() > 12 &&
            r.path.substr(r.path.size() - 4) == ".txt") {
            uint64_t id = 0;
            std::string text;
            if (!HexNumber("w=" + r.path.substr(8, r.path.size() - 12), "w", &id) ||
                !view.WindowText(id, &text))
                return reply(404, "text/plain", "no such window\n");
            return reply(200, "text/plain; charset=utf-8", Utf8(text));
        }
        const bool window = r.path.rfind("/window/", 0) == 0;
        const bool tray = r.path.rfind("/tray/", 0) == 0;
        if ((window || tray) && r.path.size() > 4 && r.path.substr(r.path.size() - 4) == ".png") {
            const std::string id =
                r.path.substr(window ? 8 : 6, r.path.size() - (window ? 12 : 10));
            // A window's picture whole, or with ?from=F&v=N the part that changed from version
            // F to N while N is the window's latest; the version is in the answer's headers.
            std::string from, version;
            const bool part = window && FormValue(r.query, "from", &from);
            if (part && !FormValue(r.query, "v", &version))
                return reply(400, "text/plain", "a part names the version it goes to (v=)\n");
            Bytes png;
            PngRef whole;
            uint64_t at = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                if (window) {
                    for (const ViewWindow& w : desktop.windows)
                        if (Hex(w.id) == id) {
                            at = w.version;
                            if (!part)
                                whole = w.png;
                            else if (w.patch.from && std::to_string(w.patch.from) == from &&
                                     std::to_string(w.version) == version)
                                png = w.patch.png;
                        }
                } else {
                    for (const ViewTrayIcon& t : desktop.tray)
                        if (std::to_string(t.id) == id)
                            png = t.png;
                }
            }
            if (whole)
                png = whole->Get(); // encoded here when no look needed it whole
            if (!png || png->empty())
                return reply(404, "text/plain",
                             part ? "no such change: load the picture whole\n"
                                  : "no such picture\n");
            return reply(200, "image/png", std::string(png->begin(), png->end()),
                         window ? "X-Picture-Version: " + std::to_string(at) + "\r\n"
                                : std::string());
        }
        if (r.path == "/air" && get)
            return reply(200, "application/json", AirJson(view.Stations(), view.Link()));
        if (r.path == "/input" || r.path == "/air") {
            if (r.method != "POST")
                return reply(405, "text/plain", "POST only\n", "Allow: POST\r\n");
            int status = 200;
            const std::string body = r.path == "/input" ? Input(r, &status) : Air(r, &status);
            return reply(status, "application/json", body);
        }
        reply(404, "text/plain", "no such page\n");
    }

    // ---- The connections, all on the io thread ----

    std::vector<Client> clients;

    size_t LiveStreams() const {
        return static_cast<size_t>(std::count_if(
            clients.begin(), clients.end(), [](const Client& c) { return c.stream && !c.gone; }));
    }

    static void Queue(Client& c, const std::string& bytes) {
        if (c.out.empty())
            c.stalledSince = Clock::now();
        c.out += bytes;
    }

    // The streams are all taken and a page asks for one: a stream whose reader left unread what
    // it was sent before the grace goes, the one with most unread first. A page that reads is
    // never let go for another.
    bool MakeRoomForStream() {
        const Clock::time_point now = Clock::now();
        const std::map<uint16_t, uint64_t> unread =
            LoopbackPeersUnread(static_cast<uint16_t>(port));
        Client* slowest = nullptr;
        uint64_t most = 0;
        for (Client& c : clients) {
            auto it = c.stream && !c.gone ? unread.find(c.peerPort) : unread.end();
            if (it == unread.end())
                continue;
            const uint64_t recent = c.Recent(now, readGrace);
            if (it->second > recent && it->second - recent > most) {
                most = it->second - recent;
                slowest = &c;
            }
        }
        if (slowest)
            slowest->gone = slowest->cut = true;
        return slowest != nullptr;
    }

    // All places taken and another connection comes: the one idle longest makes room (a
    // browser's spare keep-alive connection, one that never sent a byte), else the request that
    // has been read or answered longest, so that neither idle nor slow connections can keep a
    // page out. Streams keep their places.
    bool MakeRoomForConnection() {
        const Clock::time_point now = Clock::now();
        Client* out = nullptr;
        for (Client& c : clients) {
            if (c.gone || c.stream || now - c.opened < FIRST_HOLD)
                continue;
            if (!out || (c.Idle() && !out->Idle()) ||
                (c.Idle() == out->Idle() && c.since < out->since))
                out = &c;
        }
        if (out)
            out->gone = out->cut = true;
        return out != nullptr;
    }

    // The events the watcher has for the streams.
    void Broadcast() {
        char drain[64];
        while (read(wakeRead, drain, sizeof drain) > 0) {
        }
        std::string events, desktopNow, airNow;
        {
            std::lock_guard<std::mutex> g(lock);
            events.swap(broadcast);
            desktopNow = desktopJson;
            airNow = airJson;
        }
        for (Client& c : clients) {
            if (!c.stream || c.gone)
                continue;
            if (c.sentDesktop != desktopNow) {
                Queue(c, Event("desktop", desktopNow));
                c.sentDesktop = desktopNow;
            }
            if (c.sentAir != airNow) {
                Queue(c, Event("air", airNow));
                c.sentAir = airNow;
            }
            if (!events.empty())
                Queue(c, events);
        }
    }

    // What the connection sent is read and answered, and what waits for it written.
    void Pump(Client& c, short revents) {
        bool gone = (revents & (POLLERR | POLLNVAL)) != 0;
        if (!gone && (revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            const ssize_t got = read(c.fd, buf, sizeof buf);
            if (got <= 0) {
                gone = got == 0 || (errno != EAGAIN && errno != EINTR);
            } else if (!c.stream && !c.closing) {
                c.in.append(buf, static_cast<size_t>(got));
                for (;;) {
                    HttpRequest r;
                    size_t used = 0;
                    int status = 400;
                    std::string error;
                    const HttpParse p = ParseHttpRequest(c.in, &r, &used, &status, &error);
                    if (p == HttpParse::Incomplete)
                        break;
                    if (p == HttpParse::Bad) {
                        c.out += HttpResponse(status, "text/plain; charset=utf-8",
                                              "bad request: " + error + "\n", "", false);
                        c.closing = true;
                        c.in.clear();
                        break;
                    }
                    c.in.erase(0, used);
                    Handle(c, r);
                    if (c.stream || c.closing)
                        break;
                }
            }
        }
        if (!gone && !c.out.empty()) {
            const ssize_t put = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (put > 0) {
                c.out.erase(0, static_cast<size_t>(put));
                const Clock::time_point now = Clock::now();
                if (c.stream) {
                    c.Sent(static_cast<size_t>(put), now, readGrace);
                    c.stalledSince = now;
                }
            } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                gone = true;
            }
        }
        if (c.answered && c.out.empty()) {
            c.answered = false;
            c.since = Clock::now();
        }
        c.gone = c.gone || gone;
    }

    // When the next connection's time is up, in milliseconds from now (at most a second).
    int NextDeadlineMs() const {
        const Clock::time_point now = Clock::now();
        Clock::duration next = std::chrono::seconds(1);
        if (acceptAgain > now)
            next = acceptAgain - now;
        for (const Client& c : clients) {
            if (!c.stream)
                next = std::min(next, c.since + requestTimeout - now);
            else if (!c.out.empty())
                next = std::min(next, c.stalledSince + requestTimeout - now);
        }
        return static_cast<int>(std::max<int64_t>(
                   0, std::chrono::duration_cast<std::chrono::milliseconds>(next).count())) +
               1;
    }

    // Connections whose time is up, that had their answer or that went, closed.
    void Sweep() {
        const Clock::time_point now = Clock::now();
        for (Client& c : clients) {
            if (c.out.size() > MAX_PENDING || (!c.stream && now - c.since > requestTimeout) ||
                (c.stream && !c.out.empty() && now - c.stalledSince > requestTimeout))
                c.gone = c.cut = true;
            if (c.closing && c.out.empty())
                c.gone = true;
            if (!c.gone)
                continue;
            // Let go with something still on its way: reset, so that the system does not keep
            // trying to hand it to a reader that does not read. Else closed as usual.
            int unsent = 0;
            if (c.cut && (!c.out.empty() || c.stream ||
                          (ioctl(c.fd, SIOCOUTQ, &unsent) == 0 && unsent > 0))) {
                const linger reset{1, 0};
                setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            close(c.fd);
            if (c.stream)
                --streams;
        }
        clients.erase(
            std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.gone; }),
            clients.end());
    }

    // When all places are taken by connections still in their first hold, the next ones wait
    // in the listening queue, in the order they came, until one can make room.
    Clock::time_point acceptAgain;

    // Every connection waiting to be taken, each read at once: a request that came with its
    // connection is answered before any later one can take its place.
    void AcceptAll() {
        for (int n = 0; n < ACCEPT_BATCH; ++n) {
            pollfd waiting{listenFd, POLLIN, 0};
            if (n > 0 && poll(&waiting, 1, 0) <= 0)
                return; // none waits: nobody made room for nothing
            const size_t held = static_cast<size_t>(std::count_if(
                clients.begin(), clients.end(), [](const Client& c) { return !c.gone; }));
            if (held >= MAX_CLIENTS && !MakeRoomForConnection()) {
                acceptAgain = Clock::now() + FIRST_HOLD / 4;
                return;
            }
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Client c;
            c.fd = fd;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
                c.peerPort = ntohs(peer.sin_port);
            clients.push_back(std::move(c));
            Pump(clients.back(), POLLIN);
        }
    }

    void Serve() {
        while (!stopping) {
            const bool accepting = Clock::now() >= acceptAgain;
            std::vector<pollfd> fds;
            fds.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
            fds.push_back({wakeRead, POLLIN, 0});
            for (const Client& c : clients)
                fds.push_back(
                    {c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
            if (poll(fds.data(), fds.size(), NextDeadlineMs()) < 0 && errno != EINTR)
                break;
            if (fds[1].revents & POLLIN)
                Broadcast();
            for (size_t i = 0; i + 2 < fds.size(); ++i)
                if (!clients[i].gone)
                    Pump(clients[i], fds[i + 2].revents);
            if (fds[0].revents & POLLIN)
                AcceptAll();
            Sweep();
        }
        for (Client& c : clients)
            close(c.fd);
        clients.clear();
    }
};

ViewServer::ViewServer(MachineView& view, std::chrono::milliseconds requestTimeout,
                       std::chrono::milliseconds readGrace)
    : impl_(std::make_unique<Impl>(view, requestTimeout, readGrace)) {}

ViewServer::~ViewServer() {
    Stop();
}

bool ViewServer::Start(int port, std::string* error) {
    Impl& m = *impl_;
    if (port < 0 || port > 65535) {
        *error = "a port is 0 to 65535";
        return false;
    }
    m.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m.listenFd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    setsockopt(m.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // 127.0.0.1 only
    if (bind(m.listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(m.listenFd, LISTEN_BACKLOG) != 0) {
        *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(m.listenFd);
        m.listenFd = -1;
        return false;
    }
    socklen_t len = sizeof a;
    getsockname(m.listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    m.port = ntohs(a.sin_port);
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        close(m.listenFd);
        m.listenFd = -1;
        return false;
    }
    m.wakeRead = pipeFds[0];
    m.wakeWrite = pipeFds[1];
    m.watcher = std::thread([&m] { m.Watch(); });
    m.io = std::thread([&m] { m.Serve(); });
    return true;
}

int ViewServer::Port() const {
    return impl_->port;
}

void ViewServer::Stop() {
    Impl& m = *impl_;
    if (m.listenFd < 0)
        return;
    m.stopping = true;
    m.Wake();
    if (m.io.joinable())
        m.io.join();
    if (m.watcher.joinable())
        m.watcher.join();
    close(m.listenFd);
    close(m.wakeRead);
    close(m.wakeWrite);
    m.listenFd = -1;
}

} // namespace qxview
