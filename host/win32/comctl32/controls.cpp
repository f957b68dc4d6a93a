// What the controls share: their notifications to the parent, their description, the text
// comparison of the lists, and the control a class name makes. Each control has its own file.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qxhost {

// Holds what every control leans on: messages to the parent, the one-line description, plain text
// queries, list comparison, and the choice of control for a class name. Nothing here keeps state;
// window, id and flags are read through the control's site at the moment of each call.
int CompareNoCase(const std::string& a, const std::string& b) {
    // Takes an unsigned char so that bytes from 0x80 up do not turn negative. Capitals lie 0x20
    // below their small letters, so 0xC4 becomes 0xE4; 0xD7 is the multiplication sign and stays.
    auto fold = [](unsigned char c) -> unsigned {
        if (c < 0x80)
            return static_cast<unsigned>(std::tolower(c));
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return c + 0x20u; // Latin-1 capitals
        return c;
    };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned x = fold(static_cast<unsigned char>(a[i]));
        unsigned y = fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text sorts first: "ab" against "ABC" gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string QuotedList(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out;
}

void Control::Command(WORD code) {
    site_.SendToParent(WM_COMMAND, MAKEWPARAM(site_.Id(), code),
                       reinterpret_cast<LPARAM>(site_.Window()));
}

LRESULT Control::Notify(UINT code, NMHDR* header) {
    header->hwndFrom = site_.Window();
    header->idFrom = static_cast<UINT_PTR>(site_.Id());
    header->code = code;
    return site_.SendToParent(WM_NOTIFY, static_cast<WPARAM>(site_.Id()),
                              reinterpret_cast<LPARAM>(header));
}

std::string Control::Describe() const {
    std::string details = Details();
    // Without a space find gives npos, which insert would reject by throwing; the clamp makes it
    // the end. For id 5, hidden, "edit readonly" becomes "edit 5 hidden readonly".
    size_t kind = std::min(details.find(' '), details.size());
    std::string head = " " + std::to_string(site_.Id());
    if (!site_.Visible())
        head += " hidden";
    if (!site_.Enabled())
        head += " disabled";
    return details.insert(kind, head);
}

// WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH on a text the control keeps itself.
bool TextMessage(std::string& text, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
    case WM_GETTEXT:
        *result = static_cast<LRESULT>(
            CopyText(text, reinterpret_cast<char*>(lParam), static_cast<size_t>(wParam)));
        return true;
    case WM_GETTEXTLENGTH:
        *result = static_cast<LRESULT>(text.size());
        return true;
    // WM_SETTEXT ends here too, as the edit handles it itself to reset selection and notify.
    default:
        return false;
    }
}

// The control keeps a reference to the site, so the site must outlive it.
std::unique_ptr<Control> MakeControl(const std::string& className, ControlSite& site) {
    std::string name = className;
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "STATIC")
        return MakeStatic(site);
    if (name == "BUTTON")
        return MakeButton(site);
    if (name == "EDIT")
        return MakeEdit(site);
    if (name == "COMBOBOX")
        return MakeComboBox(site);
    if (name == "LISTBOX")
        return MakeListBox(site);
    if (name == "SCROLLBAR")
        return MakeScrollBar(site);
    if (name == "SYSLISTVIEW32")
        return MakeListView(site);
    if (name == "SYSTABCONTROL32")
        return MakeTabControl(site);
    if (name == "MSCTLS_PROGRESS32")
        return MakeProgressBar(site);
    return nullptr;
}

} // namespace qxhost
