// The built configuration library loaded as a program loads it, in a machine whose adapter runs
// and is associated: port status 4, and a quality, a signal and a noise level.
#pragma once
#include "miniport_fixture.h"

#include "package_modules.h"

namespace minitest {

class AssociatedLibraryTest : public MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0);
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
        cardSettings_.information.push_back({CFG_PORT_STAT, {4}});
        cardSettings_.information.push_back({CFG_COMMS_QUALITY, {70, 120, 40}});
        Start();
        library_ = LoadLibraryA(QX_LIBRARY_FILE);
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override {
        if (library_ != nullptr)
            FreeLibrary(library_);
        MiniportTest::TearDown();
    }
    HMODULE library_ = nullptr;
};

} // namespace minitest
