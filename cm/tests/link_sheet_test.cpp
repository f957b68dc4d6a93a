// The link-test sheet run modally on the machine clock over the real library, driver and
// emulated air: its 250 ms timer sends the echo requests, the results page and the status line
// follow the replies, the history page draws its graphs, and the desktop closes the sheet.
#include "cm_fixture.h"
#include "diag_records.h"
#include "diag_engine.h"
#include "link_sheet.h"

#include "desktop/desktop.h"
#include "desktop/picture.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace cmtest;

class LinkSheet : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
        air_->Add(NamedOffice(OFFICE));
        ASSERT_TRUE(PlugAdapter());
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
        ResetPartnerTable();
    }
    static std::string Text(HWND dialog, int id) {
        char text[128] = "";
        ::GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    static void SavePicture(HWND window, const char* name) {
        std::filesystem::create_directories(CM_PICTURES_DIR);
        std::string error;
        EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(window),
                                     std::string(CM_PICTURES_DIR) + "/" + name, &error))
            << error;
    }
};

TEST_F(LinkSheet, InfrastructureTestShowsTheRepliesAndTheHistory) {
    Clinksheet sheet;
    ASSERT_FALSE(sheet.PeerToPeer());
    EXPECT_EQ(GetTestState(), TEST_LINK);
    std::string sent, received, lost, partner, quality, snr, apply;
    qxhost::DesktopAt(10'100'000'000, [&] {
        HWND results = sheet.Results().m_hWnd;
        sent = Text(results, 1030);
        received = Text(results, 1031);
        lost = Text(results, 1032);
        snr = Text(results, 1012);
        partner = Text(sheet.m_hWnd, 2005);
        quality = Text(sheet.m_hWnd, 2006);
        apply = Text(sheet.m_hWnd, SHEET_APPLY);
        SavePicture(sheet.m_hWnd, "link_sheet_results.png");
        sheet.SetActivePage(&sheet.History());
    });
    qxhost::DesktopAt(40'200'000'000, [&] { SavePicture(sheet.m_hWnd, "link_sheet_history.png"); });
    qxhost::DesktopAt(40'300'000'000, [&] { sheet.EndDialog(IDCANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // Ten seconds of one request per tick (each tick a little over 250 ms with its session).
    const int n = std::atoi(sent.c_str());
    EXPECT_GE(n, 35);
    EXPECT_LE(n, 41);
    EXPECT_GE(std::atoi(received.c_str()), n - 5);
    EXPECT_EQ(lost, "0");
    EXPECT_EQ(partner, "Sala-3");
    EXPECT_EQ(quality, W("Excelente"));
    EXPECT_EQ(snr, std::to_string(0x70 - 47) + " ");
    EXPECT_EQ(apply, W("Iniciar &conexión"));
    const LinkTestPartner& p = GetCurrentPartner();
    EXPECT_GT(p.localSnr.stepCounter, 30u);
    EXPECT_GT(sheet.History().Geometry(0).step, 0) << "the history page was drawn";
}

} // namespace
