// The little of HTTP/1.1 the live view speaks: one request at a time per connection, read from
// bytes with every size bounded, and the answers it writes. Anything it cannot read is a 400
// (or 413, 431, 501) with a line saying why; nothing a client sends can make it read past a
// bound or keep more than that.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace qxview {

constexpr size_t HTTP_MAX_REQUEST_LINE = 2048;
constexpr size_t HTTP_MAX_HEADER_BYTES = 8192; // request line and headers together
constexpr size_t HTTP_MAX_HEADERS = 48;
constexpr size_t HTTP_MAX_BODY = 4096;

struct HttpRequest {
    std::string method;
    std::string path;                           // before '?', percent-decoding left to the routes
    std::string query;                          // after '?'
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool keepAlive = true;
    std::string Header(const std::string& lowerName) const;
};

enum class HttpParse { Incomplete, Done, Bad };

// Reads one request from the front of `in`. Done: `*request` filled and `*used` bytes taken;
// Bad: `*status` and `*error` say why (the connection is then closed); Incomplete: more bytes
// are needed (and none of the bounds is passed yet).
HttpParse ParseHttpRequest(std::string_view in, HttpRequest* request, size_t* used, int* status,
                           std::string* error);

// The value of `name` in a query or form body (a=1&b=x%20y); false when absent or when its
// percent-encoding is broken.
bool FormValue(std::string_view form, std::string_view name, std::string* value);

// A whole response with its headers. `extraHeaders` are "Name: value\r\n" lines.
std::string HttpResponse(int status, const std::string& contentType, const std::string& body,
                         const std::string& extraHeaders = std::string(), bool keepAlive = true);
const char* HttpReason(int status);

} // namespace qxview
