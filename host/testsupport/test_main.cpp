#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // A test that uses the machine without a fixture of its own gets one for this process, so
    // that tests run side by side never share (and wait on) one machine folder.
    std::string own;
    if (std::getenv("QX_MACHINE") == nullptr) {
        const char* tmp = std::getenv("TMPDIR");
        own = std::string(tmp != nullptr ? tmp : "/tmp") + "/qxtest-machine-" +
              std::to_string(getpid());
        setenv("QX_MACHINE", own.c_str(), 1);
    }
    int result = RUN_ALL_TESTS();
    if (!own.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
    }
    return result;
}
