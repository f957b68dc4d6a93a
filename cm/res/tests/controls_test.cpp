// The controls the Client Manager's windows address, dialog by dialog: each present with its
// class and text, and where its windows place it by dialog units, there.
#include "cmres_test_support.h"
#include "resource.h"
#include "win32/user32/user.h"

namespace {

using cmrestest::QuietProc;
using cmrestest::ResourceModuleTest;

// One expected control. The position and size come last and have defaults, so a row can stop after
// the text, after x and y, or give all four numbers.
struct Control {
    // With -1 the control is looked up by its text instead of its id, so such a row must have a
    // text that is not null.
    int id;
    const char* cls;
    const char* text;                     // null: not checked (set at run time)
    int x = -1, y = -1, cx = -1, cy = -1; // dialog units, -1: not checked (a size needs x, y)
};

// One dialog template with its expected title. The caption is always compared, so the empty one of
// IDD_TRAY demands an empty title and does not skip the check.
struct Dialog {
    UINT id;
    const char* caption;
    std::vector<Control> controls;
};

// The window class of the common controls' list view. It must be registered before a dialog that
// contains one is created, otherwise the creation normally fails.
const char* const LIST = "SysListView32";

// Texts are single-byte, with accented letters as hex escapes such as \xF3 and the & of the access
// key included, because the window text keeps it. A hex escape takes in every hex digit that
// follows, so "se\xF1" and "al" are separate literals: joined, the a would be read as part of the
// escape.
const Dialog DIALOGS[] = {
    {IDD_TRAY, "", {{1217, "Static", ""}}},
    {IDD_DIAGNOSTICS,
     "Diagn\xF3sticos de tarjeta",
     {{1215, "Static", nullptr},
      {1216, "Static", nullptr},
      {1211, "Static", nullptr},
      {1210, "Static", nullptr},
      {1217, "Static", nullptr},
      {1027, "Static", "Detalles de error:"},
      {1214, "Static", nullptr, 7, 112, 231, 32},
      {1032, "Button", "C&onsejo"}}},
    {IDD_LINK_RESULTS,
     "Resultados de la prueba",
     {{1058, "Button", "&Congelar"}, {1059, "Button", "C&onsejo"}, {1060, "Button", "&Restaurar"},
      {1012, "Static", nullptr},     {1013, "Static", nullptr},    {1014, "Static", nullptr},
      {1016, "Static", nullptr},     {1017, "Static", nullptr},    {1018, "Static", nullptr},
      {1021, "Static", nullptr},     {1022, "Static", nullptr},    {1023, "Static", nullptr},
      {1024, "Static", nullptr},     {1026, "Static", nullptr},    {1027, "Static", nullptr},
      {1028, "Static", nullptr},     {1029, "Static", nullptr},    {1030, "Static", nullptr},
      {1031, "Static", nullptr},     {1032, "Static", nullptr},    {1033, "Static", nullptr},
      {1034, "Static", nullptr},     {1035, "Static", nullptr},    {1036, "Static", nullptr},
      {1037, "Static", nullptr},     {1038, "Static", nullptr},    {1039, "Static", nullptr},
      {1040, "Static", nullptr},     {1042, "Static", nullptr},    {1046, "Static", nullptr},
      {1047, "Static", nullptr},     {1048, "Static", nullptr},    {1049, "Static", nullptr},
      {1050, "Static", nullptr},     {1051, "Static", nullptr},    {1052, "Static", nullptr},
      {1053, "Static", nullptr},     {1222, "Static", nullptr},    {1227, "Static", nullptr},
      {1228, "Static", nullptr},     {1229, "Static", nullptr},    {1230, "Static", nullptr},
      {1231, "Static", nullptr},     {1232, "Static", nullptr}}},
    {IDD_MONITOR_SELECT,
     "Selecci\xF3n",
     {{1093, LIST, nullptr},
      {1122, "Button", "&Examinar ahora"},
      {-1, "Static", "Seleccionar una infraestructura para supervisarla."}}},
    {IDD_MONITOR_RESULTS,
     "Supervisi\xF3n en el lugar",
     {{1044, "ComboBox", nullptr},
      {1045, "ComboBox", nullptr},
      {1046, "ComboBox", nullptr},
      {1047, "ComboBox", nullptr},
      {1048, "ComboBox", nullptr},
      {1049, "ComboBox", nullptr},
      {1050, "ComboBox", nullptr},
      {1024, "ScrollBar", nullptr},
      {1041, "Button", "&Ordenar"},
      {1042, "Button", "&Restaurar"},
      {1058, "Button", "&Congelar"},
      {1220, "Static", "* = nombre obtenido de un BS"}}},
    {IDD_LINK_SELECT, "Selecci\xF3n", {{1033, LIST, nullptr}, {1021, "Button", "&Explorar ahora"}}},
    {IDD_LOG_SETTINGS,
     "Configuraci\xF3n de registro",
     {{1040, "ComboBox", nullptr},
      {1041, "Button", "&Examinar"},
      {1208, "Static", "Nombre de archivo de registro"},
      {1239, "Button", "Desconexi\xF3n de datos"},
      {1240, "Button", "Conexi\xF3n autom\xE1tica de datos"},
      {1241, "Button", "Conexi\xF3n manual de datos"},
      {1242, "Button", "Conexi\xF3n continua de datos"},
      {1004, "Edit", ""},
      {1210, "Static", "Registrar cada"},
      {1211, "Static", "segundos"},
      {1205, "Button", "Agregar comentarios al archivo de registro"},
      {1243, "Button", "Una vez por segundo"},
      {1244, "Button", "Una vez por minuto"}}},
    {IDD_LINK_HISTORY,
     "Hist\xF3rico de prueba",
     {{1039, "ComboBox", nullptr},
      {1040, "ComboBox", nullptr},
      {1047, "Static", nullptr},
      {1048, "Static", nullptr},
      {1174, "Static", nullptr},
      {1175, "Static", nullptr},
      {1176, "Static", nullptr},
      {1177, "Static", nullptr},
      {1178, "Static", nullptr},
      {1179, "Static", nullptr},
      {1188, "Static", nullptr},
      {1189, "Static", nullptr},
      {1190, "Static", nullptr},
      {1199, "Static", nullptr}}},
    {IDD_MESSAGE,
     "Mensaje",
     {{1173, "Static", nullptr},
      {1170, "Static", nullptr},
      {1041, "Button", nullptr},
      {1047, "Button", nullptr},
      {1048, "Button", nullptr}}},
    {IDD_VERSION,
     "Informaci\xF3n de versi\xF3n",
     {{1020, "Static", nullptr},       {1021, "Static", nullptr}, {1022, "Static", nullptr},
      {1023, "Static", nullptr},       {1024, "Static", nullptr}, {1025, "Static", nullptr},
      {1026, "Static", nullptr},       {1027, "Static", nullptr}, {1028, "Static", nullptr},
      {1029, "Static", nullptr},       {1032, "Static", nullptr}, {1033, "Static", nullptr},
      {1035, "Static", nullptr},       {1036, "Static", nullptr}, {1037, "Static", nullptr},
      {1038, "Static", nullptr},       {1039, "Static", nullptr}, {1006, "Button", "&Ayuda"},
      {IDCANCEL, "Button", "&Cerrar"}, {3, "Button", nullptr}}},
    {IDD_LOG_COMMENT,
     "Informaci\xF3n de registro",
     {{1212, "Edit", ""}, {IDOK, "Button", "Aceptar"}}},
    {IDD_BS_NAMES,
     "Nombres de BS",
     {{1036, LIST, nullptr},
      {1213, "Edit", ""},
      {1014, "Edit", ""},
      {1041, "Button", "&Agregar a la tabla"}}},
    {IDD_CERTIFICATION,
     "Certificado",
     {{1017, "ComboBox", nullptr},
      {1012, "ComboBox", nullptr},
      {1013, "ComboBox", nullptr},
      {1014, "ComboBox", nullptr},
      {1016, "ComboBox", nullptr},
      {1023, "Static", "Canal"},
      {1024, "Static", "Velocidad"},
      {1025, "Static", "Patrones"},
      {1026, "Static", "Estaciones remotas"},
      {1021, "Button", "&Explorar"},
      {1020, "Button", "Iniciar"},
      {1018, "Static", nullptr},
      {1027, "Button", "Resultados"},
      {1015, "Static", nullptr},
      {IDCANCEL, "Button", "Cancelar"}}},
    {IDD_NETWORK_STATUS,
     "Estado de red",
     {{IDCANCEL, "Button", "Acepta&r", 192, 96},
      {1033, "Button", "A&yuda", 252, 96},
      {1004, "Static", "", 92, 36, 208, 53},
      {1002, "Button", "Estado"},
      {1015, "Static", nullptr, 28, 36},
      {1017, "Static",
       "Potencia\nde se\xF1"
       "al",
       28, 76},
      {1025, "Static", nullptr, 8, 8},
      {1214, "Static", nullptr, 30, 8},
      {1215, "Static", nullptr, 52, 8},
      {1035, "Static", "Perfil de configuraci\xF3n actual"},
      {1019, "ComboBox", nullptr}}},
};

// Reads a window's title or a control's text. The buffer starts zeroed, so a failed read gives an
// empty string; text beyond 255 characters is cut, which limits how long an expected text may be.
std::string Text(HWND hwnd) {
    char text[256] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

class Controls : public ResourceModuleTest {};

// Creates each dialog from the module's template and compares the live windows with the table. A
// missing dialog or control ends the test at once, while a wrong class, text or place is reported
// and the loop goes on.
TEST_F(Controls, EveryAddressedControlIsThere) {
    HWND sheet = CreateWindowExA(0, "Static", "sheet", WS_POPUP, 0, 0, 700, 400, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(sheet, nullptr);
    for (const Dialog& d : DIALOGS) {
        SCOPED_TRACE(d.id);
        HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(d.id), RT_DIALOG);
        ASSERT_NE(r, nullptr);
        // A plain DLGTEMPLATE begins with its style, so the first DWORD tells a page from a window
        // of its own before anything is created.
        bool page =
            (*static_cast<const DWORD*>(LockResource(LoadResource(module, r))) & WS_CHILD) != 0;
        HWND dlg = CreateDialogParamA(module, MAKEINTRESOURCEA(d.id), page ? sheet : nullptr,
                                      QuietProc, 0);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(Text(dlg), d.caption);
        for (const Control& c : d.controls) {
            SCOPED_TRACE(c.id);
            HWND ctl = nullptr;
            // Static controls commonly share the id -1, and GetDlgItem would return just one of
            // them, whichever text it had.
            if (c.id != -1) {
                ctl = GetDlgItem(dlg, c.id);
            } else {
                // Walks the dialog's direct children and stops at the first whose text matches;
                // with no match ctl stays null and the assertion below fails.
                for (HWND w = GetWindow(dlg, GW_CHILD); w && !ctl; w = GetWindow(w, GW_HWNDNEXT))
                    if (Text(w) == c.text)
                        ctl = w;
            }
            ASSERT_NE(ctl, nullptr);
            char cls[64] = {};
            GetClassNameA(ctl, cls, sizeof cls);
            // Window class names ignore case, so the comparison does too.
            EXPECT_STRCASEEQ(cls, c.cls);
            // Comparing a string with a null pointer is undefined, hence the guard. An empty text
            // is not null and is compared: control 1217 of IDD_TRAY must be blank.
            if (c.text) {
                EXPECT_EQ(Text(ctl), c.text);
            }
            RECT rc{};
            GetWindowRect(ctl, &rc);
            POINT at{rc.left, rc.top};
            // GetWindowRect answers in screen coordinates, but dialog units count from the
            // dialog's client corner. With that corner at 100, 120, a control at screen 150, 160
            // lies at 50, 40.
            ScreenToClient(dlg, &at);
            if (c.x >= 0) {
                EXPECT_EQ(at.x, qxhost::DialogXToPixels(c.x));
                EXPECT_EQ(at.y, qxhost::DialogYToPixels(c.y));
            }
            // Rows with a position but no size, such as IDCANCEL of IDD_NETWORK_STATUS at 192, 96,
            // skip this. The edges are computed from x and y, so a size without them would start
            // from -1.
            if (c.cx >= 0) {
                // Both corners convert, so the size is the difference of the converted edges.
                EXPECT_EQ(rc.right - rc.left,
                          qxhost::DialogXToPixels(c.x + c.cx) - qxhost::DialogXToPixels(c.x));
                // For control 1214 of IDD_DIAGNOSTICS, y 112 and cy 32 put the lower edge at 144,
                // so the expected height is 144 converted less 112 converted. Converting 32 alone
                // could differ by a pixel through rounding.
                EXPECT_EQ(rc.bottom - rc.top,
                          qxhost::DialogYToPixels(c.y + c.cy) - qxhost::DialogYToPixels(c.y));
            }
        }
        DestroyWindow(dlg);
    }
    DestroyWindow(sheet);
}

// Reads the raw templates without creating windows, so it sees the stored style and size before
// the system adjusts either.
TEST_F(Controls, PageAndWindowSizesAndTheHiddenTrayWindow) {
    struct Case {
        UINT id;
        bool child;
        bool empty;
    } cases[] = {{IDD_TRAY, false, true},
                 {IDD_DIAGNOSTICS, true, false},
                 {IDD_LINK_RESULTS, true, false},
                 {IDD_LINK_SELECT, true, false},
                 {IDD_LINK_HISTORY, true, false},
                 {IDD_LOG_SETTINGS, true, false},
                 {IDD_NETWORK_STATUS, false, false},
                 {IDD_VERSION, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(c.id), RT_DIALOG);
        ASSERT_NE(r, nullptr);
        const BYTE* t = static_cast<const BYTE*>(LockResource(LoadResource(module, r)));
        DWORD style = *reinterpret_cast<const DWORD*>(t);
        EXPECT_EQ((style & WS_CHILD) != 0, c.child);
        // CreateDialog shows a dialog at once when its template has WS_VISIBLE; without it the
        // window stays hidden until code shows it.
        EXPECT_EQ(style & WS_VISIBLE, 0u);
        // cx and cy follow style, extended style, item count, x and y.
        WORD cx = static_cast<WORD>(t[14] | (t[15] << 8));
        // The fields before cy take 4 + 4 + 2 + 2 + 2 + 2 = 16 bytes. Words are stored low byte
        // first: bytes 0x2C, 0x01 make 0x012C, which is 300.
        WORD cy = static_cast<WORD>(t[16] | (t[17] << 8));
        // Empty means both sides are zero, and the comparison works both ways: IDD_TRAY fails if
        // it gains a size, and the others fail if they lose theirs.
        EXPECT_EQ(cx == 0 && cy == 0, c.empty);
    }
}

} // namespace
