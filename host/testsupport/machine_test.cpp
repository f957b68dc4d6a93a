/*
 * Gives each test a machine in a folder of its own and puts it through close and open cycles on
 * request. SetUp makes the folder and stores it in dir_, from which the other methods work out
 * their paths. A change to a machine file from outside goes in the order close, write, open, and
 * TearDown closes the machine before its folder is removed.
 */
#include "machine_test.h"

#include "machine/machine.h"
#include "win32/kernel32/loader.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qxtest {

void MachineTest::SetUp() {
    const char* tmp = std::getenv("TMPDIR");
    // The test's name in the folder's name helps when one is kept; parameterised names carry
    // slashes, so only letters and digits are taken.
    std::string name;
    // At most 40 characters are taken, so a test named "Opens/2" adds "Opens_2" to the folder's
    // name.
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        for (const char* p = info->name(); *p && name.size() < 40; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxmachine-" + name + "-XXXXXX";
    // mkdtemp rewrites the six X's in place, so dir_ may take templ only after it succeeds. On
    // failure the assertion leaves SetUp with dir_ still empty, which TearDown checks.
    ASSERT_NE(mkdtemp(templ.data()), nullptr) << "cannot make " << templ;
    dir_ = templ;
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(dir_, &error)) << error;
}

void MachineTest::TearDown() {
    // A system library a test made missing is whole again for the next test.
    qxhost::LoaderHideSystemExport("", "");
    qxhost::MachineClose();
    const char* keep = std::getenv("QX_KEEP_MACHINE");
    // Only the first character counts: "1" and "10" both keep the folder.
    if (keep && *keep == '1') {
        std::fprintf(stderr, "machine kept in %s\n", dir_.c_str());
        return;
    }
    // With an error code, remove_all does not throw on a file system error, so a leftover folder
    // does not fail the test.
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

void MachineTest::ReopenMachine() {
    qxhost::MachineClose();
    std::string error;
    // A failed assertion returns from this helper only; the calling test runs on unless it checks
    // for a fatal failure.
    ASSERT_TRUE(qxhost::MachineOpen(dir_, &error)) << error;
}

void MachineTest::ReplaceFileAndReopen(const std::string& name, const std::string& text) {
    qxhost::MachineClose();
    {
        // The inner block closes the stream, and so flushes it, before the machine is opened on
        // the file.
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string error;
    ASSERT_TRUE(qxhost::MachineOpen(dir_, &error)) << error;
}

void MachineTest::SetMachineIni(const std::string& text) {
    ReplaceFileAndReopen("machine.ini", text);
}

std::string MachineTest::ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream ss;
    // A missing file and an empty one both give "".
    ss << in.rdbuf();
    return ss.str();
}

} // namespace qxtest
