// The registry hive in memory and its REGEDIT4 text form.
#include "registry_hive.h"

#include "qx_hex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace qxhost::reg {

namespace {

// Keeps the registry as a tree of keys under five fixed roots and turns that tree into REGEDIT4
// text and back. Names are stored twice, as given and upper-cased, and lookups fold only the name
// asked for. Subkeys stay sorted by the upper-cased form while values keep the order of their
// first setting, which also fixes their order in the text. HiveToText walks the tree from the
// roots; HiveFromText joins continued lines and hands each one to a Parser, which changes the tree
// through the same Key methods. The writer's choice of form for a value must stay within what the
// parser takes back byte for byte.
constexpr std::array<BYTE, 256> MakeUpperTable() {
    std::array<BYTE, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<BYTE>(i);
    for (int i = 'a'; i <= 'z'; ++i)
        t[i] = static_cast<BYTE>(i - 0x20);
    // Latin-1 letters of the code page: a-grave .. thorn, except the division sign.
    for (int i = 0xE0; i <= 0xFE; ++i)
        if (i != 0xF7)
            t[i] = static_cast<BYTE>(i - 0x20);
    t[0x9A] = 0x8A; // s caron
    t[0x9C] = 0x8C; // oe
    t[0x9E] = 0x8E; // z caron
    t[0xFF] = 0x9F; // y diaeresis
    return t;
}
constexpr std::array<BYTE, 256> UPPER = MakeUpperTable();

// Indexed by RootIndex, so the order here must follow that enum. The names are in capitals
// already, which lets them serve both as the roots' upper names and as the right-hand side of
// CompareToUpper.
const char* const ROOT_NAMES[ROOT_COUNT] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                            "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                            "HKEY_CURRENT_CONFIG"};
// Order of the roots in the text: the machine's own keys first.
const int SAVE_ORDER[ROOT_COUNT] = {ROOT_LOCAL_MACHINE, ROOT_CURRENT_USER, ROOT_CLASSES_ROOT,
                                    ROOT_USERS, ROOT_CURRENT_CONFIG};

} // namespace

BYTE UpperByte(BYTE c) {
    return UPPER[c];
}

std::string UpperName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(UPPER[static_cast<BYTE>(c)]);
    return out;
}

// Folds only the left side, so an `upper` that still holds small letters would never match. Bytes
// compare unsigned, which sorts accented letters after Z. When one name is the start of the other
// the shorter comes first: "Soft" against "SOFTWARE" agrees for four bytes, then 4 < 8 gives -1.
int CompareToUpper(std::string_view name, std::string_view upper) {
    size_t n = std::min(name.size(), upper.size());
    for (size_t i = 0; i < n; ++i) {
        BYTE a = UPPER[static_cast<BYTE>(name[i])];
        BYTE b = static_cast<BYTE>(upper[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (name.size() == upper.size())
        return 0;
    return name.size() < upper.size() ? -1 : 1;
}

size_t Key::SubkeyPosition(std::string_view n) const {
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), n,
                               [](const std::shared_ptr<Key>& k, std::string_view x) {
                                   // True while the stored key sorts before the name, so the
                                   // search stops at the first key that is equal or greater. With
                                   // A, C and E stored, "c" and "b" both give position 1, and "f"
                                   // gives 3, the end.
                                   return CompareToUpper(x, k->upper) > 0;
                               });
    return static_cast<size_t>(it - subkeys.begin());
}

Key* Key::FindSubkey(std::string_view n) const {
    size_t pos = SubkeyPosition(n);
    // The position alone does not prove a match: it may be the end of the list or the next greater
    // name.
    if (pos < subkeys.size() && CompareToUpper(n, subkeys[pos]->upper) == 0)
        return subkeys[pos].get();
    return nullptr;
}

// A linear search, since values are not sorted. The pointer goes into the vector and is good only
// until a value is added or removed.
Value* Key::FindValue(std::string_view n) {
    for (Value& v : values)
        if (CompareToUpper(n, v.upper) == 0)
            return &v;
    return nullptr;
}

Key* Key::AddSubkey(std::string_view n, bool vol) {
    auto key = std::make_shared<Key>();
    key->name = std::string(n);
    key->upper = UpperName(n);
    key->parent = this;
    key->isVolatile = vol;
    // Taken before the shared pointer is moved into the list, as `key` is empty afterwards. The
    // list owns the key; the answer is a plain pointer.
    Key* raw = key.get();
    // Inserting at the sorted position keeps the order that SubkeyPosition's binary search depends
    // on.
    subkeys.insert(subkeys.begin() + static_cast<std::ptrdiff_t>(SubkeyPosition(n)),
                   std::move(key));
    return raw;
}

void Key::RemoveSubkey(Key* child) {
    auto it = std::find_if(subkeys.begin(), subkeys.end(),
                           [child](const std::shared_ptr<Key>& k) { return k.get() == child; });
    if (it != subkeys.end())
        subkeys.erase(it);
}

void Key::SetValue(std::string_view n, DWORD type, const BYTE* data, size_t size) {
    Value* v = FindValue(n);
    if (!v) {
        // A new value goes to the end, so the text lists values in the order they first appeared.
        // A replaced one also keeps the spelling of its name from the first time.
        values.emplace_back();
        v = &values.back();
        v->name = std::string(n);
        v->upper = UpperName(n);
    }
    v->type = type;
    v->data.assign(data, data + size);
}

bool Key::RemoveValue(std::string_view n) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (CompareToUpper(n, it->upper) == 0) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

const char* RootName(int root) {
    return root >= 0 && root < ROOT_COUNT ? ROOT_NAMES[root] : "";
}

int RootFromName(std::string_view name) {
    for (int i = 0; i < ROOT_COUNT; ++i)
        if (CompareToUpper(name, ROOT_NAMES[i]) == 0)
            return i;
    return -1;
}

Hive::Hive() {
    for (int i = 0; i < ROOT_COUNT; ++i) {
        roots[i] = std::make_shared<Key>();
        roots[i]->name = ROOT_NAMES[i];
        // The root names are plain capitals, so no folding is needed here. The roots have no
        // parent, and the parser knows a root by that.
        roots[i]->upper = ROOT_NAMES[i];
    }
}

// The subkeys stay attached to the marked key, so each level must carry the mark itself: a handle
// may hold a key deep in the removed branch.
void MarkDeleted(Key* key) {
    key->deleted = true;
    for (auto& sub : key->subkeys)
        MarkDeleted(sub.get());
}

void Hive::Clear() {
    for (auto& root : roots) {
        // Starts below the roots: the root objects themselves stay in place and unmarked, and only
        // lose their contents.
        for (auto& sub : root->subkeys)
            MarkDeleted(sub.get());
        root->subkeys.clear();
        root->values.clear();
    }
}

bool IsStorableKeyName(std::string_view name) {
    if (name.empty() || name.size() > 255)
        return false;
    // A backslash would split the name into two keys when the path is read back, and a line break
    // would end the section line early.
    for (char c : name)
        if (c == '\\' || c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// Backslashes and quotes are allowed here, unlike in key names, because value names are written in
// quotes with escapes.
bool IsStorableValueName(std::string_view name) {
    for (char c : name)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

void AppendQuoted(std::string* out, std::string_view s) {
    out->push_back('"');
    for (char c : s) {
        // Only these two characters are escaped, the same two ParseQuoted accepts after a
        // backslash. The name a\b"c is written as "a\\b\"c".
        if (c == '\\' || c == '"')
            out->push_back('\\');
        out->push_back(c);
    }
    out->push_back('"');
}

// A REG_SZ is written as "text" when that form gives back exactly its bytes: one terminator
// at the end, no other NUL, no line break. Anything else is written as hex(1).
bool FitsStringForm(const std::vector<BYTE>& d) {
    // The quoted form adds one terminator on reading, so data without one would come back a byte
    // longer. Empty data therefore goes out as hex(1): with no bytes, while a single NUL is
    // written as "".
    if (d.empty() || d.back() != 0)
        return false;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0 || d[i] == '\r' || d[i] == '\n')
            return false;
    return true;
}

// Hex bytes, wrapped as the registry editor wraps them: lines under 80 columns, a trailing
// backslash, continuation lines indented by two spaces.
void AppendHex(std::string* out, size_t lineStart, const std::vector<BYTE>& d) {
    static const char HEX[] = "0123456789abcdef";
    for (size_t i = 0; i < d.size(); ++i) {
        // The check comes before each byte. At 75 columns a byte and its comma make 78 and the
        // trailing backslash 79; at 76 the line is broken first.
        if (out->size() - lineStart > 75) {
            out->append("\\\r\n  ");
            // The two spaces of indentation belong to the new line, so its start is set back by
            // two to count them.
            lineStart = out->size() - 2;
        }
        out->push_back(HEX[d[i] >> 4]);
        out->push_back(HEX[d[i] & 15]);
        if (i + 1 < d.size())
            out->push_back(',');
    }
}

void AppendValue(std::string* out, const Value& v) {
    // Taken before the name, so that the first line's width includes the name and the type prefix.
    size_t lineStart = out->size();
    if (v.name.empty())
        out->push_back('@');
    else
        AppendQuoted(out, v.name);
    out->push_back('=');
    // The short forms are used only when they lose nothing. A REG_DWORD that is not four bytes
    // long falls through to hex(4): and keeps its odd size.
    if (v.type == REG_SZ && FitsStringForm(v.data)) {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[24];
        // The data is little-endian and the text shows the number: bytes 78 56 34 12 become
        // dword:12345678. ValueLine splits it back in the same byte order.
        DWORD x = static_cast<DWORD>(v.data[0]) | (static_cast<DWORD>(v.data[1]) << 8) |
                  (static_cast<DWORD>(v.data[2]) << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(x));
        out->append(buf);
    } else {
        if (v.type == REG_BINARY) {
            out->append("hex:");
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            out->append(buf);
        }
        AppendHex(out, lineStart, v.data);
    }
    out->append("\r\n");
}

void AppendKey(std::string* out, const Key& key, const std::string& path, bool isRoot) {
    // Returns before the subkeys, so everything below a volatile key stays out of the text too,
    // even keys not marked volatile.
    if (key.isVolatile)
        return;
    // A root exists without being written, so it gets a section only when it has values. Any other
    // key is written even when empty, or it would be gone after the next load.
    if (!isRoot || !key.values.empty()) {
        out->push_back('[');
        out->append(path);
        out->append("]\r\n");
        for (const Value& v : key.values)
            AppendValue(out, v);
        out->append("\r\n");
    }
    for (const auto& sub : key.subkeys)
        AppendKey(out, *sub, path + "\\" + sub->name, false);
}

} // namespace

std::string HiveToText(const Hive& hive) {
    std::string out = "REGEDIT4\r\n\r\n";
    for (int root : SAVE_ORDER)
        AppendKey(&out, *hive.roots[root], ROOT_NAMES[root], true);
    return out;
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

std::string_view TrimRight(std::string_view s) {
    // Taking the CR off here is what lets lines end in CR LF or in a bare LF.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Reads a quoted text at the front of `s` (which starts with '"'), with \\ and \" escapes.
bool ParseQuoted(std::string_view* s, std::string* out, std::string* why) {
    out->clear();
    // Starts after the opening quote. On success `s` is left just behind the closing quote, so the
    // caller can go on with "=" or check that nothing follows.
    size_t i = 1;
    for (; i < s->size(); ++i) {
        char c = (*s)[i];
        if (c == '"') {
            s->remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= s->size() || ((*s)[i + 1] != '\\' && (*s)[i + 1] != '"')) {
                *why = "a backslash in quotes must be written \\\\ or \\\"";
                return false;
            }
            // Steps onto the escaped character, so an escaped quote is added to the text instead
            // of ending it.
            c = (*s)[++i];
        }
        out->push_back(c);
    }
    *why = "missing closing quote";
    return false;
}

bool ParseHexBytes(std::string_view s, std::vector<BYTE>* out, std::string* why) {
    out->clear();
    s = TrimLeft(TrimRight(s));
    // Empty input passes and gives no bytes, which is how a value of zero length is read back. A
    // comma at the very end is accepted as well.
    while (!s.empty()) {
        int hi = HexDigitValue(s[0]);
        if (hi < 0) {
            *why = "expected hex bytes like 0a,ff";
            return false;
        }
        int value = hi;
        size_t used = 1;
        // One digit is enough for a byte: "7,0a" gives 07 and 0a. A third digit in a row is then
        // refused, as a comma is expected there.
        if (s.size() > 1 && HexDigitValue(s[1]) >= 0) {
            value = hi * 16 + HexDigitValue(s[1]);
            used = 2;
        }
        out->push_back(static_cast<BYTE>(value));
        s = TrimLeft(s.substr(used));
        if (s.empty())
            break;
        if (s[0] != ',') {
            *why = "expected a comma between hex bytes";
            return false;
        }
        s = TrimLeft(s.substr(1));
    }
    return true;
}

// Holds the section that value lines apply to. `current` is null before the first section and
// after one that was refused or removed; `sectionBad` tells these apart, so only values before the
// first section are reported.
struct Parser {
    Hive* hive;
    std::vector<TextProblem>* problems;
    Key* current = nullptr;
    bool sectionBad = false; // values under a section we could not take are skipped quietly

    void Problem(unsigned line, std::string what) {
        if (problems)
            problems->push_back({line, std::move(what)});
    }

    void Section(unsigned line, std::string_view inner) {
        // Set to the refused state first, so that each early return below leaves the section's
        // values skipped, and only the last lines open it. A removal ends in that state too.
        current = nullptr;
        sectionBad = true;
        bool remove = !inner.empty() && inner[0] == '-';
        if (remove)
            inner.remove_prefix(1);
        size_t slash = inner.find('\\');
        // Without a backslash `slash` is npos and the whole text is the root's name.
        int root = RootFromName(inner.substr(0, slash));
        if (root < 0) {
            Problem(line, "unknown root key '" + std::string(inner.substr(0, slash)) + "'");
            return;
        }
        Key* key = hive->roots[root].get();
        std::string_view rest = slash == std::string_view::npos ? "" : inner.substr(slash + 1);
        while (!rest.empty()) {
            size_t next = rest.find('\\');
            std::string_view part = rest.substr(0, next);
            rest = next == std::string_view::npos ? "" : rest.substr(next + 1);
            // Two backslashes in a row give an empty part, which is refused here. A single one at
            // the end of the path leaves nothing to read and is accepted.
            if (!IsStorableKeyName(part)) {
                Problem(line, "bad key name '" + std::string(part) + "'");
                return;
            }
            Key* sub = key->FindSubkey(part);
            if (!sub) {
                if (remove) { // removing what is not there is done
                    sectionBad = true;
                    return;
                }
                sub = key->AddSubkey(part, false);
            }
            key = sub;
        }
        if (remove) {
            if (!key->parent) {
                Problem(line, "a root key cannot be removed");
                return;
            }
            // Marking comes first: taking the key out of its parent's list may release the last
            // reference and free it.
            MarkDeleted(key);
            key->parent->RemoveSubkey(key);
            return;
        }
        current = key;
        sectionBad = false;
    }

    void ValueLine(unsigned line, std::string_view s) {
        if (!current) {
            if (!sectionBad)
                Problem(line, "value outside a key section");
            return;
        }
        std::string name, why;
        if (s[0] == '@') {
            s.remove_prefix(1);
        } else if (s[0] == '"') {
            if (!ParseQuoted(&s, &name, &why)) {
                Problem(line, "value name: " + why);
                return;
            }
            if (!IsStorableValueName(name)) {
                Problem(line, "bad value name");
                return;
            }
        } else {
            Problem(line, "expected [key], \"name\"=value or @=value");
            return;
        }
        s = TrimLeft(s);
        if (s.empty() || s[0] != '=') {
            Problem(line, "expected '=' after the value name");
            return;
        }
        s = TrimLeft(TrimRight(s.substr(1)));
        std::vector<BYTE> data;
        DWORD type;
        // An unquoted dash deletes the value, and it is no problem if there is none. The text "-"
        // in quotes is an ordinary string.
        if (s == "-") {
            current->RemoveValue(name);
            return;
        } else if (!s.empty() && s[0] == '"') {
            std::string text;
            if (!ParseQuoted(&s, &text, &why)) {
                Problem(line, "string: " + why);
                return;
            }
            if (!TrimLeft(s).empty()) {
                Problem(line, "text after the closing quote");
                return;
            }
            type = REG_SZ;
            data.assign(text.begin(), text.end());
            data.push_back(0);
        } else if (s.substr(0, 6) == "dword:") {
            std::string_view digits = s.substr(6);
            // Eight digits are the most a DWORD holds. Fewer are read as a number, not padded on
            // the right: dword:1f is 31, stored as 1f 00 00 00.
            if (digits.empty() || digits.size() > 8 ||
                !std::all_of(digits.begin(), digits.end(),
                             [](char c) { return HexDigitValue(c) >= 0; })) {
                Problem(line, "dword: needs 1 to 8 hex digits");
                return;
            }
            DWORD x = 0;
            for (char c : digits)
                x = x * 16 + static_cast<DWORD>(HexDigitValue(c));
            type = REG_DWORD;
            data = {static_cast<BYTE>(x), static_cast<BYTE>(x >> 8), static_cast<BYTE>(x >> 16),
                    static_cast<BYTE>(x >> 24)};
        } else if (s.substr(0, 4) == "hex:" || s.substr(0, 4) == "hex(") {
            type = REG_BINARY;
            std::string_view rest = s.substr(4);
            if (s[3] == '(') {
                size_t close = rest.find("):");
                // At most eight digits keep the type within 32 bits. In hex(2):41,00 the bracket
                // closes at position 1, the type is 2 and the bytes start after the colon.
                if (close == std::string_view::npos || close == 0 || close > 8) {
                    Problem(line, "hex(type): needs a hex type number");
                    return;
                }
                type = 0;
                for (char c : rest.substr(0, close)) {
                    if (HexDigitValue(c) < 0) {
                        Problem(line, "hex(type): needs a hex type number");
                        return;
                    }
                    type = type * 16 + static_cast<DWORD>(HexDigitValue(c));
                }
                rest = rest.substr(close + 2);
            }
            if (!ParseHexBytes(rest, &data, &why)) {
                Problem(line, why);
                return;
            }
        } else {
            Problem(line, "unknown value form (expected \"text\", dword:, hex: or hex(N):)");
            return;
        }
        // Reached only when the whole line was understood, so a malformed line leaves an earlier
        // value of that name as it was.
        current->SetValue(name, type, data.data(), data.size());
    }
};

} // namespace

void HiveFromText(std::string_view text, Hive* hive, std::vector<TextProblem>* problems) {
    Parser p{hive, problems};
    unsigned lineNo = 0;
    bool sawHeader = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // One logical line: physical lines joined while they end in a backslash.
        unsigned startLine = lineNo + 1;
        std::string logical;
        bool more = true, ended = true;
        // Joins `"a"=hex:01,\` and `  02` into `"a"=hex:01,02`. The indentation of the
        // continuation is dropped, and problems are reported under the first of the joined lines.
        while (more && pos < text.size()) {
            size_t eol = text.find('\n', pos);
            ended = eol != std::string_view::npos;
            std::string_view phys = text.substr(pos, ended ? eol - pos : eol);
            pos = ended ? eol + 1 : text.size();
            ++lineNo;
            phys = TrimRight(phys);
            if (!logical.empty())
                phys = TrimLeft(phys);
            more = !phys.empty() && phys.back() == '\\';
            if (more)
                phys.remove_suffix(1);
            logical.append(phys);
        }
        // Every line the registry writes ends with a line end and no value goes on past the
        // file's end: a file that stops inside a line was cut short, and what that line holds
        // (a shortened number or hex value) is not taken.
        if (more || !ended) {
            p.Problem(startLine, more ? "the file ends inside a value (it was cut short)"
                                      : "the file ends inside a line (it was cut short)");
            return;
        }
        std::string_view s = TrimLeft(std::string_view(logical));
        // Blank lines may come before the header. If the first other line is not the header, that
        // is reported once and the line is then read as an ordinary entry.
        if (!sawHeader) {
            if (s.empty())
                continue;
            sawHeader = true;
            if (s == "REGEDIT4")
                continue;
            p.Problem(startLine, "missing REGEDIT4 header");
        }
        if (s.empty() || s[0] == ';')
            continue;
        if (s[0] == '[') {
            if (s.back() != ']') {
                p.Problem(startLine, "key section without closing ']'");
                // Drops the previous section, or the values that follow would be set in the wrong
                // key.
                p.current = nullptr;
                p.sectionBad = true;
                continue;
            }
            p.Section(startLine, s.substr(1, s.size() - 2));
            continue;
        }
        p.ValueLine(startLine, s);
    }
    // Even an empty hive is written with its header: an empty file is not one.
    if (!sawHeader)
        p.Problem(1, text.empty() ? "the file is empty (no REGEDIT4 header)"
                                  : "missing REGEDIT4 header");
}

} // namespace qxhost::reg
