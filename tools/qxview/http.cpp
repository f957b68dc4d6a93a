/*
 * Parses an HTTP request out of a byte buffer, decodes form values and builds response text; no
 * socket is touched here. ParseHttpRequest keeps nothing between calls: it is given all bytes
 * received so far and starts again at the first, so after Incomplete it must be called with the
 * same bytes and more behind them. Its checks run in a fixed order, header block size, request
 * line, headers, then body length, and the first to fail ends the parse through Fail. The caller's
 * request is written only once the whole body has arrived.
 */
#include "http.h"

#include "qx_hex.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace qxview {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool TokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Sets both out parameters and returns Bad, so a failed check is a single return statement.
// Neither pointer may be null.
HttpParse Fail(int status, const char* why, int* outStatus, std::string* error) {
    *outStatus = status;
    *error = why;
    return HttpParse::Bad;
}

} // namespace

std::string HttpRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

HttpParse ParseHttpRequest(std::string_view in, HttpRequest* request, size_t* used, int* status,
                           std::string* error) {
    const size_t end = in.find("\r\n\r\n");
    // The bounds are tested even before the blank line arrives; otherwise a sender that never ends
    // its headers would stay Incomplete while the buffer grew.
    if (end == std::string_view::npos) {
        if (in.size() > HTTP_MAX_HEADER_BYTES)
            return Fail(431, "the request's headers are too long", status, error);
        const size_t firstLine = in.find("\r\n");
        // Until the first line break comes, everything received counts as the request line: 2049
        // bytes without one are a 414.
        if ((firstLine == std::string_view::npos ? in.size() : firstLine) > HTTP_MAX_REQUEST_LINE)
            return Fail(414, "the request line is too long", status, error);
        return HttpParse::Incomplete;
    }
    // The 4 is the blank line's own "\r\n\r\n", counted within the bound: an end of 8188 passes
    // and 8189 fails.
    if (end + 4 > HTTP_MAX_HEADER_BYTES)
        return Fail(431, "the request's headers are too long", status, error);
    std::string_view head = in.substr(0, end);
    const size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    if (line.size() > HTTP_MAX_REQUEST_LINE)
        return Fail(414, "the request line is too long", status, error);
    // METHOD SP TARGET SP HTTP/1.x
    const size_t sp1 = line.find(' ');
    // The second search needs the first space, as npos + 1 would wrap round to 0.
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed, so "GET /a b HTTP/1.1" is a 400.
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        line.find(' ', sp2 + 1) != std::string_view::npos)
        return Fail(400, "the request line is not METHOD TARGET VERSION", status, error);
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), TokenChar))
        return Fail(400, "the method is not a token", status, error);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Fail(505, "only HTTP/1.0 and HTTP/1.1 are spoken here", status, error);
    if (target.empty() || target.front() != '/')
        return Fail(400, "the target is not a path", status, error);
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return Fail(400, "the target has a control or non-ASCII character", status, error);
    HttpRequest r;
    r.method = std::string(method);
    // "/a?b=1" splits into path "/a" and query "b=1". Without a '?', q is npos and substr takes
    // the whole target.
    const size_t q = target.find('?');
    r.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos)
        r.query = std::string(target.substr(q + 1));
    // The version sets the default; a Connection header may change it further down.
    r.keepAlive = version == "HTTP/1.1";
    size_t count = 0;
    // A request without headers starts at the end of head, which skips the loop.
    size_t at = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string_view::npos)
            next = head.size();
        std::string_view h = head.substr(at, next - at);
        at = next + 2;
        if (++count > HTTP_MAX_HEADERS)
            return Fail(431, "too many headers", status, error);
        const size_t colon = h.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return Fail(400, "a header line has no name", status, error);
        std::string_view name = h.substr(0, colon);
        // A space is no token character, so this also refuses "Name : value" and folded
        // continuation lines that contain a colon.
        if (!std::all_of(name.begin(), name.end(), TokenChar))
            return Fail(400, "a header name is not a token", status, error);
        std::string_view value = Trim(h.substr(colon + 1));
        // Tabs inside a value and bytes from 0x80 up are let through.
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return Fail(400, "a header value has a control character", status, error);
        std::string key = Lower(name);
        // Two lengths would leave the end of the body open to doubt. For names other than these
        // three, the last value replaces the earlier one.
        if (r.headers.count(key) && (key == "host" || key == "content-length" || key == "origin"))
            return Fail(400, "a header that may appear once appears twice", status, error);
        r.headers[key] = std::string(value);
    }
    // The body's end is found by Content-Length alone, so an encoded body could not be told from
    // the next request.
    if (r.headers.count("transfer-encoding"))
        return Fail(501, "chunked or encoded bodies are not taken", status, error);
    size_t length = 0;
    if (r.headers.count("content-length")) {
        const std::string& v = r.headers["content-length"];
        // Signs, spaces and lists fail here: "+5" and "5, 5" are both a 400.
        if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c));
            }))
            return Fail(400, "Content-Length is not a number", status, error);
        // However many digits: past the bound is too long, and leading zeros count for nothing.
        std::string_view digits(v);
        // The last digit stays, so "000" becomes "0" rather than nothing.
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        // Six digits at most keep strtoul far from overflow. "0004096" becomes "4096" and passes,
        // while "4097" is stopped by the next bound.
        if (digits.size() > 6)
            return Fail(413, "the body is too long", status, error);
        length = std::strtoul(std::string(digits).c_str(), nullptr, 10);
        if (length > HTTP_MAX_BODY)
            return Fail(413, "the body is too long", status, error);
    }
    // The value is compared whole, so a list such as "keep-alive, x" leaves the version's default
    // standing.
    const std::string connection = Lower(r.Header("connection"));
    if (connection == "close")
        r.keepAlive = false;
    else if (connection == "keep-alive")
        r.keepAlive = true;
    const size_t bodyAt = end + 4;
    // The out parameters are still untouched here.
    if (in.size() < bodyAt + length)
        return HttpParse::Incomplete;
    r.body = std::string(in.substr(bodyAt, length));
    *used = bodyAt + length;
    *request = std::move(r);
    return HttpParse::Done;
}

// The first pair with the name decides: "a=1&a=2" gives "1". Names are compared as sent, without
// decoding, and a bare "a" counts as present with an empty value. `value` is written only on
// success.
bool FormValue(std::string_view form, std::string_view name, std::string* value) {
    size_t at = 0;
    while (at <= form.size()) {
        size_t amp = form.find('&', at);
        if (amp == std::string_view::npos)
            amp = form.size();
        std::string_view pair = form.substr(at, amp - at);
        at = amp + 1;
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) != name)
            continue;
        std::string_view raw =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        std::string out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                out += ' ';
            } else if (raw[i] == '%') {
                // Both digits must lie inside raw: "%20" has its last at index 2 of 3, while "%2"
                // ends too early.
                if (i + 2 >= raw.size())
                    return false;
                const int hi = HexDigitValue(raw[i + 1]), lo = HexDigitValue(raw[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                out += raw[i];
            }
        }
        *value = std::move(out);
        return true;
    }
    return false;
}

const char* HttpReason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// `extraHeaders` goes in unchanged, so each of its lines must bring its own "\r\n" or it runs into
// the Connection line.
std::string HttpResponse(int status, const std::string& contentType, const std::string& body,
                         const std::string& extraHeaders, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + HttpReason(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += "X-Content-Type-Options: nosniff\r\n";
    out += extraHeaders;
    out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    out += body;
    return out;
}

} // namespace qxview
