// The standard controls: static, button, edit, combo box, list box and scroll bar.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qxhost {

int CompareNoCase(const std::string& a, const std::string& b) {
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
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string QuotedList(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", \"" : "\"") + items[i] + "\"";
    return out;
}

void Control::Command(WORD code) {
    m_site.SendToParent(WM_COMMAND, MAKEWPARAM(m_site.Id(), code),
                        reinterpret_cast<LPARAM>(m_site.Window()));
}

LRESULT Control::Notify(UINT code, NMHDR* header) {
    header->hwndFrom = m_site.Window();
    header->idFrom = static_cast<UINT_PTR>(m_site.Id());
    header->code = code;
    return m_site.SendToParent(WM_NOTIFY, static_cast<WPARAM>(m_site.Id()),
                               reinterpret_cast<LPARAM>(header));
}

std::string Control::Describe() const {
    std::string details = Details();
    size_t kind = std::min(details.find(' '), details.size());
    std::string head = " " + std::to_string(m_site.Id());
    if (!m_site.Visible())
        head += " hidden";
    if (!m_site.Enabled())
        head += " disabled";
    return details.insert(kind, head);
}

namespace {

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
    default:
        return false;
    }
}

// ---- Static ----

class Static final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case STM_SETICON:
        case STM_SETIMAGE: {
            HICON previous = m_icon;
            m_icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wParam : lParam);
            m_site.Redraw();
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case STM_GETICON:
        case STM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(m_icon);
            return true;
        case WM_CREATE: {
            // An icon static's text names its icon resource; the dialog loader sets the icon.
            *result = 0;
            return false;
        }
        default:
            return false;
        }
    }
    bool Click() override {
        if (!m_site.Enabled() || !(m_site.Style() & SS_NOTIFY))
            return false;
        Command(0); // STN_CLICKED
        return true;
    }
    std::string Details() const override {
        std::string out = std::string("static");
        if ((m_site.Style() & SS_TYPEMASK) == SS_ICON) {
            char buf[32];
            snprintf(buf, sizeof(buf), " icon %#lx",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_icon)));
            return out + buf;
        }
        return out + " \"" + m_site.StoredText() + "\"";
    }

private:
    HICON m_icon = nullptr;
};

// ---- Button ----

class Button final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case BM_GETCHECK:
            *result = IsCheckable() ? m_check : BST_UNCHECKED;
            return true;
        case BM_SETCHECK:
            if (IsCheckable()) {
                UINT max = ButtonType() == BS_3STATE || ButtonType() == BS_AUTO3STATE
                               ? BST_INDETERMINATE
                               : BST_CHECKED;
                m_check = static_cast<UINT>(wParam) > max ? max : static_cast<UINT>(wParam);
                m_site.Redraw();
            }
            *result = 0;
            return true;
        case BM_GETSTATE:
            *result = static_cast<LRESULT>(m_check | (m_pushed ? BST_PUSHED : 0));
            return true;
        case BM_SETSTATE:
            m_pushed = wParam != 0;
            *result = 0;
            return true;
        case BM_CLICK:
            Click();
            *result = 0;
            return true;
        case BM_SETIMAGE: {
            HANDLE previous = m_image;
            m_image = reinterpret_cast<HANDLE>(lParam);
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case BM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(m_image);
            return true;
        case WM_GETDLGCODE: {
            DWORD t = ButtonType();
            *result = t == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON | DLGC_BUTTON
                      : t == BS_PUSHBUTTON  ? DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON
                      : IsRadio()           ? DLGC_RADIOBUTTON | DLGC_BUTTON
                                            : DLGC_BUTTON;
            return true;
        }
        default:
            return false;
        }
    }

    // A click: the automatic kinds change their check first, then the parent hears BN_CLICKED.
    bool Click() override {
        if (!m_site.Enabled() || ButtonType() == BS_GROUPBOX)
            return false;
        switch (ButtonType()) {
        case BS_AUTOCHECKBOX:
            m_check = m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTO3STATE:
            m_check = (m_check + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            if (m_check != BST_CHECKED) {
                m_site.UncheckGroupRadios();
                m_check = BST_CHECKED;
            }
            break;
        default:
            break;
        }
        m_site.Redraw();
        Command(BN_CLICKED);
        return true;
    }

    std::string Details() const override {
        const char* kind = IsRadio()                     ? "radio"
                           : IsCheckable()               ? "check"
                           : ButtonType() == BS_GROUPBOX ? "group"
                                                         : "button";
        std::string out = std::string(kind);
        if (ButtonType() == BS_DEFPUSHBUTTON)
            out += " default";
        if (IsCheckable())
            out += m_check == BST_CHECKED         ? " checked"
                   : m_check == BST_INDETERMINATE ? " indeterminate"
                                                  : " unchecked";
        return out + " \"" + m_site.StoredText() + "\"";
    }

private:
    DWORD ButtonType() const { return m_site.Style() & BS_TYPEMASK; }
    bool IsRadio() const {
        return ButtonType() == BS_RADIOBUTTON || ButtonType() == BS_AUTORADIOBUTTON;
    }
    bool IsCheckable() const {
        DWORD t = ButtonType();
        return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE ||
               IsRadio();
    }
    UINT m_check = BST_UNCHECKED;
    bool m_pushed = false;
    HANDLE m_image = nullptr;
};

// ---- Edit ----

// Single-line edits take at most 0x7FFFFFFE characters once EM_LIMITTEXT(0) lifts the limit;
// the initial limit is 30000, as on Windows NT.
constexpr size_t EDIT_DEFAULT_LIMIT = 30000;
constexpr size_t EDIT_MAX_LIMIT = 0x7FFFFFFE;

class Edit final : public Control {
public:
    explicit Edit(ControlSite& site) : Control(site), m_text(site.StoredText()) {}

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (TextMessage(m_text, msg, wParam, lParam, result))
            return true;
        switch (msg) {
        case WM_SETTEXT:
            // The limit binds typing only: a program's text goes in whole, as on Windows.
            m_text = ReadText(reinterpret_cast<const char*>(lParam));
            m_site.StoreText(m_text);
            m_anchor = m_caret = 0;
            m_modified = false;
            Changed();
            *result = TRUE;
            return true;
        case EM_LIMITTEXT:
            m_limit = wParam == 0 ? EDIT_MAX_LIMIT : std::min<size_t>(wParam, EDIT_MAX_LIMIT);
            *result = 0;
            return true;
        case EM_GETLIMITTEXT:
            *result = static_cast<LRESULT>(m_limit);
            return true;
        case EM_SETSEL: {
            long start = static_cast<long>(static_cast<int>(wParam));
            long end = static_cast<long>(static_cast<int>(lParam));
            long n = static_cast<long>(m_text.size());
            if (start < 0) {
                m_anchor = m_caret = static_cast<size_t>(n); // no selection: caret at the end
            } else {
                // The caret goes to the end given, the selection runs back to the start.
                if (end < 0 || end > n)
                    end = n;
                m_anchor = static_cast<size_t>(std::min(start, n));
                m_caret = static_cast<size_t>(end);
            }
            *result = 0;
            return true;
        }
        case EM_GETSEL:
            if (wParam)
                *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(SelStart());
            if (lParam)
                *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(SelEnd());
            *result = MAKELONG(SelStart(), SelEnd());
            return true;
        case EM_REPLACESEL:
            Replace(ReadText(reinterpret_cast<const char*>(lParam)));
            *result = 0;
            return true;
        case EM_GETMODIFY:
            *result = m_modified;
            return true;
        case EM_SETMODIFY:
            m_modified = wParam != 0;
            *result = 0;
            return true;
        case EM_SETREADONLY:
            m_readOnly = wParam != 0;
            *result = TRUE;
            return true;
        case WM_GETDLGCODE:
            *result = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            return true;
        case WM_CHAR:
            TypeCharacter(static_cast<unsigned char>(wParam));
            *result = 0;
            return true;
        case WM_KEYDOWN:
            if (!Key(wParam))
                return false; // F1 and the rest: the default window procedure's
            *result = 0;
            return true;
        default:
            return false;
        }
    }

    bool Type(const std::string& text) override {
        if (!m_site.Enabled() || ReadOnly())
            return false;
        for (char c : text)
            TypeCharacter(static_cast<unsigned char>(c));
        return true;
    }

    std::string Details() const override {
        std::string out = std::string("edit");
        if (ReadOnly())
            out += " readonly";
        if (m_limit != EDIT_DEFAULT_LIMIT)
            out += " limit " + std::to_string(m_limit);
        bool password = m_site.Style() & ES_PASSWORD;
        return out + " \"" + (password ? std::string(m_text.size(), '*') : m_text) + "\"";
    }

private:
    bool ReadOnly() const { return m_readOnly || (m_site.Style() & ES_READONLY); }
    size_t SelStart() const { return std::min(m_anchor, m_caret); }
    size_t SelEnd() const { return std::max(m_anchor, m_caret); }

    char Cased(char c) const {
        DWORD style = m_site.Style();
        if (style & ES_UPPERCASE)
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (style & ES_LOWERCASE)
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c;
    }

    // A program's replacement of the selection (EM_REPLACESEL): cut at the limit with
    // EN_MAXTEXT, and one change for the whole text.
    void Replace(const std::string& input) {
        size_t kept = m_text.size() - (SelEnd() - SelStart());
        size_t room = m_limit > kept ? m_limit - kept : 0;
        std::string text = input.substr(0, std::min(room, input.size()));
        for (char& c : text)
            c = Cased(c);
        bool cut = text.size() < input.size();
        if (!text.empty() || SelEnd() != SelStart()) {
            m_text.replace(SelStart(), SelEnd() - SelStart(), text);
            m_anchor = m_caret = SelStart() + text.size();
            m_modified = true;
            Changed();
        }
        if (cut)
            Command(EN_MAXTEXT);
    }

    // One character of the keyboard (WM_CHAR): a printable one replaces the selection within the
    // limit (EN_MAXTEXT when there is no room), ES_NUMBER takes digits only (others beep),
    // backspace takes the selection or the character before the caret. Other control
    // characters (Tab, Enter, Escape) are the dialog's.
    void TypeCharacter(unsigned char c) {
        if (!m_site.Enabled() || ReadOnly())
            return;
        if (c == '\b') {
            if (SelStart() == SelEnd()) {
                if (m_caret == 0)
                    return;
                m_anchor = m_caret - 1;
            }
            Erase();
            return;
        }
        if (c < 0x20 || c == 0x7F)
            return;
        if ((m_site.Style() & ES_NUMBER) && !std::isdigit(c)) {
            MessageBeep(0xFFFFFFFF);
            return;
        }
        size_t kept = m_text.size() - (SelEnd() - SelStart());
        if (kept >= m_limit) {
            Command(EN_MAXTEXT);
            return;
        }
        m_text.replace(SelStart(), SelEnd() - SelStart(), 1, Cased(static_cast<char>(c)));
        m_anchor = m_caret = SelStart() + 1;
        m_modified = true;
        Changed();
    }

    void Erase() {
        m_text.erase(SelStart(), SelEnd() - SelStart());
        m_anchor = m_caret = SelStart();
        m_modified = true;
        Changed();
    }

    // The editing and caret keys (WM_KEYDOWN); false for the others.
    bool Key(WPARAM vk) {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        size_t caret = m_caret;
        switch (vk) {
        case VK_DELETE:
            if (ReadOnly() || !m_site.Enabled())
                return true;
            if (SelStart() == SelEnd()) {
                if (m_caret >= m_text.size())
                    return true;
                m_anchor = m_caret + 1;
            }
            Erase();
            return true;
        case VK_LEFT:
            caret = !shift && SelStart() != SelEnd() ? SelStart() : (caret > 0 ? caret - 1 : 0);
            break;
        case VK_RIGHT:
            caret =
                !shift && SelStart() != SelEnd() ? SelEnd() : std::min(caret + 1, m_text.size());
            break;
        case VK_HOME:
            caret = 0;
            break;
        case VK_END:
            caret = m_text.size();
            break;
        default:
            return false;
        }
        m_caret = caret;
        if (!shift)
            m_anchor = caret;
        m_site.Redraw();
        return true;
    }

    void Changed() {
        m_site.StoreText(m_text);
        m_site.Redraw();
        // EN_UPDATE before the control shows its new text, EN_CHANGE after.
        Command(EN_UPDATE);
        Command(EN_CHANGE);
    }

    std::string m_text;
    size_t m_limit = EDIT_DEFAULT_LIMIT;
    size_t m_anchor = 0; // the selection runs from the anchor to the caret
    size_t m_caret = 0;
    bool m_modified = false;
    bool m_readOnly = false;
};

// ---- The item list of combo and list boxes ----

struct ListItem {
    std::string text;
    LPARAM data = 0;
};

class ItemList {
public:
    // Adds at the sorted place (sorted lists, no letter case) or at the end.
    int Add(const std::string& text, bool sorted) {
        size_t at = m_items.size();
        if (sorted)
            at = static_cast<size_t>(std::upper_bound(m_items.begin(), m_items.end(), text,
                                                      [](const std::string& t, const ListItem& i) {
                                                          return CompareNoCase(t, i.text) < 0;
                                                      }) -
                                     m_items.begin());
        return Insert(static_cast<int>(at), text);
    }
    // -1 inserts at the end; an index past the end fails.
    int Insert(int index, const std::string& text) {
        if (index < -1 || index > Count())
            return -1;
        size_t at = index == -1 ? m_items.size() : static_cast<size_t>(index);
        m_items.insert(m_items.begin() + static_cast<long>(at), ListItem{text, 0});
        if (m_sel >= static_cast<int>(at))
            ++m_sel;
        return static_cast<int>(at);
    }
    // Answers the count left, or -1.
    int Delete(int index) {
        if (!Valid(index))
            return -1;
        m_items.erase(m_items.begin() + index);
        if (m_sel == index)
            m_sel = -1;
        else if (m_sel > index)
            --m_sel;
        return Count();
    }
    void Clear() {
        m_items.clear();
        m_sel = -1;
        m_top = 0;
    }
    // Exact (no letter case) or prefix search, starting after `start` and wrapping around.
    int Find(int start, const std::string& text, bool exact) const {
        int n = Count();
        if (n == 0)
            return -1;
        int first = start < -1 || start >= n ? 0 : start + 1;
        for (int k = 0; k < n; ++k) {
            int i = (first + k) % n;
            const std::string& t = m_items[static_cast<size_t>(i)].text;
            bool hit = exact ? CompareNoCase(t, text) == 0
                             : t.size() >= text.size() &&
                                   CompareNoCase(t.substr(0, text.size()), text) == 0;
            if (hit)
                return i;
        }
        return -1;
    }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    ListItem& At(int i) { return m_items[static_cast<size_t>(i)]; }
    const ListItem& At(int i) const { return m_items[static_cast<size_t>(i)]; }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (auto& i : m_items)
            out.push_back(i.text);
        return out;
    }

    // The messages both boxes answer alike, by their own numbers.
    struct Codes {
        UINT add, insert, remove, reset, count, setSel, getSel, getText, getTextLen, findExact,
            find, select, setData, getData;
        LRESULT err;
    };
    // Handles a list message; `selected` reports a selection the message changed.
    bool Message(const Codes& c, bool sorted, UINT msg, WPARAM wParam, LPARAM lParam,
                 LRESULT* result, bool* selected) {
        const char* text = reinterpret_cast<const char*>(lParam);
        int index = static_cast<int>(wParam);
        auto answer = [&](long long v) {
            *result = static_cast<LRESULT>(v);
            return true;
        };
        if (msg == c.add) {
            int i = Add(ReadText(text), sorted);
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.insert) {
            int i = Insert(index, ReadText(text));
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.remove) {
            int left = Delete(index);
            return answer(left < 0 ? c.err : left);
        }
        if (msg == c.reset) {
            Clear();
            *selected = true;
            return answer(0);
        }
        if (msg == c.count)
            return answer(Count());
        if (msg == c.setSel) {
            // -1 clears the selection; an index out of range clears it and answers the error.
            m_sel = Valid(index) ? index : -1;
            *selected = true;
            return answer(Valid(index) ? index : c.err);
        }
        if (msg == c.getSel)
            return answer(m_sel);
        if (msg == c.getText) {
            if (!Valid(index) || !text)
                return answer(c.err);
            // The caller's buffer must hold the whole text: its size is not passed.
            const std::string& t = At(index).text;
            memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
            return answer(static_cast<long long>(t.size()));
        }
        if (msg == c.getTextLen)
            return answer(Valid(index) ? static_cast<long long>(At(index).text.size()) : c.err);
        if (msg == c.findExact || msg == c.find) {
            int i = Find(index, ReadText(text), msg == c.findExact);
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.select) {
            int i = Find(index, ReadText(text), false);
            if (i >= 0) {
                m_sel = i;
                *selected = true;
            }
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.setData) {
            if (!Valid(index))
                return answer(c.err);
            At(index).data = lParam;
            return answer(0);
        }
        if (msg == c.getData)
            return answer(Valid(index) ? static_cast<long long>(At(index).data) : c.err);
        return false;
    }

    int m_sel = -1;
    int m_top = 0;

private:
    std::vector<ListItem> m_items;
};

constexpr ItemList::Codes COMBO_CODES{
    CB_ADDSTRING,  CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
    CB_SETCURSEL,  CB_GETCURSEL,    CB_GETLBTEXT,    CB_GETLBTEXTLEN, CB_FINDSTRINGEXACT,
    CB_FINDSTRING, CB_SELECTSTRING, CB_SETITEMDATA,  CB_GETITEMDATA,  CB_ERR};
constexpr ItemList::Codes LIST_CODES{
    LB_ADDSTRING,  LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
    LB_SETCURSEL,  LB_GETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,   LB_FINDSTRINGEXACT,
    LB_FINDSTRING, LB_SELECTSTRING, LB_SETITEMDATA,  LB_GETITEMDATA,  LB_ERR};

// ---- Combo box ----

class ComboBox final : public Control {
public:
    explicit ComboBox(ControlSite& site) : Control(site), m_edit(site.StoredText()) {}

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (m_list.Message(COMBO_CODES, m_site.Style() & CBS_SORT, msg, wParam, lParam, result,
                           &selected)) {
            if (selected)
                SelectionToText();
            return true;
        }
        if (TextMessage(CurrentText(), msg, wParam, lParam, result))
            return true;
        switch (msg) {
        case WM_SETTEXT: {
            std::string text = ReadText(reinterpret_cast<const char*>(lParam));
            if (HasEdit()) {
                m_edit = text;
                m_site.StoreText(m_edit);
                *result = TRUE;
            } else {
                // A drop-down list shows only its items: the text selects the matching one.
                int i = m_list.Find(-1, text, true);
                if (i >= 0)
                    m_list.m_sel = i;
                SelectionToText();
                *result = i >= 0 ? TRUE : CB_ERR;
            }
            return true;
        }
        case WM_CREATE:
            // The window is made as high as the list dropped (the template's height): it keeps
            // that for the list and is only its field while closed, as on Windows.
            if (!Simple()) {
                const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
                m_droppedHeight = cs ? DroppedHeight(cs->cy) : 0;
                SetWindowPos(m_site.Window(), nullptr, 0, 0, cs ? std::max(cs->cx, 0) : 0,
                             COMBO_FIELD_HEIGHT, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return false;
        case WM_WINDOWPOSCHANGING: {
            // A new height is the dropped list's; the window stays its field.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!Simple() && pos && !(pos->flags & SWP_NOSIZE) && pos->cy != COMBO_FIELD_HEIGHT) {
                m_droppedHeight = DroppedHeight(pos->cy);
                pos->cy = COMBO_FIELD_HEIGHT;
            }
            return false;
        }
        case CB_GETDROPPEDCONTROLRECT: {
            // Screen coordinates of the combo with its list dropped.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || !GetWindowRect(m_site.Window(), r)) {
                *result = FALSE;
                return true;
            }
            if (!Simple())
                r->bottom = r->top + std::max(m_droppedHeight, COMBO_FIELD_HEIGHT);
            *result = TRUE;
            return true;
        }
        case CB_SHOWDROPDOWN:
            if ((wParam != 0) != m_dropped) {
                m_dropped = wParam != 0;
                Command(m_dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
            }
            *result = TRUE;
            return true;
        case CB_GETDROPPEDSTATE:
            *result = m_dropped;
            return true;
        case CB_LIMITTEXT:
            m_limit = wParam == 0 ? EDIT_MAX_LIMIT : static_cast<size_t>(wParam);
            *result = TRUE;
            return true;
        case WM_GETDLGCODE:
            *result = DLGC_WANTARROWS | (HasEdit() ? DLGC_WANTCHARS | DLGC_HASSETSEL : 0);
            return true;
        case WM_CHAR:
            if (wParam >= 0x20)
                Type(std::string(1, static_cast<char>(wParam)));
            *result = 0;
            return true;
        default:
            return false;
        }
    }

    // The person opens the list, clicks item `index` and the list closes: CBN_DROPDOWN,
    // CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP. An edit's text follows the item only after
    // CBN_SELCHANGE, as on Windows (the handler reads the new item with CB_GETCURSEL).
    bool Choose(int index) override {
        if (!m_site.Enabled() || !m_list.Valid(index))
            return false;
        const bool simple = Simple();
        if (!simple) {
            m_dropped = true;
            Command(CBN_DROPDOWN);
        }
        m_list.m_sel = index;
        if (!HasEdit())
            SelectionToText();
        Command(CBN_SELCHANGE);
        if (HasEdit())
            SelectionToText();
        Command(CBN_SELENDOK);
        if (!simple) {
            m_dropped = false;
            Command(CBN_CLOSEUP);
        }
        m_site.Redraw();
        return true;
    }

    // The person opens the list and closes it without choosing (Escape, a click elsewhere).
    bool CancelChoice() override {
        if (!m_site.Enabled() || Simple())
            return false;
        m_dropped = true;
        Command(CBN_DROPDOWN);
        Command(CBN_SELENDCANCEL);
        m_dropped = false;
        Command(CBN_CLOSEUP);
        return true;
    }

    // Typing into a combo's edit: CBN_EDITUPDATE then CBN_EDITCHANGE per keystroke.
    bool Type(const std::string& text) override {
        if (!m_site.Enabled() || !HasEdit())
            return false;
        for (char c : text) {
            if (m_edit.size() >= m_limit)
                break;
            m_edit += c;
            m_site.StoreText(m_edit);
            Command(CBN_EDITUPDATE);
            Command(CBN_EDITCHANGE);
        }
        return true;
    }

    std::string Details() const override {
        std::string out = std::string("combo");
        out += " sel " + std::to_string(m_list.m_sel);
        return out + " \"" + const_cast<ComboBox*>(this)->CurrentText() + "\" [" +
               QuotedList(m_list.Texts()) + "]";
    }

private:
    bool HasEdit() const { return (m_site.Style() & 3) != CBS_DROPDOWNLIST; }
    bool Simple() const { return (m_site.Style() & 3) == CBS_SIMPLE; }
    // A height asked for, kept within what a screen rectangle adds to without overflowing.
    static int DroppedHeight(int cy) { return std::clamp(cy, 0, 0x7FFF); }
    std::string& CurrentText() { return m_edit; }
    void SelectionToText() {
        m_edit = m_list.Valid(m_list.m_sel) ? m_list.At(m_list.m_sel).text
                                            : (HasEdit() ? m_edit : std::string());
        m_site.StoreText(m_edit);
        m_site.Redraw();
    }

    ItemList m_list;
    std::string m_edit; // the edit's text, or the selected item's for a drop-down list
    bool m_dropped = false;
    int m_droppedHeight = 0; // the window's height with the list dropped
    size_t m_limit = EDIT_MAX_LIMIT;
};

// ---- List box ----

class ListBox final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (m_list.Message(LIST_CODES, m_site.Style() & LBS_SORT, msg, wParam, lParam, result,
                           &selected)) {
            if (selected)
                m_site.Redraw();
            return true;
        }
        switch (msg) {
        case LB_SETTOPINDEX:
            if (!m_list.Valid(static_cast<int>(wParam)) && wParam != 0) {
                *result = LB_ERR;
                return true;
            }
            m_list.m_top = static_cast<int>(wParam);
            *result = 0;
            return true;
        case LB_GETTOPINDEX:
            *result = m_list.m_top;
            return true;
        case LB_GETSEL:
            *result = m_list.Valid(static_cast<int>(wParam))
                          ? (m_list.m_sel == static_cast<int>(wParam) ? 1 : 0)
                          : LB_ERR;
            return true;
        case WM_GETDLGCODE:
            *result = DLGC_WANTARROWS | DLGC_WANTCHARS;
            return true;
        default:
            return false;
        }
    }
    // A click on an item: the selection moves and, with LBS_NOTIFY, the parent hears it.
    bool Choose(int index) override {
        if (!m_site.Enabled() || !m_list.Valid(index))
            return false;
        m_list.m_sel = index;
        m_site.Redraw();
        if (m_site.Style() & LBS_NOTIFY)
            Command(LBN_SELCHANGE);
        return true;
    }
    bool DoubleClick(int index) override {
        if (!Choose(index))
            return false;
        if (m_site.Style() & LBS_NOTIFY)
            Command(LBN_DBLCLK);
        return true;
    }
    std::string Details() const override {
        return std::string("list") + " sel " + std::to_string(m_list.m_sel) + " [" +
               QuotedList(m_list.Texts()) + "]";
    }

private:
    ItemList m_list;
};

// ---- Scroll bar ----

class ScrollBar final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case SBM_SETPOS: {
            int previous = m_pos;
            m_pos = Clamp(static_cast<int>(wParam));
            m_site.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETPOS:
            *result = m_pos;
            return true;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int previous = m_pos;
            m_min = static_cast<int>(wParam);
            m_max = static_cast<int>(lParam);
            m_pos = Clamp(m_pos);
            m_site.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETRANGE:
            if (wParam)
                *reinterpret_cast<int*>(wParam) = m_min;
            if (lParam)
                *reinterpret_cast<int*>(lParam) = m_max;
            *result = 0;
            return true;
        default:
            return false;
        }
    }
    // The desktop scrolls by a line, a page or to a thumb position: the control itself does
    // not move (as on Windows, the parent's WM_VSCROLL / WM_HSCROLL handler sets it).
    bool ScrollBy(int code, int thumb) {
        if (!m_site.Enabled())
            return false;
        UINT msg = (m_site.Style() & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        m_site.SendToParent(msg, MAKEWPARAM(code, thumb),
                            reinterpret_cast<LPARAM>(m_site.Window()));
        m_site.SendToParent(msg, MAKEWPARAM(SB_ENDSCROLL, 0),
                            reinterpret_cast<LPARAM>(m_site.Window()));
        return true;
    }
    bool Choose(int position) override { return ScrollBy(SB_THUMBPOSITION, position); }
    std::string Details() const override {
        return std::string("scrollbar") + " " + std::to_string(m_pos) + " of " +
               std::to_string(m_min) + ".." + std::to_string(m_max);
    }

private:
    int Clamp(int v) const {
        int lo = std::min(m_min, m_max);
        int hi = std::max(m_min, m_max);
        return std::max(lo, std::min(hi, v));
    }
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
};

} // namespace

std::unique_ptr<Control> MakeControl(const std::string& className, ControlSite& site) {
    std::string name = className;
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "STATIC")
        return std::make_unique<Static>(site);
    if (name == "BUTTON")
        return std::make_unique<Button>(site);
    if (name == "EDIT")
        return std::make_unique<Edit>(site);
    if (name == "COMBOBOX")
        return std::make_unique<ComboBox>(site);
    if (name == "LISTBOX")
        return std::make_unique<ListBox>(site);
    if (name == "SCROLLBAR")
        return std::make_unique<ScrollBar>(site);
    if (name == "SYSLISTVIEW32")
        return MakeListView(site);
    if (name == "SYSTABCONTROL32")
        return MakeTabControl(site);
    if (name == "MSCTLS_PROGRESS32")
        return MakeProgressBar(site);
    return nullptr;
}

} // namespace qxhost
