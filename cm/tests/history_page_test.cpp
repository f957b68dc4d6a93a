// The history graphs as they land on the page's retained surface: frames, scales, lines with
// their gaps and range bars, looked at pixel by pixel and written as PNG pictures to look at.
#include "cm_fixture.h"
#include "link/history_page.h"

#include "desktop/picture.h"
#include "qxui/app.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace cmtest;

INT_PTR CALLBACK QuietProc(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

StatSeries Series() {
    StatSeries s;
    std::memset(&s, 0, sizeof s);
    RestartSeries(s);
    InitSeries(s);
    return s;
}

class HistoryGraphs : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        page_ = ::CreateDialogParamA(QxGetResourceHandle(), MAKEINTRESOURCEA(162), nullptr,
                                     QuietProc, 0);
        ASSERT_NE(page_, nullptr);
        ::ShowWindow(page_, SW_SHOW);
        pens_.Make();
        signal_ = Series();
        noise_ = Series();
        snr_ = Series();
    }
    void TearDown() override {
        pens_.Free();
        if (page_ != nullptr)
            ::DestroyWindow(page_);
        CmTest::TearDown();
    }
    // `seconds` of history: a signal fading from strong, noise flat, replies or none.
    void Run(int seconds, bool replied, uint8_t signalFrom, int fadePerSecond) {
        for (int s = 0; s < seconds; ++s) {
            for (int tick = 0; tick < 4 && replied; ++tick) {
                const int sig = signalFrom - fadePerSecond * s - 4 * (tick % 2);
                AddSample(signal_, ClampLevel(sig));
                AddSample(noise_, ClampLevel(0x30));
                AddSample(snr_, SnrSample(sig, 0x30));
            }
            for (StatSeries* series : {&signal_, &noise_, &snr_})
                StepHistory(*series, replied);
        }
    }
    void Draw(int control, int type, bool frame = true) {
        DrawHistoryGraph(::GetDlgItem(page_, control), {&signal_, &noise_, &snr_}, type, 1, frame,
                         pens_, &geometry_);
    }
    qxhost::Picture Picture() const { return qxhost::DesktopWindowPicture(page_); }
    // The control's client origin in the page's picture.
    POINT Origin(int control) const {
        RECT page, item;
        ::GetWindowRect(page_, &page);
        ::GetWindowRect(::GetDlgItem(page_, control), &item);
        return {item.left - page.left, item.top - page.top};
    }
    int Dark(const qxhost::Picture& p, int control, int x, int yFrom, int yTo) const {
        const POINT o = Origin(control);
        int n = 0;
        for (int y = yFrom; y <= yTo; ++y)
            n += p.At(o.x + x, o.y + y) == 0x000000;
        return n;
    }
    void Save(const char* name) const {
        const std::string dir = std::string(CM_PICTURES_DIR);
        std::filesystem::create_directories(dir);
        std::string error;
        EXPECT_TRUE(qxhost::WritePng(Picture(), dir + "/" + name, &error)) << error;
    }

    HWND page_ = nullptr;
    HistoryPens pens_;
    HistoryGeometry geometry_;
    StatSeries signal_, noise_, snr_;
};

TEST_F(HistoryGraphs, ALineWithAGapAndRangeBars) {
    Run(20, true, 0x70, 1);
    Run(8, false, 0, 0);
    Run(12, true, 0x60, 0);
    Draw(1047, HISTORY_SNR);
    const HistoryGeometry snr = geometry_;
    Draw(1048, HISTORY_SIGNAL_RANGE);
    Save("history_snr_and_signal_range.png");
    const qxhost::Picture p = Picture();
    ASSERT_GT(snr.step, 0);
    // Newest samples at the right edge: the SNR line there, none in the gap's columns (the
    // last drawn sample carries its line one step into the gap, then it breaks).
    auto column = [&](int i) { return snr.plot.right - snr.step * i - 1; };
    EXPECT_GT(Dark(p, 1047, column(0), snr.upperY + 1, snr.lowerY - 1), 0);
    for (int i = 13; i <= 19; ++i)
        EXPECT_EQ(Dark(p, 1047, column(i), snr.upperY + 1, snr.lowerY - 1), 0) << i;
    EXPECT_GT(Dark(p, 1047, column(25), snr.upperY + 1, snr.lowerY - 1), 0);
    // The reference lines are red, the frame black.
    const POINT o = Origin(1047);
    int red = 0;
    for (int x = snr.plot.left; x < snr.plot.right; ++x)
        red += p.At(o.x + x, o.y + snr.upperY) == 0xFF0000;
    EXPECT_GT(red, (snr.plot.right - snr.plot.left) / 3);
    EXPECT_EQ(p.At(o.x + snr.plot.left - 1, o.y + snr.plot.top + 20), 0x000000u);
    // A range bar is green, one step wide, with its average stroked across in black.
    const POINT r = Origin(1048);
    const int x0 = geometry_.plot.right - 1;
    const int avgY = (102 - (signal_.history[0][HIST_AVERAGE][0] - 47)) * geometry_.height / 110;
    EXPECT_EQ(p.At(r.x + x0, r.y + avgY), 0x000000u);
    EXPECT_EQ(p.At(r.x + x0 - geometry_.step, r.y + avgY), 0x000000u) << "the next bar";
    int green = 0;
    for (int y = geometry_.upperY; y < geometry_.lowerY; ++y)
        green += p.At(r.x + x0 - geometry_.step / 2, r.y + y) == 0x00FF00;
    EXPECT_GT(green, 0);
}

TEST_F(HistoryGraphs, SignalAndNoiseShareTheGraphAndARowWithoutDataDrawsNothing) {
    Run(30, true, 0x68, 1);
    Draw(1047, HISTORY_SIGNAL_NOISE);
    const HistoryGeometry g = geometry_;
    signal_ = Series();
    noise_ = Series();
    snr_ = Series();
    Draw(1048, HISTORY_SNR);
    Save("history_signal_noise_and_empty.png");
    const qxhost::Picture p = Picture();
    // Two black curves in the left graph's newest column, none at all in the empty one.
    const int x = g.plot.right - 1;
    EXPECT_GE(Dark(p, 1047, x, g.upperY + 1, g.lowerY - 1), 2);
    const HistoryGeometry& e = geometry_;
    for (int i = 0; i < HISTORY_SHOWN; ++i)
        EXPECT_EQ(Dark(p, 1048, e.plot.right - e.step * i - 1, e.upperY + 1, e.lowerY - 1), 0);
}

TEST_F(HistoryGraphs, APlotNarrowerThanSixtyPixelsPutsEverySampleOnTheRightEdge) {
    HWND control = ::GetDlgItem(page_, 1048);
    RECT r;
    ::GetWindowRect(control, &r);
    POINT at = {r.left, r.top};
    ::ScreenToClient(page_, &at);
    ::MoveWindow(control, at.x, at.y, 50, r.bottom - r.top, TRUE);
    Run(10, true, 0x70, 2);
    Draw(1048, HISTORY_SNR);
    EXPECT_EQ(geometry_.step, 0);
    const qxhost::Picture p = Picture();
    EXPECT_GT(Dark(p, 1048, geometry_.plot.right - 1, geometry_.upperY + 1, geometry_.lowerY - 1),
              0);
    EXPECT_EQ(Dark(p, 1048, geometry_.plot.right - 10, geometry_.upperY + 1, geometry_.lowerY - 1),
              0);
}

} // namespace
