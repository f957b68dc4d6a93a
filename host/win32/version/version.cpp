// Version blocks: GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA over the
// version resource a module file carries, read from the file without loading it.
//
// The block handed out is the resource's own (UTF-16) form, followed by a marker and as many
// bytes again: VerQueryValueA puts the Windows-1252 form of a text value there, at the text's
// own offset, so the pointers it answers stay valid as long as the caller's block.
#include <windows.h>
#include <winver.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "win32/kernel32/paths.h"
#include "win32/kernel32/resource.h"

namespace {

constexpr WORD TYPE_VERSION = 16;
constexpr char MARKER[4] = {'Q', 'X', 'V', 'A'};

uint16_t Le16(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
size_t Align4(size_t v) {
    return (v + 3) & ~static_cast<size_t>(3);
}

// The version resource of a Windows path, with its Win32 error when there is none.
DWORD ReadVersionResource(LPCSTR file, std::vector<BYTE>* block) {
    if (!file || !*file)
        return ERROR_INVALID_PARAMETER;
    std::string host;
    if (!qxhost::WindowsToHostPath(file, &host))
        return ERROR_FILE_NOT_FOUND;
    if (access(host.c_str(), R_OK) != 0) {
        // A bare module name is found where the loader would find it.
        std::string name = file;
        if (name.find_first_of("\\/:") != std::string::npos ||
            !qxhost::WindowsToHostPath(qxhost::SystemDirectory() + "\\" + name, &host) ||
            access(host.c_str(), R_OK) != 0)
            return ERROR_FILE_NOT_FOUND;
    }
    std::vector<BYTE> res;
    if (!qxhost::FileResourceImage(host, &res))
        return ERROR_RESOURCE_DATA_NOT_FOUND;
    std::vector<qxhost::ResourceEntry> entries;
    qxhost::ParseResourceFile(res.data(), res.size(), &entries);
    for (const qxhost::ResourceEntry& e : entries) {
        if (e.typeId == TYPE_VERSION && e.size >= 6) {
            // The block's own length bounds every later read of it (VerQueryValueA has no
            // other size): one that claims more than the entry holds is refused.
            size_t length = Le16(e.data);
            if (length < 6 || length > e.size)
                return ERROR_INVALID_DATA;
            block->assign(e.data, e.data + length);
            return 0;
        }
    }
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

// One node of the block: length, value length, type, key, then value and children, each
// DWORD-aligned from the block's start.
struct Node {
    size_t at = 0;
    size_t end = 0;
    WORD valueLength = 0;
    WORD type = 0;
    std::string key;
    size_t value = 0;
    size_t children = 0;
};

bool ReadNode(const BYTE* block, size_t at, size_t limit, Node* n) {
    if (at + 6 > limit)
        return false;
    size_t length = Le16(block + at);
    if (length < 6 || length > limit - at)
        return false;
    n->at = at;
    n->end = at + length;
    n->valueLength = Le16(block + at + 2);
    n->type = Le16(block + at + 4);
    n->key.clear();
    size_t pos = at + 6;
    for (;;) {
        if (pos + 2 > n->end)
            return false;
        WORD c = Le16(block + pos);
        pos += 2;
        if (!c)
            break;
        n->key.push_back(qxhost::WideTo1252(c));
    }
    n->value = Align4(pos);
    size_t valueBytes = n->type == 1 ? size_t{n->valueLength} * 2 : n->valueLength;
    if (n->value > n->end || valueBytes > n->end - n->value)
        return false;
    n->children = Align4(n->value + valueBytes);
    return true;
}

} // namespace

extern "C" DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<BYTE> block;
    DWORD error = ReadVersionResource(lptstrFilename, &block);
    if (error) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(Align4(block.size()) * 2 + sizeof MARKER);
}

extern "C" BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen,
                                           LPVOID lpData) {
    if (!lpData || !dwLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> block;
    DWORD error = ReadVersionResource(lptstrFilename, &block);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    auto* out = static_cast<BYTE*>(lpData);
    size_t whole = Align4(block.size()) * 2 + sizeof MARKER;
    memset(out, 0, std::min<size_t>(dwLen, whole));
    memcpy(out, block.data(), std::min<size_t>(dwLen, block.size()));
    // Room for the converted texts only when the caller gave the size asked for.
    if (dwLen >= whole)
        memcpy(out + Align4(block.size()), MARKER, sizeof MARKER);
    return TRUE;
}

extern "C" BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer,
                                      PUINT puLen) {
    if (puLen)
        *puLen = 0;
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = static_cast<const BYTE*>(pBlock);
    Node node;
    if (!ReadNode(block, 0, Le16(block), &node)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const size_t size = node.end;
    // Each part of the path names a child of the node reached so far.
    std::string path = lpSubBlock;
    size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '\\') {
            ++pos;
            continue;
        }
        size_t stop = path.find('\\', pos);
        std::string part = path.substr(pos, stop == std::string::npos ? stop : stop - pos);
        pos = stop == std::string::npos ? path.size() : stop;
        Node child;
        bool found = false;
        for (size_t at = node.children; at < node.end; at = Align4(child.end)) {
            if (!ReadNode(block, at, node.end, &child))
                break;
            if (qxhost::EqualNoCase(child.key, part)) {
                found = true;
                break;
            }
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        node = child;
    }
    if (!node.valueLength) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (node.type != 1) {
        *lplpBuffer = const_cast<BYTE*>(block + node.value);
        if (puLen)
            *puLen = node.valueLength;
        return TRUE;
    }
    if (memcmp(block + Align4(size), MARKER, sizeof MARKER) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The text's 1252 form at its own offset in the second half; it needs at most half the
    // bytes of its UTF-16 form, which the first half holds.
    auto* text = const_cast<char*>(reinterpret_cast<const char*>(block)) + Align4(size) +
                 sizeof MARKER + node.value;
    UINT n = 0;
    while (n < node.valueLength) {
        WORD c = Le16(block + node.value + 2 * n);
        if (!c)
            break;
        text[n++] = qxhost::WideTo1252(c);
    }
    text[n] = 0;
    *lplpBuffer = text;
    if (puLen)
        *puLen = n + 1;
    return TRUE;
}
