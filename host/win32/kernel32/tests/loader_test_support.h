// Fixture of the loader, path and C runtime tests: a fresh machine folder per test with its
// Windows folders, the test modules copied in where a test wants them, and a record of the
// DllMain calls the modules report.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// What the test modules' DllMain reported, as "count:attach", "fail:detach", ...
std::vector<std::string>& DllMainCalls();

// The calendar clock the wrapped time functions read.
void SetWallTimeNs(int64_t ns);

class MachineFolder : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a built test module into the machine at a Windows folder (created if missing),
    // under `asName` when given.
    void Install(const std::string& module, const std::string& windowsFolder,
                 const std::string& asName = "");
    // Writes a file at a path inside the machine folder ("Windows/x.dll").
    void WriteFile(const std::string& relative, const std::string& bytes);
    std::string ReadFile(const std::string& relative);
    std::string Host(const std::string& relative) const { return dir_ + "/" + relative; }

    std::string dir_;
};

} // namespace qxtest
