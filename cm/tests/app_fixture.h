// The Client Manager run whole in a test's machine: the application object started as the
// program's entry starts it, the tray window's loop on the machine clock, and the desktop's
// scripted person acting on it at set times.
#pragma once
#include "cm_fixture.h"

#include "client_manager_app.h"

#include "win32/shell32/shell_records.h"

#include <functional>
#include <string>
#include <vector>

namespace cmtest {

class AppTest : public CmTest {
protected:
    void SetUp() override;
    void InstallAgain() override;

    // This test program's name, as the application object knows it ("cm_app_tests").
    static std::string ProgramName();
    // Installs a resource module under the name the program looks for first.
    void InstallResources(const std::string& builtPath);
    // Runs the program with the command line until it ends or `ms` of machine time have passed
    // (then it is told to quit, as a second start with "/q" would). Answers its exit code.
    int Run(const std::string& commandLine, unsigned ms);
    // Something to do, or look at, at `ms` after the start of the next Run.
    void At(unsigned ms, std::function<void()> action);
    // The tray tip of slot 0 now ("" when there is no icon).
    static std::string Tip();

    std::vector<std::pair<unsigned, std::function<void()>>> steps_;
};

// The tray tip of a status text, as the tray shows it.
std::string TipOf(const char* utf8Status);

} // namespace cmtest
