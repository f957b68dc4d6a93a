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
//   POST /air              a change to the air: op=signal|off|add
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
    // A connection that neither finishes a request nor takes its answer for `requestTimeout`
    // is closed: one that trickles bytes, one that sends nothing, a keep-alive one after its
    // answer. Event streams stay.
    explicit ViewServer(MachineView& view,
                        std::chrono::milliseconds requestTimeout = std::chrono::seconds(10));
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
