// The shared texts, parsers and drawing helpers.
#include "core/text_functions.h"

#include "core/card_record.h"
#include "core/oem_settings.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Turns raw card values into display texts, parses typed addresses and card names, grades signal
// levels and paints level bars. The functions that return a text or bytes mostly answer from a
// static buffer of their own, so the next call of the same function overwrites the last answer,
// and two threads must not share one. Two threshold pairs are kept apart: the SNR pair decides the
// class in SnrClass, while the graph pair places the marks in DrawLevelBar. Setting one pair
// leaves the other as it was.
int g_snrLow = 15, g_snrHigh = 25;
int g_graphLow = 15, g_graphHigh = 25;

// The card editions the build names itself (Windows-1252, as the windows and the report show
// them); 2, 3 and 5 come from the OEM settings.
const char* const EDITION_0 = "Edici\xF3n Est\xE1ndar";
const char* const EDITION_1 = "Edici\xF3n Bronce";
const char* const EDITION_4 = "Edici\xF3n Oro";

// The rows of one of the resource module's tables, up to `limit`, ending at the first null.
int TableRows(const char* const* table, int limit) {
    int n = 0;
    // The limit is tested before the row is read, so a table without a null in its first `limit`
    // rows is not read past them.
    while (table != nullptr && n < limit && table[n] != nullptr)
        ++n;
    return n;
}

} // namespace

const char* QualityText(int quality) {
    static std::string text;
    static const UINT ids[] = {IDS_NO, IDS_QUALITY_EXCELLENT, IDS_QUALITY_GOOD,
                               IDS_QUALITY_MARGINAL, IDS_QUALITY_POOR};
    // ids is indexed by the class itself, so its order is part of the contract. A class outside
    // 0..4 before the first valid call answers the empty text.
    if (quality >= 0 && quality <= 4)
        text = ResString(ids[quality]);
    return text.c_str();
}

const char* MacText(const char* format, const unsigned char* mac) {
    static char text[112];
    std::snprintf(text, sizeof text, format, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

const char* DateText(int64_t value) {
    static char text[64];
    time_t t = static_cast<time_t>(value);
    const tm* local = std::localtime(&t);
    // localtime gives null for a time it cannot represent; the answer is then the empty text.
    if (local == nullptr) {
        text[0] = '\0';
        return text;
    }
    // The resource string must take five integers in this order. tm_year counts from 1900 and
    // tm_mon from 0, so 124 and 0 become 2024 and 1.
    std::snprintf(text, sizeof text, ResString(IDS_DATE_FORMAT).c_str(), local->tm_year + 1900,
                  local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min);
    return text;
}

const char* ChannelText() {
    static char text[16];
    std::snprintf(text, sizeof text, "%d", CardStatus().currentChannel);
    return text;
}

const char* CardTypeText(int cardType) {
    static std::string text;
    // 0x0104 splits into vendor 1 and edition 4, giving row 1 of the vendor table, a blank and
    // EDITION_4.
    const int vendor = (cardType >> 8) & 0xFF;
    const int edition = cardType & 0xFF;
    std::string vendorText;
    const char* const* names = Oem().vendorNames;
    // The rows are walked from the start instead of indexed, because the table may end before the
    // vendor's row. In that case the edition stands without a vendor.
    for (int row = 0; names != nullptr && row < 100; ++row) {
        if (names[row] == nullptr || names[row][0] == '\0')
            break;
        if (row == vendor) {
            vendorText = std::string(names[row]) + " ";
            break;
        }
    }
    std::string editionText;
    switch (edition) {
    case 0:
        editionText = EDITION_0;
        break;
    case 1:
        editionText = EDITION_1;
        break;
    case 2:
        editionText = Oem().cardType2;
        break;
    case 3:
        editionText = Oem().cardType3;
        break;
    case 4:
        editionText = EDITION_4;
        break;
    case 5:
        editionText = Oem().cardType5;
        break;
    default:
        editionText = "Unknown Card";
        break;
    }
    text = vendorText + editionText;
    return text.c_str();
}

const char* EncryptionText(int encryption) {
    static std::string text;
    // The 128-bit capability counts only together with bit 0: a value of 2 shows "-", just as 0
    // does.
    const int bits = encryption & 3;
    text = ResString(IDS_ENCRYPTION_CAPABILITIES) + (bits == 1   ? "WEP"
                                                     : bits == 3 ? "WEP + 128RC4"
                                                                 : "-");
    return text.c_str();
}

const char* MaxRateText(int rates) {
    static std::string text;
    static const char* const words[] = {"-", "1", "2", "5", "5.5", "8", "11", "> 11"};
    unsigned bits = 0;
    // Counts up to the highest set bit, so lower gaps do not matter: 0x2B (101011) gives 6 and
    // "11", 0x0F gives 4 and "5", and 0 gives "-". Bits above the seventh share the last word.
    for (unsigned v = static_cast<unsigned>(rates) & 0xFFFF; v != 0; v >>= 1)
        ++bits;
    if (bits > 7)
        bits = 7;
    text = ReplaceAll(ResString(IDS_MAX_DATA_RATE), "$xx$", words[bits]);
    return text.c_str();
}

const char* ComponentName(int componentId) {
    // The rows are the module's own constant texts, kept while the module is loaded.
    const char* const* table = Oem().componentNames;
    const int rows = TableRows(table, 100);
    // A negative id would otherwise index before the table.
    if (componentId < 0 || componentId >= rows)
        return "-";
    int row = componentId;
    // An empty row takes the name of the nearest filled row above it: with rows "A", "", "", id 2
    // answers "A". The walk stops at row 0 even if that is empty.
    while (row > 0 && table[row][0] == '\0')
        --row;
    return table[row];
}

const unsigned char* ParseMacText(const char* text) {
    static unsigned char mac[6];
    // Each number is at most two digits (one where a blank or another character follows it);
    // the scan stops at the first that does not parse, and those left are 0.
    unsigned int bytes[6] = {0, 0, 0, 0, 0, 0};
    if (text != nullptr)
        std::sscanf(text, "%02X%02X%02X%02X%02X%02X", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5]);
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<unsigned char>(bytes[i] & 0xFF);
    return mac;
}

const unsigned char* ParseIpText(const char* text) {
    static unsigned char ip[4];
    std::memset(ip, 0, sizeof ip);
    if (text == nullptr || *text == '\0')
        return ip;
    int parts[4] = {0, 0, 0, 0};
    // Numbers the scan does not reach stay 0, so "10.1" gives 10.1.0.0. The mask below then keeps
    // the low byte, turning 300 into 44.
    std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    for (int i = 0; i < 4; ++i)
        ip[i] = static_cast<unsigned char>(parts[i] & 0xFF);
    return ip;
}

// `length` only decides whether the name is considered; the number of bytes copied comes from the
// terminator. `out` is emptied first, so each rejecting return leaves the empty text, and the
// constant result does not tell a caller which case it was.
int CleanNetworkName(char* out, const char* name, int length) {
    out[0] = '\0';
    if (length < 1 || length > 32 || name == nullptr)
        return 1;
    // A name from the card: never read beyond its 33 bytes, and one without its terminator
    // there is not a name.
    size_t n = 0;
    while (n < 33 && name[n] != '\0') {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        if (c < 0x20 || c > 0x7E)
            return 1;
        ++n;
    }
    if (n == 33)
        return 1;
    if (n == 1 && name[0] == ' ')
        return 1;
    // n is at most 32 here, so the name and its terminator fit the 33 bytes of `out`.
    std::memcpy(out, name, n);
    out[n] = '\0';
    return 1;
}

int LevelToDbm(unsigned char level) {
    // The answer is held between -102 and -10: level 47 and below give -102, 138 gives -11, and
    // 139 and above give -10.
    if (level >= 139)
        return -10;
    return (level < 47 ? 47 : level) - 149;
}

int LevelBar(unsigned char level) {
    // Uses the same floor of 47 as LevelToDbm. Level 47 is an empty bar, and 102 and above reach
    // the full 55.
    int v = level - 47;
    return v < 0 ? 0 : v > 55 ? 55 : v;
}

int SnrBar(unsigned char snr) {
    return snr > 48 ? 48 : snr;
}

int SnrClass(int snr) {
    // With the initial thresholds 15 and 25, 26 and up is class 1, 16..25 class 2, 2..15 class 3,
    // and 0 or 1 class 4. The thresholds are tested before the floor of 2, so a low threshold of 0
    // would put 1 in class 2.
    const int v = snr & 0xFFFF;
    if (v > g_snrHigh)
        return 1;
    if (v > g_snrLow)
        return 2;
    if (v < 2)
        return 4;
    return 3;
}

// The results are the colour numbers DrawLevelBar takes: classes 1 and 2 share green, 3 is yellow
// and 4 red. A class outside these gives 4, which is painted red too.
int ClassColour(int snrClass) {
    switch (snrClass) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    default:
        return 4;
    }
}

void SetSnrThresholds(int low, int high) {
    g_snrLow = low;
    g_snrHigh = high;
}

void SetGraphThresholds(int low, int high) {
    g_graphLow = low;
    g_graphHigh = high;
}

int GraphThreshold(int which) {
    return which == 0 ? g_graphLow : g_graphHigh;
}

void SetWindowTextMac(HWND window, const char* format, const unsigned char* mac) {
    char text[112];
    std::snprintf(text, sizeof text, format, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    ::SetWindowTextA(window, text);
}

void SetWindowTextNumber(HWND window, const char* format, int number) {
    char text[96];
    std::snprintf(text, sizeof text, format, number);
    ::SetWindowTextA(window, text);
}

int SetWindowTextIfChanged(HWND window, const char* text) {
    char shown[1024];
    const int n = ::GetWindowTextA(window, shown, sizeof shown);
    // A text that fills the buffer may have been cut, so it is not compared and the window is
    // simply set again. The result tells whether the text was written.
    if (n >= 0 && n < static_cast<int>(sizeof shown) - 1 && std::strcmp(shown, text) == 0)
        return 0;
    ::SetWindowTextA(window, text);
    return 1;
}

void DrawLevelBar(HWND window, int value, int maximum, int colour, int direction) {
    RECT client;
    if (!::GetClientRect(window, &client))
        return;
    HDC dc = ::GetDC(window);
    if (dc == nullptr)
        return;
    const int w = client.right - client.left, h = client.bottom - client.top;
    // A maximum of 0 (nothing measured yet) would divide by zero: an empty bar instead.
    if (maximum <= 0) {
        value = 0;
        maximum = 1;
    }
    if (value > maximum)
        value = maximum;
    if (value < 0)
        value = 0;
    // The client area is split into two rectangles that meet at the bar's end, so both together
    // cover it without overlap. For a width of 110, 30 out of 55 puts the edge at 60.
    RECT filled = client, rest = client;
    switch (direction) {
    case 1:
        filled.right = w * value / maximum;
        rest.left = filled.right;
        break;
    case 2:
    case 4:
        filled.top = h - h * value / maximum;
        rest.bottom = filled.top;
        break;
    case 3:
        filled.left = w - w * value / maximum;
        rest.right = filled.left;
        break;
    // An unknown direction leaves `rest` as the whole client area, so the window is painted white.
    default:
        filled.right = 0;
        break;
    }
    const COLORREF fill = colour == 1                  ? RGB(0, 255, 0)
                          : colour == 2                ? RGB(255, 255, 0)
                          : colour == 3 || colour == 4 ? RGB(255, 0, 0)
                                                       : RGB(128, 128, 64);
    auto paint = [dc](const RECT& r, COLORREF c) {
        if (r.right <= r.left || r.bottom <= r.top)
            return;
        HBRUSH brush = ::CreateSolidBrush(c);
        ::FillRect(dc, &r, brush);
        ::DeleteObject(brush);
    };
    paint(filled, fill);
    paint(rest, RGB(255, 255, 255));
    // Direction 4 fills like 2 but gets no marks, and neither does colour 0.
    if (colour > 0 && direction >= 1 && direction <= 3) {
        for (int t : {g_graphLow, g_graphHigh}) {
            RECT mark;
            if (direction == 1 || direction == 3) {
                // The thresholds are in the units of `value` and scale by the same maximum: 15 of
                // 55 over 110 pixels gives 30, so the one-pixel mark stands at x 29 in the lower
                // third.
                const int pos = t * w / maximum;
                const int x = direction == 1 ? pos - 1 : w - pos - 1;
                mark = {x, 2 * h / 3, x + 1, h};
            } else {
                const int pos = t * h / maximum;
                mark = {0, h - pos - 1, 2 * w / 3, h - pos};
            }
            paint(mark, RGB(0, 0, 0));
        }
    }
    ::ReleaseDC(window, dc);
}

int FileExists(const char* path) {
    // A file that exists but cannot be opened for reading also answers 0.
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return 0;
    std::fclose(f);
    return 1;
}

int CheckResourceModuleVersion(const char* modulePath, int variant, int major, int minor) {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(modulePath, &handle);
    if (size == 0)
        return 0;
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoA(modulePath, 0, size, block.data()))
        return 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    // The root block "\\" holds the fixed version record. `fixed` points into `block`, so the
    // vector must live until the comparison is done.
    if (!::VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO))
        return 0;
    return HIWORD(fixed->dwProductVersionMS) == variant &&
           LOWORD(fixed->dwProductVersionMS) == major && HIWORD(fixed->dwProductVersionLS) == minor;
}
