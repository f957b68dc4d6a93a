// Dialog templates built in memory in their standard binary form, and a log the test windows
// write their calls to.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_test.h"

namespace uitest {

// Builds a DLGTEMPLATE with its items: no menu, the default class, a caption, and the
// MS Sans Serif 8 font.
class DialogTemplate {
public:
    DialogTemplate(DWORD style, short cx, short cy, const char* caption) {
        Put32(style | DS_SETFONT);
        Put32(0);
        m_nCountAt = m_bytes.size();
        Put16(0);
        Put16(0);
        Put16(0);
        Put16(static_cast<WORD>(cx));
        Put16(static_cast<WORD>(cy));
        Put16(0); // no menu
        Put16(0); // default class
        PutText(caption);
        Put16(8);
        PutText("MS Sans Serif");
    }

    // A control of a predefined class (0x0080 button, 0x0081 edit, 0x0082 static, ...).
    DialogTemplate& Item(WORD atom, WORD id, DWORD style, short x, short y, short cx, short cy,
                         const char* text) {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
        Put32(style | WS_CHILD | WS_VISIBLE);
        Put32(0);
        Put16(static_cast<WORD>(x));
        Put16(static_cast<WORD>(y));
        Put16(static_cast<WORD>(cx));
        Put16(static_cast<WORD>(cy));
        Put16(id);
        Put16(0xFFFF);
        Put16(atom);
        PutText(text);
        Put16(0); // no creation data
        WORD count = 0;
        std::memcpy(&count, &m_bytes[m_nCountAt], 2);
        ++count;
        std::memcpy(&m_bytes[m_nCountAt], &count, 2);
        m_aligned.clear();
        return *this;
    }
    DialogTemplate& Button(WORD id, const char* text, short x = 4, short y = 4) {
        return Item(0x0080, id, BS_PUSHBUTTON | WS_TABSTOP, x, y, 40, 14, text);
    }
    DialogTemplate& Static(WORD id, const char* text, short x = 4, short y = 24) {
        return Item(0x0082, id, 0, x, y, 80, 10, text);
    }

    size_t Size() const { return m_bytes.size(); }

    // The template, DWORD-aligned as a resource would be; stays valid until the next Item.
    LPCDLGTEMPLATEA Get() {
        if (m_aligned.empty()) {
            m_aligned.assign((m_bytes.size() + 3) / 4, 0);
            std::memcpy(m_aligned.data(), m_bytes.data(), m_bytes.size());
        }
        return reinterpret_cast<LPCDLGTEMPLATEA>(m_aligned.data());
    }

private:
    void Put16(WORD w) {
        m_bytes.push_back(static_cast<BYTE>(w & 0xFF));
        m_bytes.push_back(static_cast<BYTE>(w >> 8));
    }
    void Put32(DWORD d) {
        Put16(static_cast<WORD>(d & 0xFFFF));
        Put16(static_cast<WORD>(d >> 16));
    }
    void PutText(const char* text) {
        for (const char* p = text; *p; ++p)
            Put16(static_cast<BYTE>(*p));
        Put16(0);
    }

    std::vector<BYTE> m_bytes;
    std::vector<DWORD> m_aligned;
    size_t m_nCountAt = 0;
};

// What the test windows did, in order.
struct CallLog {
    std::vector<std::string> calls;
    void Add(const std::string& call) { calls.push_back(call); }
    std::string Joined() const {
        std::string all;
        for (const std::string& c : calls)
            all += (all.empty() ? "" : " ") + c;
        return all;
    }
};

} // namespace uitest
