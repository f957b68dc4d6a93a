// What the live view needs of a running machine, and nothing more: the desktop as pictures
// (top-level windows, the tray with its tips, message boxes and popup menus waiting for the
// person), a person's input to the machine's own windows, the air's stations to read and
// change, the card's link, and the machine's log from a point on.
//
// Two implementations answer it: LocalMachineView in the process that holds the machine's
// desktop (a machine with no server), and RemoteMachineView, which asks the machine's server
// and the programs it serves the same questions. The page and the HTTP side are the same for
// both.
#pragma once
#include "machine/machine_log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxview {

struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A picture's PNG, made the first time it is asked for: after a change the page is sent only
// the part that changed, and the whole picture is encoded only for a page that has none of it.
class ViewPng {
public:
    explicit ViewPng(Bytes png) : png_(std::move(png)) {}
    explicit ViewPng(std::function<Bytes()> encode) : encode_(std::move(encode)) {}
    // Null when the picture cannot be encoded.
    Bytes Get() const {
        std::lock_guard<std::mutex> g(lock_);
        if (encode_) {
            png_ = encode_();
            encode_ = nullptr; // and what it held with it
        }
        return png_;
    }

private:
    mutable std::mutex lock_;
    mutable std::function<Bytes()> encode_;
    mutable Bytes png_;
};
using PngRef = std::shared_ptr<const ViewPng>;

// How a window's picture came from its version `from`: `rect` of it changed (picture
// coordinates) and `png` holds that part's pixels. `from` is 0 where the page loads the
// picture whole: the window is new, changed its size, or changed nearly all over.
struct ViewPatch {
    uint64_t from = 0;
    ViewRect rect;
    Bytes png;
};

// A message box up and waiting for the person, drawn over its window by the page.
struct ViewBox {
    std::string text;
    std::string icon;         // "warning", "question", "error", "information", ""
    std::vector<int> buttons; // IDOK, IDCANCEL, ... in the order the box shows them
};

// A top-level window. `version` changes whenever its picture does.
struct ViewWindow {
    uint64_t id = 0;
    std::string title; // Windows-1252, as the program set it
    ViewRect rect;     // screen coordinates
    bool enabled = true;
    uint64_t version = 0;
    PngRef png;      // the whole picture
    ViewPatch patch; // what changed since the version before
    bool hasBox = false;
    ViewBox box;
};

struct ViewTrayIcon {
    uint32_t id = 0;
    std::string tip;  // Windows-1252
    std::string icon; // the icon's own name ("" when it has none)
    uint64_t version = 0;
    Bytes png;
};

struct ViewMenuItem {
    std::string text; // Windows-1252, with its '&' marks and a tab before the accelerator
    uint32_t id = 0;
    bool separator = false;
    bool grayed = false;
    bool checked = false;
    std::vector<ViewMenuItem> items; // a submenu's
};

// A popup menu up and waiting for the person's choice.
struct ViewMenu {
    uint64_t serial = 0;
    int x = 0, y = 0; // where the program asked for it, screen coordinates
    std::vector<ViewMenuItem> items;
};

// A file dialog open and waiting for the person: a path typed, or cancelled.
struct ViewFileDialog {
    uint64_t serial = 0;
    bool save = false;
    std::string title;
    std::string initialFile;
    std::string filter; // its parts separated by '|'
};

struct ViewDesktop {
    int width = 0, height = 0;       // the screen
    std::vector<ViewWindow> windows; // bottom first, topmost last
    std::vector<ViewTrayIcon> tray;
    std::vector<ViewMenu> menus;
    std::vector<ViewFileDialog> fileDialogs;
};

enum class InputKind {
    Click,       // left button at (x, y) of a window
    RightClick,  // right button
    DoubleClick, // left button twice
    Key,         // a key that is no character ("Enter", "Escape", "Tab", "Backspace", arrows...)
    Char,        // a character typed (Windows-1252)
    Choose,      // item `index` of the combo box `control` in the window (after a click on it)
    TrayClick,   // tray icon `tray`: button 0 left, 1 right, 2 double
    MenuChoice,  // command `command` of open menu `serial` (0 dismisses it)
    BoxAnswer,   // button `command` of the message box in the window
    FileAnswer,  // file dialog `serial`: `path` chosen, or cancelled when `path` is empty
};

struct InputEvent {
    InputKind kind = InputKind::Click;
    uint64_t window = 0;
    int x = 0, y = 0; // in the window's picture, from its top-left corner
    std::string key;
    unsigned char ch = 0;
    uint64_t control = 0;
    int index = 0;
    uint32_t tray = 0;
    int button = 0;
    uint64_t serial = 0;
    uint32_t command = 0;
    std::string path;
};

struct InputResult {
    int status = 200; // as HTTP says it: 200 done, 400 bad event, 404 no such window, 409 not now
    std::string error;
    // A click on a combo box: its items, for the page to offer as the drop-down list.
    uint64_t chooseControl = 0;
    std::vector<std::string> chooseItems;
};

struct ViewStation {
    size_t index = 0;
    std::string kind; // "base station", "peer"
    std::string ssid;
    std::string mac;
    int channel = 0;
    int signal = 0, noise = 0; // card levels 0..255 (level - 149 is dBm)
    bool on = true;
};

struct ViewLink {
    std::string state; // "no card", "port disabled", "searching", "associated", ...
    int station = -1;  // the station it is linked to
};

struct AirChange {
    // A station's signal, switched off or on again, or a base station added.
    enum class Kind { Signal, Off, Add, On } kind = Kind::Signal;
    size_t station = 0;
    int signal = 0, noise = 0, channel = 0;
    std::string ssid;
};

class MachineView {
public:
    virtual ~MachineView() = default;
    // The desktop now; pictures are drawn again only for what changed.
    virtual ViewDesktop Desktop() = 0;
    // Blocks until the desktop may have changed since the count `seen`, or `timeoutMs` passed.
    virtual uint64_t WaitForChange(uint64_t seen, unsigned timeoutMs) = 0;
    // A window as the desktop's text rendering gives it (controls, their texts and items);
    // false when there is no such window.
    virtual bool WindowText(uint64_t window, std::string* text) = 0;
    virtual InputResult Input(const InputEvent& event) = 0;
    virtual std::vector<ViewStation> Stations() = 0;
    virtual ViewLink Link() = 0;
    virtual bool ChangeAir(const AirChange& change, std::string* error) = 0;
    // The log lines written since `*at` (a place in the log, good across its turns), and the new
    // place.
    virtual std::vector<std::string> LogSince(qxhost::LogMark* at) = 0;
};

} // namespace qxview
