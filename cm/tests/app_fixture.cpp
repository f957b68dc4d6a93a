#include "app_fixture.h"
#include "package_modules.h"

#include "desktop/desktop.h"
#include "core/oem_settings.h"
#include "tray/tray_dlg.h"

#include "qx_settings.h"

#include <shellapi.h>

#include <filesystem>
#include <unistd.h>

namespace cmtest {

void AppTest::SetUp() {
    CmTest::SetUp();
    if (HasFatalFailure())
        return;
    // The program looks for its resource module under its own name; the fixture's copy under
    // the package's name stays for the texts the tests compare with.
    InstallResources(qxtest::SystemFolderOf(Dir()) + "/" + QX_CMRES_FILE);
}

void AppTest::InstallAgain() {
    CmTest::InstallAgain();
    InstallResources(qxtest::SystemFolderOf(Dir()) + "/" + QX_CMRES_FILE);
}

std::string AppTest::ProgramName() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
    name = name.substr(name.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void AppTest::InstallResources(const std::string& builtPath) {
    std::error_code ec;
    std::filesystem::copy_file(builtPath,
                               qxtest::SystemFolderOf(Dir()) + "/" + ProgramName() + "nls.dll",
                               std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << ec.message();
}

void AppTest::At(unsigned ms, std::function<void()> action) {
    steps_.emplace_back(ms, std::move(action));
}

int AppTest::Run(const std::string& commandLine, unsigned ms) {
    for (auto& step : steps_)
        qxhost::DesktopAt(uint64_t(step.first) * 1'000'000, std::move(step.second));
    steps_.clear();
    const std::string name = SingleInstanceName();
    qxhost::DesktopAt(uint64_t(ms) * 1'000'000, [name] {
        ::PostMessageA(HWND_BROADCAST, ::RegisterWindowMessageA(name.c_str()), SINGLE_INSTANCE_TAG,
                       3);
    });
    // A new process: nothing known of the adapter or the library yet.
    CardStatus() = CardStatusRecord{};
    int code = 0;
    {
        CClientManagerApp app;
        std::string line = commandLine;
        code = QxWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL);
    }
    // The program freed its own copy of the module; the test's copy serves the texts again.
    QxSetResourceHandle(resources_);
    return code;
}

std::string AppTest::Tip() {
    for (const qxhost::TrayIcon& icon : qxhost::TrayIcons())
        if (icon.id == 0)
            return icon.tip;
    return std::string();
}

std::string TipOf(const char* utf8Status) {
    return (Oem().brand + " - " + W(utf8Status)).substr(0, TRAY_TIP_CHARS);
}

} // namespace cmtest
