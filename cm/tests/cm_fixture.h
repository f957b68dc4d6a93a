// A machine for the Client Manager's tests: the built package installed as Plug and Play puts it,
// the resource module loaded as the program's resource source, and on request the emulated
// adapter plugged in with its card in an air the test builds.
#pragma once
#include "machine_test.h"

#include "air.h"
#include "core/api_binding.h"
#include "core/card_status.h"

#include <memory>
#include <string>

namespace cmtest {

class CmTest : public qxtest::MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The adapter plugged in, its card in `air` (kept by the fixture); false on failure.
    // Installs the package again, as after a switch of the Windows version: each version has its
    // own system folder.
    virtual void InstallAgain();
    bool PlugAdapter();
    void UnplugAdapter();
    // Machine time goes by.
    static void Wait(unsigned ms) { Sleep(ms); }
    // A file copied from the build's package folder into the system folder under `as`.
    bool InstallAs(const char* builtFile, const std::string& as);
    // The message boxes shown since the test began, as "caption|text".
    std::vector<std::string> Boxes() const;

    std::shared_ptr<qxsim::Air> air_ = std::make_shared<qxsim::Air>();
    HMODULE resources_ = nullptr;
    bool plugged_ = false;
};

// Compares a file's text byte for byte with the golden file at `goldenPath`; with
// QX_UPDATE_GOLDEN=1 in the environment it writes the golden file instead.
void ExpectGolden(const std::string& text, const std::string& goldenPath);

// A text of the resource module as the program reads it: Windows-1252 from this file's UTF-8.
std::string W(const char* utf8);

// After a dialog whose check timer could not be set: the one box it showed was the resources
// error (4302) and it posted the quit with 1.
void ExpectTimerFailureQuit();

// Addresses of the test air's base stations.
inline constexpr qxsim::MacAddress OFFICE = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
inline constexpr qxsim::MacAddress WORKSHOP = {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B};

} // namespace cmtest
