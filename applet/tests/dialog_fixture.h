// The fixture of the tests that drive the applet's dialogs as a person does: the applet module
// as the Control Panel or a program loads it, its windows found on the desktop, pictures of them
// in the build folder, and the message boxes answered.
#pragma once

#include "applet_fixture.h"

#include <filesystem>
#include <string>
#include <vector>

#include "air.h"
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "tests/wizard_windows.h"

namespace applettest {

typedef DWORD(__cdecl* CMConfigureFn)(DWORD command);

constexpr uint64_t MS = 1'000'000;
const char DIALOG_TITLE[] = "Add/Edit Configuration Profile";

class DialogTest : public LoadedAppletTest {
protected:
    // The adapter plugged into an air of two networks: "Oficina" on channel 6, the stronger,
    // and "Casa" on 11.
    std::shared_ptr<qxsim::Air> PlugIntoTwoNetworks() {
        auto air = std::make_shared<qxsim::Air>();
        air->AddBaseStation("Oficina", {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06}, 6, 0x70, 0x20);
        air->AddBaseStation("Casa", {0x02, 0x7A, 0x66, 0x0B, 0x00, 0x0B}, 11, 0x50, 0x20);
        qxdemo::UseEmulatedAdapters(air);
        Plug(1);
        return air;
    }
    CMConfigureFn LoadApplet() {
        LoadAppletModule();
        configure_ = reinterpret_cast<CMConfigureFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CMConfigure")));
        return configure_;
    }
    // The top-level window with that caption (the dialog or the wizard).
    static HWND Window(const char* caption) { return FindWindowA(nullptr, caption); }
    static void Picture(HWND window, const std::string& name) {
        std::string error;
        std::filesystem::create_directories(QX_APPLET_PICTURES_DIR);
        EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(window),
                                     std::string(QX_APPLET_PICTURES_DIR) + "/" + name + ".png",
                                     &error))
            << error;
    }
    static std::vector<std::string> ComboItems(HWND dialog, int id) {
        std::vector<std::string> items;
        HWND combo = GetDlgItem(dialog, id);
        const int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[300] = "";
            SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            items.push_back(text);
        }
        return items;
    }
    // Every message box is recorded and answered OK.
    static void AnswerEveryBox() {
        qxhost::DesktopSetUnansweredBox(
            [](const std::string&, const std::string&, UINT) { return IDOK; });
    }
    CMConfigureFn configure_ = nullptr;
};

} // namespace applettest
