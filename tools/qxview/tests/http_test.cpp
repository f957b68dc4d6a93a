// The live view's HTTP reading: whole requests, requests still arriving, and every way a request
// can be malformed or too big, each answered with its status and nothing read past a bound.
#include "http.h"

#include <gtest/gtest.h>

namespace qxview {
namespace {

// Checks the request parser and the form reader on strings held in memory, with no socket. A table
// of cases pairs the bytes received so far with the verdict expected, and one loop feeds each to
// the parser with fresh outputs. The other tests follow the consumed count from one request into
// the next, and the decoding of form values.
struct Case {
    const char* name;
    std::string bytes;
    HttpParse result;
    int status; // for Bad
};

TEST(HttpParse, RequestsWholeArrivingAndMalformed) {
    // The path alone uses up the limit, so the method, slash and version put the line over it. Its
    // case cuts off the CRLF: the parser has to answer 414 without waiting for the line to end.
    const std::string longLine =
        "GET /" + std::string(HTTP_MAX_REQUEST_LINE, 'a') + " HTTP/1.1\r\n";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    // The bound is inclusive, which makes HTTP_MAX_HEADERS + 1 headers, one more than allowed.
    for (size_t i = 0; i <= HTTP_MAX_HEADERS; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    manyHeaders += "\r\n";
    // A status of 0 marks the cases whose status isn't compared. The 23-digit length doesn't fit
    // in 64 bits and must still give 413, while twelve digits that amount to 3 are accepted, so
    // the value decides and not the digit count.
    const Case cases[] = {
        {"plain get", "GET /state HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", HttpParse::Done, 0},
        {"post with body", "POST /input HTTP/1.1\r\nContent-Length: 4\r\n\r\nab=c", HttpParse::Done,
         0},
        {"headers not ended", "GET / HTTP/1.1\r\nHost: x", HttpParse::Incomplete, 0},
        {"body not all there", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
         HttpParse::Incomplete, 0},
        {"no version", "GET /\r\n\r\n", HttpParse::Bad, 400},
        {"extra word", "GET / HTTP/1.1 x\r\n\r\n", HttpParse::Bad, 400},
        {"other protocol", "GET / SPDY/3\r\n\r\n", HttpParse::Bad, 505},
        {"target not a path", "GET http://x/ HTTP/1.1\r\n\r\n", HttpParse::Bad, 400},
        {"control in target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), HttpParse::Bad, 400},
        {"method not a token", "G(T / HTTP/1.1\r\n\r\n", HttpParse::Bad, 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HttpParse::Bad, 400},
        {"header name with space", "GET / HTTP/1.1\r\nHo st: x\r\n\r\n", HttpParse::Bad, 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HttpParse::Bad, 400},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParse::Bad,
         400},
        {"body too long", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", HttpParse::Bad, 413},
        {"body too long in many digits",
         "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", HttpParse::Bad, 413},
        {"leading zeros", "POST / HTTP/1.1\r\nContent-Length: 000000000003\r\n\r\nabc",
         HttpParse::Done, 0},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", HttpParse::Bad, 501},
        {"request line too long, unfinished", longLine.substr(0, longLine.size() - 2),
         HttpParse::Bad, 414},
        {"too many headers", manyHeaders, HttpParse::Bad, 431},
        {"headers too long, unfinished",
         "GET / HTTP/1.1\r\nX: " + std::string(HTTP_MAX_HEADER_BYTES, 'v'), HttpParse::Bad, 431},
    };
    for (const Case& c : cases) {
        HttpRequest r;
        size_t used = 0;
        int status = 0;
        std::string error;
        // EXPECT lets the remaining cases run after a failure, and the name tells which one
        // failed.
        EXPECT_EQ(ParseHttpRequest(c.bytes, &r, &used, &status, &error), c.result) << c.name;
        if (c.result == HttpParse::Bad) {
            EXPECT_EQ(status, c.status) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
        }
    }
}

TEST(HttpParse, TwoRequestsInOneReadAreTakenOneAtATime) {
    const std::string two = "GET /a?x=1 HTTP/1.1\r\nHOST: h\r\nConnection: close\r\n\r\n"
                            "POST /b HTTP/1.0\r\nContent-Length: 3\r\n\r\nxyz";
    HttpRequest r;
    size_t used = 0;
    int status = 0;
    std::string error;
    // ASSERT, because the rest relies on used being the length of the first request.
    ASSERT_EQ(ParseHttpRequest(two, &r, &used, &status, &error), HttpParse::Done);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.query, "x=1");
    // Sent as HOST and found as host: header names match in any case.
    EXPECT_EQ(r.Header("host"), "h");
    EXPECT_FALSE(r.keepAlive);
    // Parsing resumes right after the first request, into the same r, so its path must be
    // replaced.
    ASSERT_EQ(ParseHttpRequest(std::string_view(two).substr(used), &r, &used, &status, &error),
              HttpParse::Done);
    EXPECT_EQ(r.path, "/b");
    EXPECT_EQ(r.body, "xyz");
    EXPECT_FALSE(r.keepAlive); // HTTP/1.0
}

TEST(HttpForm, ValuesDecodedAndBrokenOnesRefused) {
    std::string v;
    EXPECT_TRUE(FormValue("kind=click&window=1f&x=3", "window", &v));
    EXPECT_EQ(v, "1f");
    EXPECT_TRUE(FormValue("ssid=Mi+red%21", "ssid", &v));
    EXPECT_EQ(v, "Mi red!");
    // A name present with an empty value is found; an absent name, as below, is not.
    EXPECT_TRUE(FormValue("a=", "a", &v));
    EXPECT_EQ(v, "");
    EXPECT_FALSE(FormValue("kind=click", "window", &v));
    // An escape needs two hex digits: %4 ends early and %zz has none.
    EXPECT_FALSE(FormValue("a=%4", "a", &v));
    EXPECT_FALSE(FormValue("a=%zz", "a", &v));
    // The whole name must match, so ab doesn't answer for a.
    EXPECT_FALSE(FormValue("ab=1", "a", &v));
}

} // namespace
} // namespace qxview
