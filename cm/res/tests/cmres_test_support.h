// The built resource module, installed into each test's machine and loaded as the Client
// Manager loads it.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include "machine_test.h"
#include "package_modules.h"

namespace cmrestest {

// A dialog procedure that lets the templates' defaults stand.
inline INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

class ResourceModuleTest : public qxtest::MachineTest {
protected:
    HMODULE module = nullptr;

    void SetUp() override {
        qxtest::MachineTest::SetUp();
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), CMRES_FILE));
        module = LoadLibraryA(CMRES_FILE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module)
            FreeLibrary(module);
        qxtest::MachineTest::TearDown();
    }

    std::string String(UINT id) {
        char text[1024];
        int n = LoadStringA(module, id, text, sizeof text);
        return std::string(text, static_cast<size_t>(n));
    }
};

} // namespace cmrestest
