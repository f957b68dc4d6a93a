// The card diagnostics sheet run modally over the built library, the driver and the emulated
// card: its verdicts a second after it opens, its header, and the report its Apply button
// writes, byte for byte against golden files (QX_UPDATE_GOLDEN=1 writes them) for a working
// adapter, for no adapter and for reads that fail; the viewer started as one program and one
// argument; a cancelled file dialog and a file that cannot be made writing nothing, silently.
// The verdicts per status as a table. A picture of the sheet for people to look at.
#include "cm_fixture.h"
#include "diag_records.h"
#include "stand_ins.h"

#include "diag/diagnostics_report.h"
#include "diag/diagnostics_sheet.h"
#include "tray/version_info_dlg.h"

#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "sched/sched.h"
#include "win32/shell32/shell_records.h"
#include "diag/diag_engine.h"

#include <commdlg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace cmtest;

constexpr uint64_t S = 1'000'000'000;
constexpr uint64_t MS = 1'000'000;

std::string Text(HWND dialog, int id) {
    char text[512] = "";
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// A person's click on a button: the button tells its parent once.
void Click(HWND dialog, int id) {
    qxhost::DesktopAt(0,
                      [dialog, id] { ::SendMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); });
}

bool Shown(HWND dialog, int id) {
    return ::IsWindowVisible(::GetDlgItem(dialog, id)) != FALSE;
}

void ExpectReport(const std::string& text, const std::string& name) {
    ExpectGolden(text, std::string(CM_GOLDEN_DIR) + "/" + name);
}

// What the sheet showed once its check had run.
struct SheetView {
    std::string verdicts[5];
    std::string detail, name, mac, caption, apply;
    std::string recordDetail; // the card status record's at the time
    bool detailShown = false, labelShown = false, okShown = true;
};

class Diagnostics : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        // 2006-03-15 10:30:00 from here on, whatever the set-up took.
        qxsched::SetWallClockStart(1142418600LL * 1000000000 -
                                   static_cast<int64_t>(qxsched::NowNs()));
    }
    // The adapter in the air of the base station "Oficina", or none.
    void Ready(bool adapter) {
        if (adapter) {
            air_->Add(NamedOffice(OFFICE));
            ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
            ASSERT_TRUE(PlugAdapter());
        }
        // The program's compiled help, so that its topics are shown by name.
        std::ofstream(Path("cmzeb.chm")) << "help";
        SelectApiLibrary();
        // The sheet opens from the network status window, which keeps the detailed status read.
        CardStatus().statusWindowClosed = false;
    }
    static SheetView Look(Cdiagsheet& sheet) {
        SheetView v;
        const HWND page = sheet.Page().m_hWnd;
        const int ids[5] = {DIAG_DRIVER, DIAG_DRIVER_UTILITY, DIAG_DRIVER_HARDWARE,
                            DIAG_DRIVER_FIRMWARE, DIAG_UTILITY_FIRMWARE};
        for (int i = 0; i < 5; ++i)
            v.verdicts[i] = Text(page, ids[i]);
        v.detail = Text(page, DIAG_DETAIL);
        v.recordDetail = CardStatus().detailText;
        v.detailShown = Shown(page, DIAG_DETAIL);
        v.labelShown = Shown(page, DIAG_DETAIL_LABEL);
        v.name = Text(sheet.m_hWnd, 2003);
        v.mac = Text(sheet.m_hWnd, 2004);
        char caption[160] = "";
        ::GetWindowTextA(sheet.m_hWnd, caption, sizeof caption);
        v.caption = caption;
        v.apply = Text(sheet.m_hWnd, SHEET_APPLY);
        v.okShown = Shown(sheet.m_hWnd, IDOK);
        return v;
    }
    // The sheet run modally: looked at 1.5 s after it opened (its check runs at 1 s), then the
    // report asked for with the file dialog answered by `path` ("" cancels it), then closed.
    SheetView RunSheet(const std::string& path, const char* picture = nullptr) {
        Cdiagsheet sheet;
        SheetView view;
        qxhost::DesktopAt(1500 * MS, [&] {
            view = Look(sheet);
            // The advice for the outcome, then F1 on the sheet.
            ::SendMessageA(::GetDlgItem(sheet.Page().m_hWnd, DIAG_ADVICE), BM_CLICK, 0, 0);
            HELPINFO help{};
            help.cbSize = sizeof help;
            ::SendMessageA(sheet.m_hWnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
            if (picture != nullptr) {
                std::filesystem::create_directories(CM_PICTURES_DIR);
                std::string error;
                EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(sheet.m_hWnd),
                                             std::string(CM_PICTURES_DIR) + "/" + picture, &error))
                    << error;
            }
            if (!path.empty())
                qxhost::DesktopAnswerFileDialog(true, path);
            Click(sheet.m_hWnd, SHEET_APPLY);
        });
        qxhost::DesktopAt(3 * S, [&] { ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0); });
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
        return view;
    }
    static std::vector<qxhost::StartedProcess> Viewers() { return qxhost::StartedProcesses(); }
};

const char* const REPORT = "C:\\Informe de tarjeta.txt";

TEST_F(Diagnostics, AWorkingAdapterPassesEveryCheckAndItsReportNamesEveryPart) {
    Ready(true);
    const SheetView v = RunSheet("C:\\Informe de tarjeta.txt.txt", "diagnostics.png");
    for (const std::string& verdict : v.verdicts)
        EXPECT_EQ(verdict, "Aceptar");
    EXPECT_EQ(v.name, "PORTATIL-7");
    EXPECT_EQ(v.mac.size(), 12u) << v.mac;
    EXPECT_NE(v.mac, W("No disponible"));
    EXPECT_NE(v.caption.find(W(" - Diagnósticos de tarjeta")), std::string::npos) << v.caption;
    EXPECT_EQ(v.apply, "Generar &informe");
    EXPECT_FALSE(v.okShown);
    // Nothing to tell: the detail and its label are hidden.
    EXPECT_FALSE(v.detailShown);
    EXPECT_FALSE(v.labelShown);
    const auto help = qxhost::HelpRequests();
    ASSERT_EQ(help.size(), 2u);
    EXPECT_EQ(help[0].topic, "CM_CDok.htm"); // the advice of a working adapter
    EXPECT_EQ(help[1].topic, "CM_CD.htm");

    // The doubled extension is made single, and the viewer gets that file.
    EXPECT_EQ(MachineFileText("C:\\Informe de tarjeta.txt.txt"), "");
    const std::string report = MachineFileText(REPORT);
    ExpectReport(report, "diag_report_working.txt");
    EXPECT_NE(report.find("Versi\xF3n"), std::string::npos);

    const auto requests = qxhost::FileDialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].owner, nullptr);
    EXPECT_EQ(requests[0].title, W("Selección de archivos de informe"));
    EXPECT_EQ(requests[0].filter, "Archivos txt (*.txt)|*.txt|Todos los archivos (*.*)|*.*||");
    EXPECT_EQ(requests[0].initialFile, "*.txt");
    EXPECT_EQ(requests[0].defaultExtension, "txt");
    EXPECT_EQ(requests[0].flags & (OFN_OVERWRITEPROMPT | OFN_LONGNAMES),
              static_cast<DWORD>(OFN_OVERWRITEPROMPT | OFN_LONGNAMES));

    const auto viewers = Viewers();
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_EQ(viewers[0].application, "C:\\Windows\\notepad.exe");
    EXPECT_EQ(viewers[0].commandLine,
              "\"C:\\Windows\\notepad.exe\" \"C:\\Informe de tarjeta.txt\"");
}

TEST_F(Diagnostics, WithoutAnAdapterOnlyTheProgramAndTheSystemAreNamed) {
    Ready(false);
    const SheetView v = RunSheet(REPORT);
    EXPECT_EQ(v.verdicts[0], "No correcta");
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(v.verdicts[i], "No probado") << i;
    EXPECT_EQ(v.name, W("No disponible"));
    EXPECT_EQ(v.mac, W("No disponible"));
    // The reason is told under its label.
    EXPECT_TRUE(v.detailShown);
    EXPECT_TRUE(v.labelShown);
    EXPECT_EQ(v.detail, v.recordDetail);
    EXPECT_FALSE(v.detail.empty());
    ExpectReport(MachineFileText(REPORT), "diag_report_no_adapter.txt");
}

// The card profile and the station firmware's identity cannot be read: the card lines fall
// back to the texts of an unknown card, the firmware line is not available, and the failure's
// text closes the report.
int WINAPI FailingProfile(CardProfileBuffer*) {
    return QX_DATA_NOT_AVAILABLE;
}
int WINAPI FailingIdentity(IdentityBuffer*) {
    return QX_DATA_NOT_AVAILABLE;
}

TEST_F(Diagnostics, ReadsThatFailLeaveTheirLinesNotAvailable) {
    Ready(true);
    SheetView v;
    {
        Cdiagsheet sheet;
        qxhost::DesktopAt(1500 * MS, [&] {
            v = Look(sheet);
            BindApiForTest(API_QXCardProfileGet, Proc(FailingProfile));
            BindApiForTest(API_QXSTAIdentityGet, Proc(FailingIdentity));
            qxhost::DesktopAnswerFileDialog(true, REPORT);
            Click(sheet.m_hWnd, SHEET_APPLY);
        });
        qxhost::DesktopAt(3 * S, [&] { ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0); });
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    }
    EXPECT_EQ(v.verdicts[0], "Aceptar");
    const std::string report = MachineFileText(REPORT);
    ExpectReport(report, "diag_report_failed_reads.txt");
    EXPECT_NE(report.find(W("\tVendor 0 Edición Estándar\r\n\tEncryption capabilities: -\r\n"
                            "\tMax. data rate: 2 Mbit/s\r\n")),
              std::string::npos);
    EXPECT_NE(report.find(W("Función de estación información no disponible\r\n")),
              std::string::npos);
    EXPECT_NE(report.find("\r\nDesconocido (9005)\r\n"), std::string::npos);
    EXPECT_EQ(CardStatus().statusCode, CS_GENERAL_ERROR);
}

TEST_F(Diagnostics, ACancelledDialogWritesNothingAndStartsNothing) {
    Ready(true);
    RunSheet("");
    EXPECT_EQ(qxhost::FileDialogRequests().size(), 1u);
    EXPECT_TRUE(Viewers().empty());
    EXPECT_TRUE(Boxes().empty());
    std::string report;
    ASSERT_TRUE(qxhost::WindowsToHostPath(REPORT, &report));
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(Diagnostics, AFileThatCannotBeMadeStopsTheReportSilently) {
    Ready(true);
    const size_t viewers = Viewers().size();
    RunSheet("C:\\No existe\\informe.txt");
    EXPECT_EQ(Viewers().size(), viewers);
    EXPECT_TRUE(Boxes().empty());
}

// A file that was made but cannot take the report (a full disk) is told with 4303, and the
// cut report is not opened.
TEST_F(Diagnostics, AReportTheFileCannotTakeIsToldAndNotOpened) {
    Ready(true);
    std::string full;
    ASSERT_TRUE(qxhost::WindowsToHostPath("C:\\lleno.txt", &full));
    std::filesystem::create_symlink("/dev/full", full);
    qxhost::DesktopAnswerMessageBox(IDOK);
    const size_t viewers = Viewers().size();
    RunSheet("C:\\lleno.txt");
    EXPECT_EQ(Viewers().size(), viewers);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(W("No se pudo abrir el archivo.")), std::string::npos) << boxes[0];
}

TEST_F(Diagnostics, TheViewerTakesOneProgramAndOneArgument) {
    Ready(false);
    // A name that would end the argument early starts nothing.
    EXPECT_FALSE(StartReportViewer("C:\\a\" & del *.* & \".txt"));
    EXPECT_FALSE(StartReportViewer(""));
    ASSERT_TRUE(StartReportViewer("C:\\dos  blancos & uno.txt"));
    const auto viewers = Viewers();
    ASSERT_EQ(viewers.size(), 1u);
    EXPECT_EQ(viewers[0].commandLine,
              "\"C:\\Windows\\notepad.exe\" \"C:\\dos  blancos & uno.txt\"");
    EXPECT_EQ(ReportPath("C:\\a.txt.txt\\b.txt.txt"), "C:\\a.txt\\b.txt");
    EXPECT_EQ(ReportPath("C:\\a.txt"), "C:\\a.txt");
}

// The version window's report button writes the same report.
TEST_F(Diagnostics, TheVersionWindowWritesTheSameReport) {
    Ready(true);
    VersionWindow().Open("");
    ASSERT_TRUE(VersionWindow().IsOpen());
    qxhost::DesktopAnswerFileDialog(true, REPORT);
    Click(VersionWindow().m_hWnd, 3);
    qxhost::DesktopRunFor(500 * MS);
    VersionWindow().Close();
    const std::string report = MachineFileText(REPORT);
    EXPECT_NE(report.find("Client Manager"), std::string::npos) << report;
    EXPECT_NE(report.find("Primary Functions firmware"), std::string::npos) << report;
    EXPECT_EQ(Viewers().size(), 1u);
}

// Without a timer for its check the program cannot go on: message 4302 with the stop icon and
// the quit message with exit code 1; no check runs.
TEST_F(Diagnostics, ACheckTimerThatCannotBeSetEndsTheProgram) {
    Ready(true);
    qxhost::DesktopSetTimerRule([](HWND, UINT_PTR id, UINT ms) {
        return id == DIAG_CHECK_TIMER && ms == DIAG_CHECK_DELAY_MS;
    });
    qxhost::DesktopAnswerMessageBox(IDOK);
    std::string verdict = "-";
    {
        Cdiagsheet sheet;
        qxhost::DesktopAt(2 * S, [&] {
            if (sheet.Page().m_hWnd != nullptr)
                verdict = Text(sheet.Page().m_hWnd, DIAG_DRIVER);
            ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
        });
        sheet.DoModal();
    }
    qxhost::DesktopSetTimerRule({});
    ASSERT_NO_FATAL_FAILURE(ExpectTimerFailureQuit());
    EXPECT_TRUE(verdict.empty() || verdict == "-") << "no check ran: " << verdict;
}

// ---- The verdicts by status ----

TEST(DiagnosticVerdicts, EachStatusGivesItsVerdictsDetailAndAdvice) {
    const char* const N = "No probado";
    const char* const X = "No correcta";
    const char* const A = "Aceptar";
    struct Case {
        int status;
        bool nameAnswered;
        const char* verdicts[5];
        const char* detail; // "d": the record's detail, "q": the name query's message
        const char* topic;  // nullptr: kept
        DWORD context;
    } const cases[] = {
        {0, true, {X, N, N, N, N}, "d", nullptr, 0},
        {3, true, {X, N, N, N, N}, "d", nullptr, 0},
        {1, true, {N, N, N, N, N}, "d", nullptr, 0},
        {2, true, {A, X, N, N, N}, "d", nullptr, 0},
        {4, true, {A, A, A, A, X}, "d", nullptr, 0},
        {13, true, {A, A, A, A, X}, "d", nullptr, 0},
        {5, true, {A, A, A, X, N}, "d", "ER_mmc.htm", 0x21404},
        {7, true, {A, A, A, X, N}, "d", nullptr, 0},
        {8, true, {A, A, A, X, N}, "d", "ER_mmc.htm", 0x21405},
        {9, true, {A, A, X, N, N}, "d", "ER_mmc.htm", 0x2140B},
        {11, true, {A, A, X, N, N}, "d", "ER_mmc.htm", 0x2140D},
        {16, true, {X, A, A, A, A}, "d", "ER_mmc.htm", 0x21406},
        {14, true, {A, A, A, A, A}, "d", "CM_CDok.htm", 0x21401},
        {17, false, {A, A, A, A, A}, "q", "ER_BSn.htm", 0x2140A},
        {25, false, {A, A, A, A, A}, "q", "ER_BSn.htm", 0x2140A},
        {18, false, {A, A, A, A, A}, "d", "CM_CDok.htm", 0x21401},
        {26, true, {A, A, A, A, A}, "d", "CM_CDok.htm", 0x21401},
    };
    for (const Case& c : cases) {
        CardStatusRecord card;
        card.statusCode = c.status;
        DiagState().nameAnswered = c.nameAnswered;
        card.detailText = "detalle";
        DiagState().nameQueryMessage = "consulta";
        const DiagOutcome out = EvaluateDiagnostics(card);
        for (int i = 0; i < 5; ++i) {
            const std::string shown = out.verdicts[i] == 2566   ? "No probado"
                                      : out.verdicts[i] == 2567 ? "No correcta"
                                                                : "Aceptar";
            EXPECT_EQ(shown, c.verdicts[i]) << "status " << c.status << " verdict " << i;
        }
        EXPECT_EQ(out.detail, *c.detail == 'd' ? "detalle" : "consulta") << c.status;
        EXPECT_STREQ(out.topic, c.topic) << c.status;
        EXPECT_EQ(out.context, c.context) << c.status;
    }
}

TEST(DiagnosticAdvice, TheFirmwareMismatchTopicsShareOneHelpId) {
    CPgDiag page;
    EXPECT_EQ(page.AdviceTopic(), "CM_CDok.htm");
    EXPECT_EQ(page.AdviceContext(), 0x21401u);
    const DWORD shared[] = {0x21404, 0x21405, 0x21407, 0x21408};
    for (DWORD id : shared) {
        page.SetAdviceTopic("ER_mmc.htm", id);
        EXPECT_EQ(page.AdviceContext(), 0x21409u) << std::hex << id;
        EXPECT_EQ(page.AdviceTopic(), "ER_mmc.htm");
    }
    page.SetAdviceTopic("ER_mmc.htm", 0x21406);
    EXPECT_EQ(page.AdviceContext(), 0x21406u);
}

} // namespace
