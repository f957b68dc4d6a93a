// What the other end of a connection to the view has received and not yet read.
//
// The view listens on 127.0.0.1 only, so every peer is a socket of this host, and the host's
// table of its sockets says how much each holds unread. That is the one sure sign of a peer that
// does not read when little is sent to it: what a reader and a non-reader are sent fits in their
// buffers alike, and the server's own side of the connection looks the same for both.
#pragma once
#include <cstdint>
#include <map>
#include <string_view>

namespace qxview {

// For each peer connected to 127.0.0.1:`serverPort`, by its own port: the bytes it has received
// and not read. A peer is missing where the table cannot be read or does not list it.
std::map<uint16_t, uint64_t> LoopbackPeersUnread(uint16_t serverPort);

// The same from one table's text, as /proc/net/tcp or /proc/net/tcp6 gives it (an IPv6 socket
// reaches 127.0.0.1 as ::ffff:127.0.0.1).
void ParseLoopbackPeersUnread(std::string_view table, uint16_t serverPort,
                              std::map<uint16_t, uint64_t>* unread);

} // namespace qxview
