// What the tests of the modal tool sheets and dialogs (link test, site monitor, certification
// test) share: the adapter plugged in with the package's library bound, a control's text, and a
// picture of a window for people to look at.
#pragma once
#include "cm_fixture.h"

#include "desktop/desktop.h"
#include "desktop/picture.h"

#include <filesystem>
#include <string>

namespace cmtest {

class SheetTest : public CmTest {
protected:
    // The adapter plugged into the fixture's air and the package's library bound to it.
    void PlugAndBindLibrary() {
        ASSERT_TRUE(PlugAdapter());
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    }
    static std::string Text(HWND dialog, int id) {
        char text[512] = "";
        ::GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    // From now on the `nth` setting of a timer with period `ms` fails, and the box it brings
    // is answered; the rule is lifted when the test ends.
    static void FailTimer(UINT ms, int nth) {
        static int calls = 0;
        calls = 0;
        qxhost::DesktopSetTimerRule(
            [ms, nth](HWND, UINT_PTR, UINT period) { return period == ms && ++calls == nth; });
        qxhost::DesktopAnswerMessageBox(IDOK);
    }
    void TearDown() override {
        qxhost::DesktopSetTimerRule({});
        CmTest::TearDown();
    }
    static void SavePicture(HWND window, const char* name) {
        std::filesystem::create_directories(CM_PICTURES_DIR);
        std::string error;
        EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(window),
                                     std::string(CM_PICTURES_DIR) + "/" + name, &error))
            << error;
    }
};

} // namespace cmtest
