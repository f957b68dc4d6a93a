// The edit control: text, selection and caret, the typing limit, and what typing does.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>
#include <cctype>

namespace qxhost {
namespace {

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

} // namespace

std::unique_ptr<Control> MakeEdit(ControlSite& site) {
    return std::make_unique<Edit>(site);
}

} // namespace qxhost
