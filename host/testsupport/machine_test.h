// A test fixture that gives each test a fresh machine folder, opened before the test and
// closed and removed after it (set QX_KEEP_MACHINE=1 to keep it for a look).
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace qxtest {

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The folder of this test's machine.
    const std::string& Dir() const { return dir_; }
    // A file in it: Path("registry.reg").
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Closes the machine and opens it again from its files, as a new process would.
    void ReopenMachine();
    // Replaces machine.ini with `text` and reopens the machine.
    void SetMachineIni(const std::string& text);
    // Replaces a file of the machine (closed while it is written) and reopens it.
    void ReplaceFileAndReopen(const std::string& name, const std::string& text);

    // Reads a file of the machine whole ("" when missing).
    std::string ReadFile(const std::string& name) const;

private:
    std::string dir_;
};

} // namespace qxtest
