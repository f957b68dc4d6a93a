// Bytes on a connection to the live view: every request taken from them must lie inside them and
// within the bounds, a refusal must say why, and the form fields of a body must decode within
// the body's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (int requests = 0; requests < 64 && !in.empty(); ++requests) {
        qxview::HttpRequest r;
        size_t used = 0;
        int status = 0;
        std::string error;
        const qxview::HttpParse p = qxview::ParseHttpRequest(in, &r, &used, &status, &error);
        if (p == qxview::HttpParse::Bad) {
            if (status < 400 || status > 505 || error.empty())
                __builtin_trap();
            return 0;
        }
        if (p == qxview::HttpParse::Incomplete) {
            if (in.size() > qxview::HTTP_MAX_HEADER_BYTES + qxview::HTTP_MAX_BODY)
                __builtin_trap(); // more than a whole request's worth, still waiting
            return 0;
        }
        if (used == 0 || used > in.size() || r.body.size() > qxview::HTTP_MAX_BODY ||
            r.headers.size() > qxview::HTTP_MAX_HEADERS || r.path.empty() || r.path[0] != '/')
            __builtin_trap();
        for (const char* name : {"kind", "window", "path", "ssid", "x"}) {
            std::string value;
            if (qxview::FormValue(r.body, name, &value) && value.size() > r.body.size())
                __builtin_trap();
        }
        in.remove_prefix(used);
    }
    return 0;
}
