// The local view's looks at the desktop: answered from the last look while nothing a person
// could see has changed, and drawn again after each kind of change.
#include <windows.h>

#include <gtest/gtest.h>

#include "desktop/picture.h"
#include "local_view.h"
#include "machine_test.h"

#include <functional>
#include <string>

namespace {

class LocalLooks : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "QxLookTest";
        RegisterClassA(&wc);
        top_ = CreateWindowExA(0, "QxLookTest", "Uno", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10,
                               200, 120, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(top_, nullptr);
        edit_ = CreateWindowExA(0, "Edit", "texto", WS_CHILD | WS_VISIBLE, 8, 8, 120, 20, top_,
                                reinterpret_cast<HMENU>(1), nullptr, nullptr);
        ASSERT_NE(edit_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(top_);
        MachineTest::TearDown();
    }
    // The version of the window's picture in a look.
    static uint64_t VersionOf(const qxview::ViewDesktop& d, const std::string& title) {
        for (const qxview::ViewWindow& w : d.windows)
            if (w.title == title)
                return w.version;
        return 0;
    }

    HWND top_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(LocalLooks, AnUnchangedDesktopIsTheLastLookAndEachChangeIsSeen) {
    qxview::LocalMachineView view(nullptr, nullptr);
    qxview::ViewDesktop first = view.Desktop();
    ASSERT_EQ(first.windows.size(), 1u);
    qxview::ViewDesktop again = view.Desktop();
    ASSERT_EQ(again.windows.size(), 1u);
    EXPECT_EQ(again.windows[0].version, first.windows[0].version);
    EXPECT_EQ(again.windows[0].png, first.windows[0].png); // the same picture, not drawn again

    HWND second = nullptr;
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void(const qxview::ViewDesktop&, uint64_t before)> check;
    } changes[] = {
        {"a child's text", [&] { SetWindowTextA(edit_, "otro texto"); },
         [](const qxview::ViewDesktop& d, uint64_t before) {
             EXPECT_NE(VersionOf(d, "Uno"), before);
         }},
        {"the title", [&] { SetWindowTextA(top_, "Dos"); },
         [](const qxview::ViewDesktop& d, uint64_t) { EXPECT_NE(VersionOf(d, "Dos"), 0u); }},
        {"a new window",
         [&] {
             second = CreateWindowExA(0, "QxLookTest", "Tres", WS_POPUP | WS_VISIBLE, 40, 40, 80,
                                      60, nullptr, nullptr, nullptr, nullptr);
         },
         [](const qxview::ViewDesktop& d, uint64_t) { EXPECT_EQ(d.windows.size(), 2u); }},
        {"a window gone", [&] { DestroyWindow(second); },
         [](const qxview::ViewDesktop& d, uint64_t) { EXPECT_EQ(d.windows.size(), 1u); }},
        {"a window moved", [&] { SetWindowPos(top_, nullptr, 30, 30, 0, 0, SWP_NOSIZE); },
         [](const qxview::ViewDesktop& d, uint64_t) {
             ASSERT_EQ(d.windows.size(), 1u);
             EXPECT_EQ(d.windows[0].rect.left, 30);
         }},
        {"a window disabled", [&] { EnableWindow(top_, FALSE); },
         [](const qxview::ViewDesktop& d, uint64_t) {
             ASSERT_EQ(d.windows.size(), 1u);
             EXPECT_FALSE(d.windows[0].enabled);
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const qxview::ViewDesktop before = view.Desktop();
        const uint64_t version = before.windows.empty() ? 0 : before.windows[0].version;
        c.make();
        c.check(view.Desktop(), version);
    }
}

// A change to one control is sent as the part of the picture that changed, from the version
// before; the whole picture is still there for a page that has none of it. A window that
// changes its size is sent whole.
TEST_F(LocalLooks, AChangeIsSentAsThePartThatChanged) {
    qxview::LocalMachineView view(nullptr, nullptr);
    const qxview::ViewDesktop first = view.Desktop();
    ASSERT_EQ(first.windows.size(), 1u);
    EXPECT_EQ(first.windows[0].patch.from, 0u); // new: whole
    ASSERT_TRUE(first.windows[0].png->Get());

    SetWindowTextA(edit_, "otro");
    const qxview::ViewDesktop second = view.Desktop();
    ASSERT_EQ(second.windows.size(), 1u);
    const qxview::ViewWindow& w = second.windows[0];
    EXPECT_NE(w.version, first.windows[0].version);
    EXPECT_EQ(w.patch.from, first.windows[0].version);
    // Inside the edit control, as the picture places it.
    RECT top{}, edit{};
    GetWindowRect(top_, &top);
    GetWindowRect(edit_, &edit);
    const qxview::ViewRect& r = w.patch.rect;
    EXPECT_GE(r.left, edit.left - top.left);
    EXPECT_GE(r.top, edit.top - top.top);
    EXPECT_LE(r.right, edit.right - top.left);
    EXPECT_LE(r.bottom, edit.bottom - top.top);
    EXPECT_GT(r.Width() * r.Height(), 0);
    // The part holds the new picture's pixels there, and the whole is the new picture.
    const qxhost::Picture now = qxhost::DesktopWindowPicture(top_);
    const RECT part{r.left, r.top, r.right, r.bottom};
    ASSERT_TRUE(w.patch.png);
    EXPECT_EQ(*w.patch.png, *qxview::EncodePicture(qxhost::PicturePart(now, part)));
    EXPECT_EQ(*w.png->Get(), *qxview::EncodePicture(now));

    // Looked at again unchanged: the same version and part.
    const qxview::ViewDesktop again = view.Desktop();
    EXPECT_EQ(again.windows[0].version, w.version);
    EXPECT_EQ(again.windows[0].patch.from, w.patch.from);

    SetWindowPos(top_, nullptr, 0, 0, 220, 130, SWP_NOMOVE);
    const qxview::ViewDesktop resized = view.Desktop();
    EXPECT_NE(resized.windows[0].version, w.version);
    EXPECT_EQ(resized.windows[0].patch.from, 0u);
    EXPECT_EQ(*resized.windows[0].png->Get(),
              *qxview::EncodePicture(qxhost::DesktopWindowPicture(top_)));
}

} // namespace
