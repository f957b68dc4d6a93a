// The link test's results page.
#include "link/link_results_page.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include <cstdio>

namespace {

constexpr int ID_HELP_COMMAND = 57670;
constexpr int FREEZE = 1058, ADVICE = 1059, RESTORE = 1060;

void Text(HWND page, int id, const char* text) {
    SetWindowTextIfChanged(::GetDlgItem(page, id), text);
}

void Number(HWND page, int id, long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    Text(page, id, text);
}

// The rate text brings its own trailing blank, which separates it from the unit.
std::string RateLabel(const char* rate) {
    return std::string(rate) + ResString(IDS_MBPS);
}

// Controls of one side: SNR, signal and noise texts and bars.
struct SideControls {
    // The initialisers below follow this order, text controls first and then bars. The control
    // numbers do not ascend in step with it, so they cannot be computed from one another.
    int snr, signal, noise, snrBar, signalBar, noiseBar;
};
constexpr SideControls LOCAL = {1012, 1016, 1014, 1046, 1047, 1048};
constexpr SideControls REMOTE = {1017, 1018, 1023, 1049, 1050, 1051};

} // namespace

Clinkres::Clinkres() : CPropertyPage(105) {}

// Bits 0x04 and 0x08 stand for 5 and 5.5, bits 0x10 and 0x20 for 8 and 11. When both of a pair are
// set the higher rate is written last and wins. With neither set, the label keeps its text and the
// percentage is hidden: 0x0F shows "5.5" and hides the upper percentage, 3 hides both.
void Clinkres::LabelRates(int mask, int label55, int label11, int percent55, int percent11) {
    if (mask & 0x04)
        Text(m_hWnd, label55, RateLabel("5 ").c_str());
    if (mask & 0x08)
        Text(m_hWnd, label55, RateLabel("5.5 ").c_str());
    ::ShowWindow(::GetDlgItem(m_hWnd, percent55), (mask & 0x0C) ? SW_SHOW : SW_HIDE);
    if (mask & 0x10)
        Text(m_hWnd, label11, RateLabel("8 ").c_str());
    if (mask & 0x20)
        Text(m_hWnd, label11, RateLabel("11 ").c_str());
    ::ShowWindow(::GetDlgItem(m_hWnd, percent11), (mask & 0x30) ? SW_SHOW : SW_HIDE);
}

BOOL Clinkres::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    CardStatusRecord& card = CardStatus();
    CardProfileBuffer profile{};
    profile.TS = TypedHeader<CardProfileBuffer>();
    // With 3 neither upper pair is set, so both percentages stay hidden if the profile cannot be
    // read.
    int localMask = 3;
    if (ReportApiResult(CM_CALL(QXCardProfileGet, &profile)) == QX_SUCCESS)
        localMask = profile.Value[2];
    int remoteMask = 3;
    const int port = card.connectionState;
    // The card's current rate counts only in these connection states and when it is not zero. In
    // peer to peer UpdateResults corrects the labels later from the rates really counted.
    if ((port == CONN_PEER_TO_PEER || port == CONN_ASSOCIATED || port == CONN_OUT_OF_RANGE) &&
        card.currentRate != 0)
        remoteMask = card.currentRate;
    LabelRates(localMask, 1042, 1222, 1229, 1230);
    LabelRates(remoteMask, 1227, 1228, 1231, 1232);
    return result;
}

BOOL Clinkres::OnSetActive() {
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // A new activation starts without a seen paint. WindowProc sets the flag at the first
    // WM_PAINT, and from then on ShowSide redraws the bars even when the texts have not changed.
    m_repainted = false;
    return CPropertyPage::OnSetActive();
}

// The button serves as a command for the handler, so the base class is not called and the answer
// is FALSE with or without a handler.
BOOL Clinkres::OnApply() {
    if (onApply != nullptr)
        onApply(applyContext);
    return FALSE;
}

LRESULT Clinkres::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CPropertyPage::WindowProc(message, wParam, lParam);
    // Set after the base class has handled the message, so the bars are drawn again after the
    // painting, at the next UpdateResults.
    if (message == WM_PAINT)
        m_repainted = true;
    return result;
}

// Shows one side in one of three ways: dashes and empty bars without a reply or signal, no change
// at all while the side has no class, otherwise values and bars. m_shown holds the last texts of
// each side, and the bars are redrawn only if one of them differs or the page was repainted.
void Clinkres::ShowSide(bool local, int replyFlag) {
    const LinkTestPartner& p = GetCurrentPartner();
    const SideControls& c = local ? LOCAL : REMOTE;
    const StatSeries& snr = local ? p.localSnr : p.remoteSnr;
    const StatSeries& signal = local ? p.localSignal : p.remoteSignal;
    const StatSeries& noise = local ? p.localNoise : p.remoteNoise;
    const int linkClass = local ? p.localClass : p.remoteClass;
    std::string* shown = m_shown[local ? 0 : 1];
    HWND page = m_hWnd;
    // Without a reply since the last second the values are hidden; the averages themselves are
    // left alone, so that the next reply does not drag the window's minimum down.
    if (replyFlag == 0 || signal.average[0] == 0) {
        const char* none = "--- ";
        bool changed = false;
        for (int i = 0; i < 3; ++i) {
            changed = changed || shown[i] != none;
            // Each entry is stored even once a change is known, otherwise the next call would
            // compare with old text.
            shown[i] = none;
        }
        Text(page, c.snr, none);
        Text(page, c.signal, none);
        Text(page, c.noise, none);
        if (changed || m_repainted)
            for (int bar : {c.snrBar, c.signalBar, c.noiseBar})
                DrawLevelBar(::GetDlgItem(page, bar), 0, 0, 0, 1);
        return;
    }
    // The texts and bars of the previous call stay on the page.
    if (linkClass == 0)
        return;
    char texts[3][16];
    std::snprintf(texts[0], sizeof texts[0], "%d ", snr.average[0]);
    std::snprintf(texts[1], sizeof texts[1], "%d ", LevelDbm(signal.average[0]));
    std::snprintf(texts[2], sizeof texts[2], "%d ", LevelDbm(noise.average[0]));
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        changed = changed || shown[i] != texts[i];
        shown[i] = texts[i];
    }
    Text(page, c.snr, texts[0]);
    Text(page, c.signal, texts[1]);
    Text(page, c.noise, texts[2]);
    if (changed || m_repainted) {
        // The bar's scale ends at 48, so a higher SNR fills it while the text still shows the true
        // value.
        const int snrValue = snr.average[0] > 48 ? 48 : snr.average[0];
        DrawLevelBar(::GetDlgItem(page, c.snrBar), snrValue, 48, ClassColour(linkClass), 1);
        // Turns a level into 0 to 55 bar units starting at 47: a clamped level of 80 gives 33, and
        // 102 or more fills the bar. The bars use the stored level, the texts its dBm value.
        auto level = [](uint8_t v) {
            const int l = ClampLevel(v) - 47;
            return l < 0 ? 0 : (l > 55 ? 55 : l);
        };
        DrawLevelBar(::GetDlgItem(page, c.signalBar), level(signal.average[0]), 55, 0, 1);
        DrawLevelBar(::GetDlgItem(page, c.noiseBar), level(noise.average[0]), 55, 0, 1);
    }
}

// While frozen nothing on the page is touched. The partner's statistics are read afresh at each
// call, so the first update after unfreezing shows the current figures.
void Clinkres::UpdateResults(int replyFlag) {
    if (m_frozen || m_hWnd == nullptr)
        return;
    const LinkTestPartner& p = GetCurrentPartner();
    Number(m_hWnd, 1030, static_cast<long>(p.sent));
    Number(m_hWnd, 1031, static_cast<long>(p.received));
    Number(m_hWnd, 1032, static_cast<long>(p.lost));
    ShowSide(true, replyFlag);
    ShowSide(false, replyFlag);
    // Divisor for the percentages of both sides, at least 1 so that a test without replies does
    // not divide by zero.
    const long d = p.received < 2 ? 1 : static_cast<long>(p.received);
    const struct {
        const uint32_t* counts;
        int rows[4], percents[4];
    } sides[] = {{p.localRates, {1021, 1022, 1024, 1034}, {1035, 1036, 1037, 1038}},
                 {p.remoteRates, {1027, 1028, 1029, 1033}, {1039, 1040, 1052, 1053}}};
    for (const auto& side : sides) {
        // Rows run from the fastest rate down. Counts 5 and 4 (11 and 8) share the first row, 3
        // and 2 (5.5 and 5) the second.
        const long rows[4] = {static_cast<long>(side.counts[4] + side.counts[5]),
                              static_cast<long>(side.counts[2] + side.counts[3]),
                              static_cast<long>(side.counts[1]), static_cast<long>(side.counts[0])};
        for (int r = 0; r < 4; ++r) {
            Number(m_hWnd, side.rows[r], rows[r]);
            // Rounded down, so a column may add up to less than 100. With 40 received, 25 at index
            // 5 and 5 at index 4 give 30 * 100 / 40 = 75.
            Number(m_hWnd, side.percents[r], rows[r] * 100 / d);
        }
    }
    if (CardStatus().connectionState == CONN_PEER_TO_PEER) {
        const uint32_t* r = p.remoteRates;
        // In peer to peer the remote labels follow the rates counted so far. If both families have
        // been counted, the second call overwrites the first and "5" and "8" remain.
        if (r[5] >= 1 || r[3] >= 1)
            LabelRates(0x08 | 0x20, 1227, 1228, 1231, 1232);
        if (r[4] >= 1 || r[2] >= 1)
            LabelRates(0x04 | 0x10, 1227, 1228, 1231, 1232);
    }
    SetWindowTextMac(::GetDlgItem(m_hWnd, 1026), "%02X-%02X-%02X-%02X-%02X-%02X", p.address);
    SetWindowTextMac(::GetDlgItem(m_hWnd, 1013), "%02X-%02X-%02X-%02X-%02X-%02X",
                     CardStatus().ownMac);
}

// The first matching cause decides: no reply, then loss, then the worst class. An empty topic
// means there is no advice, and context is then left as the caller set it.
const char* Clinkres::AdviceTopic(int replyFlag, DWORD* context) {
    const LinkTestPartner& p = GetCurrentPartner();
    if (replyFlag == 0) {
        *context = 0x21205;
        return "CM_Strco.htm";
    }
    // Whole percent, rounded down: 6 lost of 200 give 3 and the loss topic, 5 lost give 2 and fall
    // through to the class. Nothing sent counts as no loss.
    const uint32_t share = p.sent > 0 ? p.lost * 100 / p.sent : 0;
    if (share >= 3) {
        *context = 0x21206;
        return "CM_STlm.htm";
    }
    static const struct {
        const char* topic;
        DWORD context;
    } byClass[] = {{"CM_Strce.htm", 0x21201},
                   {"CM_Strcg.htm", 0x21202},
                   {"CM_Strcm.htm", 0x21203},
                   {"CM_Strcn.htm", 0x21204}};
    // Guards the table index, since classes 1 to 4 map to entries 0 to 3.
    if (p.worstClass < 1 || p.worstClass > 4)
        return "";
    *context = byClass[p.worstClass - 1].context;
    return byClass[p.worstClass - 1].topic;
}

BOOL Clinkres::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    if (HIWORD(wParam) == BN_CLICKED && id == FREEZE) {
        m_frozen = !m_frozen;
        // The button names the action the next click will take.
        Text(m_hWnd, FREEZE, ResString(m_frozen ? IDS_UNFREEZE : IDS_FREEZE).c_str());
        return TRUE;
    }
    if (HIWORD(wParam) == BN_CLICKED && id == RESTORE) {
        StartLinkTest();
        return TRUE;
    }
    if (HIWORD(wParam) == BN_CLICKED && id == ADVICE) {
        DWORD context = 0;
        // Advice comes from the live partner and reply flag, even while the page shows frozen
        // values.
        const char* topic = AdviceTopic(DiagState().replyFlag, &context);
        if (*topic != '\0')
            ShowHelpTopic(topic, context);
        return TRUE;
    }
    // The notification code is not tested, so the command is accepted from a menu or accelerator
    // as well as from a button.
    if (id == ID_HELP_COMMAND) {
        ShowHelpTopic("CM_LTr.htm", 0x21200);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}
