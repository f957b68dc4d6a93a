// The live view's HTTP server: 127.0.0.1 only, one page of our own, the desktop's pictures,
// server-sent events when the desktop, the air or the log change, and the person's input.
//
//   GET  /                 the page (and /view.js, /view.css)
//   GET  /events           server-sent events: "desktop", "air" and "log", each one JSON line
//   GET  /state            the desktop now, as the "desktop" event carries it
//   GET  /window/ID.png    a window's picture; /tray/ID.png a tray icon's; /window/ID.txt the
//                          window as the desktop's text rendering gives it
//   POST /input            a person's input (form fields, see machine_view.h)
//   GET  /air              the air's stations and the card's link, as the "air" event has them
//   POST /air              a change to the air: op=signal|off|on|add
//
// Requests whose Host is not this server's own address, or whose Origin is another site's,
// are refused (403), so that no other page the person has open can read or drive the
// machine.
#pragma once
#include "machine_view.h"

#include <chrono>
#include <memory>
#include <string>

namespace qxview {

class ViewServer {
public:
    // A connection has `requestTimeout` for a whole request, from its opening or its last
    // answer's end to its answer's end, and is closed when that is up: one that trickles bytes,
    // one that reads its answer a byte at a time, one that sends nothing, a keep-alive one
    // idle after its answer. When all places are taken a new connection takes that of the one
    // idle longest, else of the request read or answered longest. An event stream stays while
    // it reads: one that takes nothing of what waits for it for `requestTimeout` is let go, and
    // when a page asks for a stream while all are taken, one whose reader has left unread what
    // it was sent more than `readGrace` before is let go for it.
    explicit ViewServer(MachineView& view,
                        std::chrono::milliseconds requestTimeout = std::chrono::seconds(10),
                        std::chrono::milliseconds readGrace = std::chrono::milliseconds(250));
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: a free port) and serves from its own threads. False,
    // with the reason, when the port cannot be had.
    bool Start(int port, std::string* error);
    int Port() const;
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qxview
