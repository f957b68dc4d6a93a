// A machine whose current folder starts without "qxlog.txt" and a fresh trace state. The log
// file is reached through the same runtime calls as the library's, so the test sees the file
// the library writes wherever those calls put it.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "machine_test.h"
#include "trace.h"

class TraceTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(Dir().c_str()), 0);
        remove("qxlog.txt");
        TraceResetForTest();
    }
    void TearDown() override {
        TraceResetForTest();
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
        MachineTest::TearDown();
    }
    static void CreateLog(const char* text = "") {
        FILE* f = fopen("qxlog.txt", "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    static bool LogExists() {
        FILE* f = fopen("qxlog.txt", "rb");
        if (f == nullptr) {
            return false;
        }
        fclose(f);
        return true;
    }
    // The log as text, line ends as "\n" whichever way the runtime wrote them.
    static std::string Log() {
        std::string text;
        FILE* f = fopen("qxlog.txt", "rb");
        if (f == nullptr) {
            return text;
        }
        int c;
        while ((c = fgetc(f)) != EOF) {
            if (c != '\r') {
                text.push_back(static_cast<char>(c));
            }
        }
        fclose(f);
        return text;
    }
    // A log that is on, with its opening lines written and forgotten.
    void StartLog() {
        CreateLog();
        ASSERT_EQ(QXLog("%s", ""), 0);
        skip_ = Log().size();
    }
    std::string NewLog() const { return Log().substr(skip_); }

private:
    std::string cwd_;
    size_t skip_ = 0;
};
