// Templates and strings come from the module the program names as its resource module (the
// Client Manager keeps them all in a separate module), not from the program itself.
#include <qxui.h>

#include <commctrl.h>

#include "ui_test_support.h"
#include "win32/user32/user.h"

namespace {

using uitest::DialogTemplate;

// A string-table block: 16 length-prefixed UTF-16 strings, here from Windows-1252 text.
std::vector<BYTE> StringBlock(const std::vector<std::pair<UINT, std::string>>& strings) {
    std::vector<BYTE> block;
    // A string's place is the low four bits of its id: 2562 & 15 is 2, so "Resultados" goes into
    // slot 2. Slots without a string still write a zero length, because a reader finds an entry by
    // stepping over those before it.
    for (UINT i = 0; i < 16; ++i) {
        std::string text;
        for (const auto& s : strings)
            if ((s.first & 15) == i)
                text = s.second;
        block.push_back(static_cast<BYTE>(text.size()));
        block.push_back(0);
        // Each character becomes a 16-bit unit with a zero high byte, so \xF3 is written as F3 00.
        // That equals the UTF-16 value for ASCII and for 0xA0 to 0xFF, but not for 0x80 to 0x9F.
        for (char c : text) {
            block.push_back(static_cast<BYTE>(c));
            block.push_back(0);
        }
    }
    return block;
}

// Not a loaded module, just a value that the finder in SetUp compares with.
const HINSTANCE RESOURCE_MODULE = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(0x5A000));
const UINT DIALOG_TRAY = 102;
const UINT DIALOG_PAGE = 104;
const UINT STRING_SHEET = 2561; // block 161, entry 1
const UINT STRING_PAGE = 2562;  // block 161, entry 2

class ResourceTest : public qxtest::MachineTest {
protected:
    DialogTemplate dialog{WS_POPUP, 60, 20, "tray"};
    DialogTemplate page{WS_CHILD | DS_CONTROL, 200, 100, "template caption"};
    std::vector<BYTE> strings =
        StringBlock({{STRING_SHEET, "Diagn\xF3sticos de tarjeta"}, {STRING_PAGE, "Resultados"}});

    void SetUp() override {
        qxtest::MachineTest::SetUp();
        dialog.Static(1217, "status");
        page.Static(1215, "Controlador:");
        // The finder hands out pointers into the fixture's members and captures this, so the
        // members must not change while a test runs and TearDown has to remove the finder.
        qxhost::SetResourceFinder(
            [this](HINSTANCE instance, LPCSTR name, LPCSTR type, size_t* size) -> const void* {
                if (instance != RESOURCE_MODULE || !IS_INTRESOURCE(name))
                    return nullptr;
                UINT id = LOWORD(reinterpret_cast<ULONG_PTR>(name));
                UINT kind = LOWORD(reinterpret_cast<ULONG_PTR>(type));
                if (kind == 5 && id == DIALOG_TRAY) {
                    *size = dialog.Size();
                    return dialog.Get();
                }
                if (kind == 5 && id == DIALOG_PAGE) {
                    *size = page.Size();
                    return page.Get();
                }
                // String blocks are numbered from 1 with 16 ids each: 2561 >> 4 is 160, so both
                // strings are in block 161.
                if (kind == 6 && id == (STRING_SHEET >> 4) + 1) {
                    *size = strings.size();
                    return strings.data();
                }
                return nullptr;
            });
    }
    void TearDown() override {
        qxhost::SetResourceFinder(nullptr);
        // The resource handle is global state. Resetting it keeps one test's module from being
        // used by the next.
        QxSetResourceHandle(nullptr);
        qxtest::MachineTest::TearDown();
    }
};

class CEndAtOnceDlg : public CDialog {
public:
    std::string status;
    explicit CEndAtOnceDlg(UINT id) : CDialog(id) {}
    BOOL OnInitDialog() override {
        // The text is copied out here because the control is gone by the time DoModal returns.
        // EndDialog then gives DoModal its result, 5, which the test tells apart from the -1 of a
        // template that was not found.
        status = GetDlgItemText(1217);
        EndDialog(5);
        return TRUE;
    }
};

TEST_F(ResourceTest, DialogsComeFromTheResourceModule) {
    struct Case {
        const char* name;
        HINSTANCE hResource;
        INT_PTR modal;
        bool bModeless;
    } cases[] = {
        {"the program's own instance has no dialog 102", nullptr, -1, false},
        {"the resource module has it", RESOURCE_MODULE, 5, true},
    };
    for (const Case& c : cases) {
        QxSetResourceHandle(c.hResource);
        CEndAtOnceDlg modal(DIALOG_TRAY);
        EXPECT_EQ(modal.DoModal(), c.modal) << c.name;
        EXPECT_EQ(modal.status, c.modal == 5 ? "status" : "") << c.name;
        // A new object in each pass; its destructor destroys the window if Create made one.
        CDialog modeless;
        EXPECT_EQ(modeless.Create(DIALOG_TRAY) != FALSE, c.bModeless) << c.name;
        if (c.bModeless) {
            EXPECT_EQ(modeless.GetDlgItemText(1217), "status") << c.name;
        }
    }
}

TEST_F(ResourceTest, SheetAndPageCaptionsAreStringsOfTheResourceModule) {
    QxSetResourceHandle(RESOURCE_MODULE);
    CPropertySheet sheet(STRING_SHEET);
    CPropertyPage titled(DIALOG_PAGE, STRING_PAGE);
    // Given no caption string, this page must show the caption of its template on the tab.
    CPropertyPage untitled(DIALOG_PAGE);
    sheet.AddPage(&titled);
    sheet.AddPage(&untitled);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(sheet.GetWindowText(), "Diagn\xF3sticos de tarjeta");
    EXPECT_EQ(titled.GetDlgItemText(1215), "Controlador:");
    CWnd* pTab = sheet.GetTabControl();
    ASSERT_NE(pTab, nullptr);
    const char* expected[] = {"Resultados", "template caption"};
    for (int i = 0; i < 2; ++i) {
        // The control copies the tab's text into this buffer. It starts zeroed, so a message that
        // fails leaves an empty string and the comparison reports it.
        char text[64] = {};
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof(text);
        pTab->SendMessage(TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(text, expected[i]) << "tab " << i;
    }
    // Closed while the pages still exist: they are declared after the sheet and so are destroyed
    // before it.
    sheet.DestroyWindow();
}

} // namespace
