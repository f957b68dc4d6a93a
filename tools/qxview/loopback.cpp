/*
 * Picks out of the kernel's TCP socket tables the established loopback connections whose remote
 * end is the server's port, and maps each peer's port to its receive queue in bytes.
 * LoopbackPeersUnread feeds the IPv4 and then the IPv6 table to ParseLoopbackPeersUnread, which
 * adds to the same map. Rows that do not parse or match are skipped, so a port absent from the map
 * means unknown, not zero unread.
 */
#include "loopback.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qxview {

namespace {

constexpr std::string_view LOOPBACK_V4 = "0100007F";                         // 127.0.0.1
constexpr std::string_view LOOPBACK_V6 = "0000000000000000FFFF00000100007F"; // ::ffff:127.0.0.1
constexpr std::string_view ESTABLISHED = "01";

bool Hex(std::string_view text, uint64_t* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, 16);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "ADDRESS:PORT", the address one of the loopback's two forms.
bool LoopbackEnd(std::string_view field, uint16_t* port) {
    const size_t colon = field.find(':');
    uint64_t p = 0;
    if (colon == std::string_view::npos || !Hex(field.substr(colon + 1), &p) || p > 0xFFFF)
        return false;
    const std::string_view address = field.substr(0, colon);
    *port = static_cast<uint16_t>(p);
    return address == LOOPBACK_V4 || address == LOOPBACK_V6;
}

} // namespace

void ParseLoopbackPeersUnread(std::string_view table, uint16_t serverPort,
                              std::map<uint16_t, uint64_t>* unread) {
    size_t at = table.find('\n'); // the heading
    // `at` stays on the line feed before the next row; the empty row after a final line feed has
    // too few fields and is skipped.
    while (at != std::string_view::npos && at < table.size()) {
        const size_t end = table.find('\n', at + 1);
        const std::string_view line =
            table.substr(at + 1, (end == std::string_view::npos ? table.size() : end) - at - 1);
        at = end;
        // "sl local remote st tx_queue:rx_queue ...": the first five fields.
        std::vector<std::string_view> fields;
        for (size_t i = 0; i < line.size() && fields.size() < 5;) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            const size_t from = i;
            while (i < line.size() && line[i] != ' ')
                ++i;
            if (i > from)
                fields.push_back(line.substr(from, i - from));
        }
        uint16_t local = 0, remote = 0;
        // Both ends of a connection are sockets here: with the server on 8080 and a peer on 40000,
        // the row 40000 to 8080 is kept and its mirror is not.
        if (fields.size() < 5 || fields[3] != ESTABLISHED || !LoopbackEnd(fields[1], &local) ||
            !LoopbackEnd(fields[2], &remote) || remote != serverPort || local == serverPort)
            continue;
        // "00000000:0000001A" gives 26 bytes unread.
        const size_t colon = fields[4].find(':');
        uint64_t rx = 0;
        if (colon != std::string_view::npos && Hex(fields[4].substr(colon + 1), &rx))
            (*unread)[local] = rx;
    }
}

std::map<uint16_t, uint64_t> LoopbackPeersUnread(uint16_t serverPort) {
    std::map<uint16_t, uint64_t> unread;
    // A table that cannot be opened gives an empty text, which adds nothing.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::stringstream text;
        text << in.rdbuf();
        ParseLoopbackPeersUnread(text.str(), serverPort, &unread);
    }
    return unread;
}

} // namespace qxview
