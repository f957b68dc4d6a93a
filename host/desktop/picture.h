// Pictures of the desktop: any window with its children, the tray and the menus shown, drawn
// plainly in the classic grey look with the desktop's own bitmap font, and written as PNG files
// for people to look at. The text rendering (desktop.h) is what tests compare; the pictures
// are what a person checks at a glance.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace qxhost {

// An RGB image, rows top down, one 0xRRGGBB value a pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Picture() = default;
    Picture(int w, int h, uint32_t fill);
    // Makes it `w` x `h` and every pixel `fill`, in the storage it has where that is enough.
    void Reset(int w, int h, uint32_t fill);
    // The pixel at (x, y); 0 outside the image.
    uint32_t At(int x, int y) const;
    // Inline: drawing sets every pixel of a window through it.
    void Set(int x, int y, uint32_t rgb) {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = rgb;
    }
};

// The colours of the look, as 0xRRGGBB.
constexpr uint32_t PICTURE_FACE = 0xC0C0C0;      // dialogs, buttons, bars
constexpr uint32_t PICTURE_HIGHLIGHT = 0xFFFFFF; // lit edges
constexpr uint32_t PICTURE_SHADOW = 0x808080;    // shaded edges, grayed text
constexpr uint32_t PICTURE_DARK = 0x404040;      // outer shaded edges
constexpr uint32_t PICTURE_INK = 0x000000;       // text, marks
constexpr uint32_t PICTURE_WINDOW = 0xFFFFFF;    // edit and list backgrounds
constexpr uint32_t PICTURE_CAPTION = 0x000080;   // the caption bar and selected rows
constexpr uint32_t PICTURE_TIP = 0xFFFFE1;       // tooltips
constexpr uint32_t PICTURE_DESKTOP = 0x008080;   // the desktop behind menus

// The largest picture drawn (a side); a window larger than this is cut.
constexpr int PICTURE_MAX_SIDE = 4096;

// Draws `text` (Windows-1252) with its top-left cell at (x, y). '&' marks the next character's
// mnemonic (underlined) unless `prefix` is false; "&&" is one '&'.
void PictureText(Picture* picture, int x, int y, const std::string& text, uint32_t rgb,
                 bool prefix = false);

// A window and its children as the person sees it: frame, caption and menu bar for a
// top-level window, each control drawn by its kind and state, and what the window's own
// painting drew. The picture covers the window rectangle. An invalid window gives an empty
// picture.
Picture DesktopWindowPicture(HWND hwnd);
// The same drawn into `into`, in the storage it has (a picture drawn again and again).
void DesktopWindowPicture(HWND hwnd, Picture* into);
// What a point of a top-level window's picture shows, by the same layout the picture is drawn
// with (run it on the window's thread, as the drawing): the deepest visible window there, and
// for a list the row (`item`) and column, for a tab control the tab (`item`), a list view's
// column header, the caption's close box, or an item of the menu bar (its position in the
// window's menu). `window` is null outside the window.
struct PictureHit {
    HWND window = nullptr;
    int menuBarItem = -1;
    int item = -1;
    int column = -1;
    bool header = false;
    bool closeBox = false;
};
PictureHit DesktopPictureHit(HWND top, POINT screen);

// The tray: each icon with its tooltip beside it, one row per icon.
Picture DesktopTrayPicture();
// The same for icons given by their pixels (a running machine's tray, as its server lists it).
struct TrayPictureIcon {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, rows top down; drawn at 16 x 16
    std::string tip;
};
Picture TrayPicture(const std::vector<TrayPictureIcon>& icons);
// A popup menu as it was shown (a record of DesktopMenus()).
Picture DesktopMenuPicture(const MenuRecord& menu);
// The items of a menu that open a submenu, at every depth.
int DesktopMenuSubmenus(const MenuRecord& menu);
// A menu as a person opens it, one submenu at a time: only its `open`th submenu (from 0, depth
// first in the order of the lines; -1 for none) is open, with the popups that hold it. With `bar`
// the first level is a window's menu bar, the open popup dropped under its item; else it is a
// popup.
Picture DesktopMenuPicture(const MenuRecord& menu, int open, bool bar);

// Where `after` differs from `before`: the smallest rectangle holding every pixel that changed
// (picture coordinates), and true; false, with an empty rectangle, when the two are the same.
// Pictures of different sizes differ everywhere.
bool PictureChange(const Picture& before, const Picture& after, RECT* changed);
// Whether `changed` of a picture is worth sending alone, instead of the picture whole: while it
// is well under the whole. A change nearly all over is sent whole, as a new picture is.
bool PicturePartWorthSending(const Picture& picture, const RECT& changed);
// The pixels of `part` of a picture (cut to the picture), as a picture of their own.
Picture PicturePart(const Picture& picture, const RECT& part);

// A picture as the bytes of an 8-bit RGB PNG file. `fast` compresses less, for pictures sent
// often over loopback (the live view). False, with what went wrong, when the picture is empty.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error,
               bool fast = false);

// Writes a picture as an 8-bit RGB PNG file. False, with what went wrong, when the file
// cannot be written or the picture is empty.
bool WritePng(const Picture& picture, const std::string& path, std::string* error);

// Writes the desktop into `dir` (made when missing): tray.png, one window_N_TITLE.png per
// top-level window (N from 1, in the order of DesktopText; a window of no size keeps its number
// and is not drawn) and one shown_menu_N.png per menu shown, as it showed, its submenus closed.
// The files written are listed in `written`.
// False, with the reason, when one cannot be written.
bool DesktopSavePng(const std::string& dir, std::vector<std::string>* written, std::string* error);
// The same as `qxmachine show --png` writes a running machine's desktop: tray.png and
// window_N.png, numbered as above, no menus. `said` has in order each file's name, or for a
// window of no size a line that says so ("window_1: "TITLE" has no size, not drawn").
bool DesktopSaveShownPng(const std::string& dir, std::vector<std::string>* said,
                         std::string* error);

} // namespace qxhost
