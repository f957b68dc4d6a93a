// A machine with one adapter on Windows XP whose driver is the scripted endpoint (with its
// record store), the library's state as at load, and the trace log switched on in the
// machine's current folder. Wire() shows what reached the driver since the last Forget().
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "../module/tests/channel_fixture.h"
#include "connect.h"
#include "keytext.h"
#include "ostype.h"
#include "qx_settings.h"
#include "trace.h"

namespace qxtest {

// What a connect puts on the wire: open (connect, variant check, detach), then attach.
inline constexpr const char* CONNECT_WIRE = "connect, get 0827, disconnect, connect";

class LibraryTest : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        RegWriteStringValue(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1", "Driver",
                            "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007");
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(Dir().c_str()), 0);
        FILE* f = fopen("qxlog.txt", "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
        TraceResetForTest();
        OSTypeResetForTest();
        ConnectResetForTest();
        ProfileKeysResetForTest();
        driver->ClearRequests();
    }
    void TearDown() override {
        ConnectResetForTest();
        TraceResetForTest();
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        ChannelTest::TearDown();
    }

    // The requests since the last Forget, one word each: "connect", "disconnect", "get FC03",
    // "put FC03", "action 130", "frame 5".
    std::string Wire() const {
        std::string out;
        char item[32];
        for (const ScriptedRequest& r : driver->Requests()) {
            switch (r.Function()) {
            case 0:
                snprintf(item, sizeof(item), "connect");
                break;
            case 1:
                snprintf(item, sizeof(item), "disconnect");
                break;
            case 2:
                snprintf(item, sizeof(item), "action %u", r.T());
                break;
            case 3:
                snprintf(item, sizeof(item), "frame %u", r.L());
                break;
            case 4:
                snprintf(item, sizeof(item), "get %04X", r.T());
                break;
            case 5:
                snprintf(item, sizeof(item), "put %04X", r.T());
                break;
            default:
                snprintf(item, sizeof(item), "function %u", r.Function());
                break;
            }
            out += (out.empty() ? "" : ", ") + std::string(item);
        }
        return out;
    }
    void Forget() { driver->ClearRequests(); }

    static constexpr const char* CONNECT = CONNECT_WIRE;

    // The condition of the last return line ("NORMAL RETURN" on the normal path).
    static std::string LastCondition() {
        std::string line = ReturnString;
        size_t open = line.find(") returned [");
        size_t close = line.find("] (");
        if (open == std::string::npos || close == std::string::npos)
            return line;
        open += 12;
        return line.substr(open, close - open);
    }
    // The last return line's function name.
    static std::string LastFunction() {
        std::string line = ReturnString;
        size_t open = line.find("function <");
        size_t close = line.find("> (line");
        if (open == std::string::npos || close == std::string::npos)
            return line;
        return line.substr(open + 10, close - open - 10);
    }
    std::string Log() const {
        std::string text = ReadFile("qxlog.txt"), out;
        for (char c : text)
            if (c != '\r')
                out.push_back(c);
        return out;
    }

private:
    std::string cwd_;
};

} // namespace qxtest
