// The resource functions over a module's embedded resources in our host: menus, dialogs and
// icons, and malformed resource data. Lookup by ordinal, "#n" and name, the errors of each kind
// of miss and string blocks in Windows-1252 are in resource_contract.cpp, which also runs under
// Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include "win32/user32/answers.h"
#include "machine_test.h"
#include "resource_test_support.h"
#include "win32/kernel32/resource.h"
#include "win32/user32/user.h"

namespace {

// Both modules are loaded afresh for each test: full has the menu, dialog and icons, while bare
// lacks the menu and dialog that the misses ask for.
class Resources : public qxtest::MachineTest {
protected:
    // Null until loaded. When an assertion in SetUp fails, googletest still runs TearDown, which
    // then frees only what was really loaded.
    HMODULE full = nullptr;
    HMODULE bare = nullptr;

    void SetUp() override {
        qxtest::MachineTest::SetUp();
        // The copies have to be in the system folder before the loads below, which name the
        // modules without a path.
        qxtest::InstallResourceModules(Dir());
        full = LoadLibraryA("qxrfull.dll");
        bare = LoadLibraryA("qxrbare.dll");
        ASSERT_NE(full, nullptr);
        ASSERT_NE(bare, nullptr);
    }
    void TearDown() override {
        // The modules are freed before the base class takes its machine down.
        if (full)
            FreeLibrary(full);
        if (bare)
            FreeLibrary(bare);
        qxtest::MachineTest::TearDown();
    }
};

TEST_F(Resources, MenuFromTheModule) {
    HMENU menu = LoadMenuA(full, MAKEINTRESOURCEA(200));
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> lines = qxhost::DesktopMenuText(menu);
    std::string text;
    // Joined into one text so that each check can search for an item wherever it stands, and a
    // failure prints the whole menu. The texts keep their "&", and the command number and state
    // follow in brackets.
    for (const std::string& l : lines)
        text += l + "\n";
    EXPECT_NE(text.find("&Archivo"), std::string::npos) << text;
    EXPECT_NE(text.find("&Abrir"), std::string::npos) << text;
    EXPECT_NE(text.find("Sa&lir (202, grayed)"), std::string::npos) << text;
    EXPECT_NE(text.find("Ay&uda (203)"), std::string::npos) << text;
    DestroyMenu(menu);
    EXPECT_EQ(LoadMenuA(bare, MAKEINTRESOURCEA(200)), nullptr);
}

// A module's resources are indexed once; unloading drops the index, so that a module mapped
// where another was answers with its own resources, not the other's.
TEST_F(Resources, AModuleLoadedWhereAnotherWasAnswersWithItsOwn) {
    // Looking in both modules here makes sure that an index exists for each before the first
    // unload, or there would be nothing stale to find in round one.
    ASSERT_NE(FindResourceA(full, MAKEINTRESOURCEA(200), MAKEINTRESOURCEA(4)), nullptr);
    EXPECT_EQ(FindResourceA(bare, MAKEINTRESOURCEA(200), MAKEINTRESOURCEA(4)), nullptr);
    // Where a module lands is up to the loader, so the swap is tried four times. The checks hold
    // wherever the modules land; a reused address only makes them stricter.
    for (int round = 0; round < 4; ++round) {
        HMODULE oldFull = full;
        FreeLibrary(full);
        FreeLibrary(bare);
        // Loaded the other way round, each is likely to land where the other was.
        bare = LoadLibraryA("qxrbare.dll");
        full = LoadLibraryA("qxrfull.dll");
        ASSERT_NE(full, nullptr);
        ASSERT_NE(bare, nullptr);
        EXPECT_EQ(FindResourceA(bare, MAKEINTRESOURCEA(200), MAKEINTRESOURCEA(4)), nullptr)
            << "bare.dll at " << bare << ", full.dll was at " << oldFull;
        HMENU menu = LoadMenuA(full, MAKEINTRESOURCEA(200));
        EXPECT_NE(menu, nullptr);
        DestroyMenu(menu);
    }
}

// Returns TRUE for WM_INITDIALOG, which leaves the first focus to the dialog manager, and FALSE
// for the rest, which asks for the default handling.
INT_PTR CALLBACK QuietProc(HWND, UINT msg, WPARAM, LPARAM) {
    return msg == WM_INITDIALOG;
}

TEST_F(Resources, DialogFromTheModuleWithItsControlsAndSpanishTexts) {
    HWND dlg = CreateDialogParamA(full, MAKEINTRESOURCEA(300), nullptr, QuietProc, 0);
    ASSERT_NE(dlg, nullptr);
    char text[64] = {};
    GetWindowTextA(dlg, text, sizeof text);
    EXPECT_STREQ(text, "Configuraci\xF3n");
    GetDlgItemTextA(dlg, 1001, text, sizeof text);
    // The literal is split after \xF1 because a hex escape takes in every hex digit that follows,
    // and the "a" of "al" is one.
    EXPECT_STREQ(text, "Se\xF1"
                       "al:");
    EXPECT_NE(GetDlgItem(dlg, 1002), nullptr);
    EXPECT_NE(GetDlgItem(dlg, 1003), nullptr);
    EXPECT_NE(GetDlgItem(dlg, IDOK), nullptr);
    RECT r{};
    GetWindowRect(GetDlgItem(dlg, 1002), &r);
    // The template gives sizes in dialog units, 90 by 12 for this control. Converting them with
    // the host's own functions keeps the check free of fixed pixel counts.
    EXPECT_EQ(r.right - r.left, qxhost::DialogXToPixels(90));
    EXPECT_EQ(r.bottom - r.top, qxhost::DialogYToPixels(12));
    DestroyWindow(dlg);
    EXPECT_EQ(CreateDialogParamA(bare, MAKEINTRESOURCEA(300), nullptr, QuietProc, 0), nullptr);
}

TEST_F(Resources, IconGroupGivesTheLargeImageWithAlpha) {
    HICON icon = LoadIconA(full, MAKEINTRESOURCEA(400));
    ASSERT_NE(icon, nullptr);
    qxhost::IconImage img;
    ASSERT_TRUE(qxhost::GetIconImage(icon, &img));
    EXPECT_EQ(img.name, "#400");
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 32);
    // The test icon's pattern: red = x, green = y, blue 7; opaque left half, half-transparent
    // right half; rows top down.
    for (int y : {0, 5, 31}) {
        for (int x : {0, 15, 16, 31}) {
            // A pixel is alpha, red, green, blue from the high byte down. At x = 16, y = 5 this is
            // 0x80100507: half-transparent, red 16, green 5, blue 7. Columns 15 and 16 stand on
            // either side of the change in alpha.
            uint32_t want = (x < 16 ? 0xFFu : 0x80u) << 24 | x << 16 | y << 8 | 7;
            EXPECT_EQ(img.pixels[y * 32 + x], want) << x << "," << y;
        }
    }
    DestroyIcon(icon);
    SetLastError(0);
    EXPECT_EQ(LoadIconA(full, MAKEINTRESOURCEA(401)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Resources, PalettedIconImageWithItsMask) {
    // The group's small image: 4 bits a pixel, palette index (x + y) % 16, top row masked.
    HRSRC group = FindResourceA(full, MAKEINTRESOURCEA(400), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // A group is a 6-byte header, with the image count at byte 4, followed by 14-byte entries that
    // hold the image's resource number at offset 12. The second entry's number is therefore at
    // bytes 32 and 33, low byte first.
    auto* g = static_cast<const BYTE*>(LockResource(LoadResource(full, group)));
    ASSERT_EQ(g[4], 2);
    WORD smallId = static_cast<WORD>(g[6 + 14 + 12] | (g[6 + 14 + 13] << 8));
    HRSRC image = FindResourceA(full, MAKEINTRESOURCEA(smallId), RT_ICON);
    ASSERT_NE(image, nullptr);
    int w = 0;
    int h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(qxhost::DecodeIconImage(static_cast<const BYTE*>(LoadResource(full, image)),
                                        SizeofResource(full, image), &w, &h, &px));
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 16);
    // Pixel 3 of the top row has palette index 3, but the mask wins and clears the colour along
    // with the alpha.
    EXPECT_EQ(px[3], 0u); // masked
    for (int y : {1, 9, 15}) {
        for (int x : {0, 7, 15}) {
            uint32_t i = (x + y) % 16;
            // Red falls and blue rises with the index. At x = 7, y = 1 the index is 8, so red is
            // 255 - 128 = 127, blue is 128 and the pixel is 0xFF7F0080.
            EXPECT_EQ(px[y * 16 + x], 0xFF000000u | (255 - i * 16) << 16 | i * 16) << x << "," << y;
        }
    }
    // Cut short anywhere, the image is refused rather than read past its end.
    std::vector<BYTE> bytes(static_cast<const BYTE*>(LoadResource(full, image)),
                            static_cast<const BYTE*>(LoadResource(full, image)) +
                                SizeofResource(full, image));
    // The cuts are no data, one byte short of the 40-byte header, one byte short of the 64-byte
    // palette (16 colours of 4 bytes), and one byte short of the whole image.
    for (size_t cut : {size_t{0}, size_t{39}, size_t{40 + 63}, bytes.size() - 1}) {
        std::vector<BYTE> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_FALSE(qxhost::DecodeIconImage(shorter.data(), shorter.size(), &w, &h, &px)) << cut;
    }
}

TEST(ResourceFile, MalformedEntriesStopTheWalk) {
    // One good entry (type 10, name 7, four bytes), then variations of a broken second one.
    auto entry = [](DWORD dataSize, DWORD headerSize) {
        // An entry is a 32-byte header and its data. The header size is only written into its
        // field and never changes the real length, so entry(0, 4096) is 32 bytes that claim to be
        // 4096.
        std::vector<BYTE> e(32, 0);
        auto put32 = [&e](size_t at, DWORD v) {
            for (int i = 0; i < 4; ++i)
                e[at + i] = static_cast<BYTE>(v >> (8 * i));
        };
        put32(0, dataSize);
        put32(4, headerSize);
        // 0xFFFF before a type or name says that a number follows instead of text.
        e[8] = e[9] = 0xFF;
        e[10] = 10;
        e[12] = e[13] = 0xFF;
        e[14] = 7;
        e.resize(32 + dataSize, 'd');
        return e;
    };
    std::vector<BYTE> good = entry(4, 32);
    std::vector<qxhost::ResourceEntry> entries;
    ASSERT_TRUE(qxhost::ParseResourceFile(good.data(), good.size(), &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].typeId, 10);
    EXPECT_EQ(entries[0].nameId, 7);
    EXPECT_EQ(entries[0].size, 4u);
    struct Case {
        const char* what;
        std::vector<BYTE> tail;
    } cases[] = {
        {"data past the end",
         [&] {
             auto e = entry(4, 32);
             // Leaves the header and two of the four data bytes it announces.
             e.resize(34);
             return e;
         }()},
        {"header shorter than its fields", entry(0, 16)},
        {"header past the end", entry(0, 4096)},
        {"size fields cut", {0, 0, 0}},
        {"unterminated name",
         [&] {
             auto e = entry(0, 32);
             // Without 0xFFFF at byte 12 the name is read as text, and no terminating zero comes
             // before the entry ends.
             for (size_t i = 12; i < 32; ++i)
                 e[i] = 'N';
             return e;
         }()},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> res = good;
        res.insert(res.end(), c.tail.begin(), c.tail.end());
        EXPECT_FALSE(qxhost::ParseResourceFile(res.data(), res.size(), &entries)) << c.what;
        // The same vector goes into every parse. A size of one shows that the good entry stands in
        // spite of the failure and that results do not pile up from row to row.
        EXPECT_EQ(entries.size(), 1u) << c.what;
    }
}

TEST(Codepage, Windows1252BothWays) {
    struct Case {
        WORD wide;
        unsigned char narrow;
    } cases[] = {{0x41, 0x41},   {0xF1, 0xF1}, {0x20AC, 0x80}, {0x201C, 0x93},
                 {0x0178, 0x9F}, {0x81, 0x81}, {0xA0, 0xA0},   {0xFF, 0xFF}};
    // The rows cover both the codes that are equal in the two sets and those from 0x80 to 0x9F
    // that are not, such as 0x20AC and 0x80. 0x81 has no character in Windows-1252 and passes
    // through unchanged.
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<unsigned char>(qxhost::WideTo1252(c.wide)), c.narrow) << c.wide;
        EXPECT_EQ(qxhost::Cp1252ToWide(c.narrow), c.wide) << c.wide;
    }
    // A character outside the code page becomes "?". 0x0100 shows that it is not simply cut to its
    // low byte, which would be zero.
    EXPECT_EQ(qxhost::WideTo1252(0x4E2D), '?');
    EXPECT_EQ(qxhost::WideTo1252(0x0100), '?');
}

} // namespace
