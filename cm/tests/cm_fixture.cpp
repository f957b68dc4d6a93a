/*
 * Puts each test on a machine set up afresh and takes it down again. SetUp installs the package
 * and resource module, loads the OEM data from that module, and returns the program's global
 * records to their starting values. PlugAdapter and UnplugAdapter work on that machine and keep
 * plugged_ current, which TearDown reads. The free functions check golden files, convert expected
 * texts and check the quit after a timer failure.
 */
#include "cm_fixture.h"

#include "emulated_adapter.h"
#include "core/bs_names.h"
#include "core/oem_settings.h"
#include "diag/diag_engine.h"
#include "tray/tray_dlg.h"
#include "package_modules.h"

#include "desktop/desktop.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "qxui/app.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>

namespace cmtest {

namespace {

std::string PackageDir() {
    const char* build = std::getenv("QX_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/package";
}

// The base-station name table as the program starts with it: nothing learned, no file read.
void FreshBsNames() {
    CBsNameTable& table = BsNames();
    // Rebuilt where it lies, so references from BsNames() stay valid; nothing may use the table
    // between these two lines.
    table.~CBsNameTable();
    new (&table) CBsNameTable();
}

} // namespace

void CmTest::SetUp() {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(PackageDir(), &error)) << error;
    // The module must be in the system folder before LoadLibraryA looks for it by its bare name. A
    // failed ASSERT leaves SetUp early but TearDown still runs, hence its null check on
    // resources_.
    ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_CMRES_FILE));
    resources_ = LoadLibraryA(QX_CMRES_FILE);
    ASSERT_NE(resources_, nullptr);
    QxSetResourceHandle(resources_);
    LoadOemSettings();
    LoadOemTables(resources_);
    qxdemo::UseEmulatedAdapters(air_);
    UnloadApiLibrary();
    CardStatus() = CardStatusRecord{};
    DiagState() = DiagEngineState{};
    ResetCardStatus();
    FreshBsNames();
}

void CmTest::TearDown() {
    // Sessions are closed while the API library is still loaded.
    ApiDisconnectAll();
    UnloadApiLibrary();
    CardStatus() = CardStatusRecord{};
    DiagState() = DiagEngineState{};
    TraySelection() = TraySelectionRecord{};
    if (plugged_)
        qxhost::PnpUnplugAll();
    QxSetResourceHandle(nullptr);
    if (resources_ != nullptr)
        FreeLibrary(resources_);
    qxhost::DesktopReset();
    MachineTest::TearDown();
}

// Only files are put back: resources_ stays the module that SetUp loaded.
void CmTest::InstallAgain() {
    std::string error;
    ASSERT_TRUE(qxhost::PnpInstall(PackageDir(), &error)) << error;
    ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_CMRES_FILE));
}

bool CmTest::PlugAdapter() {
    std::string error;
    plugged_ = qxhost::PnpPlug(1, &error);
    EXPECT_TRUE(plugged_) << error;
    if (plugged_)
        Wait(300); // the card associates after the port's enable
    return plugged_;
}

void CmTest::UnplugAdapter() {
    if (plugged_)
        qxhost::PnpUnplug(1);
    plugged_ = false;
}

bool CmTest::InstallAs(const char* builtFile, const std::string& as) {
    std::error_code ec;
    std::filesystem::copy_file(qxtest::BuiltModulePath(builtFile),
                               qxtest::SystemFolderOf(Dir()) + "/" + as,
                               std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    return !ec;
}

std::vector<std::string> CmTest::Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : qxhost::DesktopMessageBoxes())
        out.push_back(b.caption + "|" + b.text);
    return out;
}

void ExpectGolden(const std::string& text, const std::string& goldenPath) {
    const char* update = std::getenv("QX_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the golden file, and then nothing is compared.
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream(goldenPath, std::ios::binary) << text;
        return;
    }
    std::ifstream in(goldenPath, std::ios::binary);
    ASSERT_TRUE(in) << goldenPath;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << goldenPath;
}

std::string W(const char* utf8) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p != 0; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else if ((*p & 0xE0) == 0xC0 && p[1] != 0) {
            // Joins a two-byte sequence: "ó" is C3 B3, so (3 << 6) | 0x33 = 0xF3. Each byte of a
            // longer sequence becomes its own '?'.
            out += static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F));
            ++p;
        } else {
            out += '?';
        }
    }
    return out;
}

void ExpectTimerFailureQuit() {
    MSG quit{};
    // PM_REMOVE takes the quit out of the queue, so no later message loop ends on it.
    const bool quitPosted = ::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    const auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, W("Error de recursos de Windows."));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
    EXPECT_TRUE(quitPosted);
    EXPECT_EQ(quit.wParam, 1u);
}

} // namespace cmtest
