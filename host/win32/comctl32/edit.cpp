// The edit control: text, selection and caret, the typing limit, and what typing does.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>
#include <cctype>

namespace qxhost {
namespace {

class Edit final : public Control {
public:
    explicit Edit(ControlSite& site) : Control(site), text_(site.StoredText()) {}

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        if (TextMessage(text_, msg, wParam, lParam, result))
            return true;
        switch (msg) {
        case WM_SETTEXT:
            // The limit binds typing only: a program's text goes in whole, as on Windows.
            text_ = ReadText(reinterpret_cast<const char*>(lParam));
            site_.StoreText(text_);
            anchor_ = caret_ = 0;
            modified_ = false;
            Changed();
            *result = TRUE;
            return true;
        case EM_LIMITTEXT:
            limit_ = wParam == 0 ? EDIT_MAX_LIMIT : std::min<size_t>(wParam, EDIT_MAX_LIMIT);
            *result = 0;
            return true;
        case EM_GETLIMITTEXT:
            *result = static_cast<LRESULT>(limit_);
            return true;
        case EM_SETSEL: {
            long start = static_cast<long>(static_cast<int>(wParam));
            long end = static_cast<long>(static_cast<int>(lParam));
            long n = static_cast<long>(text_.size());
            if (start < 0) {
                anchor_ = caret_ = static_cast<size_t>(n); // no selection: caret at the end
            } else {
                // The caret goes to the end given, the selection runs back to the start.
                if (end < 0 || end > n)
                    end = n;
                anchor_ = static_cast<size_t>(std::min(start, n));
                caret_ = static_cast<size_t>(end);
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
            *result = modified_;
            return true;
        case EM_SETMODIFY:
            modified_ = wParam != 0;
            *result = 0;
            return true;
        case EM_SETREADONLY:
            readOnly_ = wParam != 0;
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
        if (!site_.Enabled() || ReadOnly())
            return false;
        for (char c : text)
            TypeCharacter(static_cast<unsigned char>(c));
        return true;
    }

    std::string Details() const override {
        std::string out = std::string("edit");
        if (ReadOnly())
            out += " readonly";
        if (limit_ != EDIT_DEFAULT_LIMIT)
            out += " limit " + std::to_string(limit_);
        bool password = site_.Style() & ES_PASSWORD;
        return out + " \"" + (password ? std::string(text_.size(), '*') : text_) + "\"";
    }

private:
    bool ReadOnly() const { return readOnly_ || (site_.Style() & ES_READONLY); }
    size_t SelStart() const { return std::min(anchor_, caret_); }
    size_t SelEnd() const { return std::max(anchor_, caret_); }

    char Cased(char c) const {
        DWORD style = site_.Style();
        if (style & ES_UPPERCASE)
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (style & ES_LOWERCASE)
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return c;
    }

    // A program's replacement of the selection (EM_REPLACESEL): cut at the limit with
    // EN_MAXTEXT, and one change for the whole text.
    void Replace(const std::string& input) {
        size_t kept = text_.size() - (SelEnd() - SelStart());
        size_t room = limit_ > kept ? limit_ - kept : 0;
        std::string text = input.substr(0, std::min(room, input.size()));
        for (char& c : text)
            c = Cased(c);
        bool cut = text.size() < input.size();
        if (!text.empty() || SelEnd() != SelStart()) {
            text_.replace(SelStart(), SelEnd() - SelStart(), text);
            anchor_ = caret_ = SelStart() + text.size();
            modified_ = true;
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
        if (!site_.Enabled() || ReadOnly())
            return;
        if (c == '\b') {
            if (SelStart() == SelEnd()) {
                if (caret_ == 0)
                    return;
                anchor_ = caret_ - 1;
            }
            Erase();
            return;
        }
        if (c < 0x20 || c == 0x7F)
            return;
        if ((site_.Style() & ES_NUMBER) && !std::isdigit(c)) {
            MessageBeep(0xFFFFFFFF);
            return;
        }
        size_t kept = text_.size() - (SelEnd() - SelStart());
        if (kept >= limit_) {
            Command(EN_MAXTEXT);
            return;
        }
        text_.replace(SelStart(), SelEnd() - SelStart(), 1, Cased(static_cast<char>(c)));
        anchor_ = caret_ = SelStart() + 1;
        modified_ = true;
        Changed();
    }

    void Erase() {
        text_.erase(SelStart(), SelEnd() - SelStart());
        anchor_ = caret_ = SelStart();
        modified_ = true;
        Changed();
    }

    // The editing and caret keys (WM_KEYDOWN); false for the others.
    bool Key(WPARAM vk) {
        const bool shift = GetKeyState(VK_SHIFT) < 0;
        size_t caret = caret_;
        switch (vk) {
        case VK_DELETE:
            if (ReadOnly() || !site_.Enabled())
                return true;
            if (SelStart() == SelEnd()) {
                if (caret_ >= text_.size())
                    return true;
                anchor_ = caret_ + 1;
            }
            Erase();
            return true;
        case VK_LEFT:
            caret = !shift && SelStart() != SelEnd() ? SelStart() : (caret > 0 ? caret - 1 : 0);
            break;
        case VK_RIGHT:
            caret = !shift && SelStart() != SelEnd() ? SelEnd() : std::min(caret + 1, text_.size());
            break;
        case VK_HOME:
            caret = 0;
            break;
        case VK_END:
            caret = text_.size();
            break;
        default:
            return false;
        }
        caret_ = caret;
        if (!shift)
            anchor_ = caret;
        site_.Redraw();
        return true;
    }

    void Changed() {
        site_.StoreText(text_);
        site_.Redraw();
        // EN_UPDATE before the control shows its new text, EN_CHANGE after.
        Command(EN_UPDATE);
        Command(EN_CHANGE);
    }

    std::string text_;
    size_t limit_ = EDIT_DEFAULT_LIMIT;
    size_t anchor_ = 0; // the selection runs from the anchor to the caret
    size_t caret_ = 0;
    bool modified_ = false;
    bool readOnly_ = false;
};

} // namespace

std::unique_ptr<Control> MakeEdit(ControlSite& site) {
    return std::make_unique<Edit>(site);
}

} // namespace qxhost
