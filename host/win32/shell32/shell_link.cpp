// shell32: the shell link object (CLSID_ShellLink) behind IShellLinkA and IPersistFile. A link
// is kept in the machine's file system as the shell keeps it: the shell link file format, with
// the target as a local base path, and the arguments, working folder, description and icon
// location as counted code-page strings.
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win32/kernel32/paths.h"
#include "win32/kernel32/resource.h"
#include "win32/ole32/com_classes.h"

// Implements a COM object that holds a shortcut's target, arguments, working folder, description,
// icon, show command and hot key, and stores them as a shell link file. Callers fill or read the
// fields through IShellLinkA; Save turns them into bytes with Serialise and writes them, while
// Load reads a file and hands its bytes to Parse. Serialise and Parse must agree on field order
// and offsets, so a change to one needs the same change in the other. A static initialiser
// registers CreateShellLink as the class's factory.
extern "C" const CLSID CLSID_ShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IShellLinkA = {
    0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Link flags of the file header.
constexpr DWORD HAS_ID_LIST = 0x01, HAS_LINK_INFO = 0x02, HAS_NAME = 0x04, HAS_RELATIVE_PATH = 0x08,
                HAS_WORKING_DIR = 0x10, HAS_ARGUMENTS = 0x20, HAS_ICON_LOCATION = 0x40,
                IS_UNICODE = 0x80;
// Equals the bytes Serialise writes before the link info: size 4, class id 16, flags 4, attributes
// 4, times 24, file size 4, icon index 4, show command 4, hot key 2 and reserved 10, together 76.
constexpr DWORD HEADER_SIZE = 0x4C;
// Seven 32-bit fields: block size, header size, flags, and the offsets of the volume record, base
// path, network path and suffix.
constexpr DWORD LINK_INFO_HEADER_SIZE = 0x1C;
constexpr DWORD VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1;
constexpr DWORD DRIVE_FIXED = 3;
// The largest string a link holds (its count is 16 bits) and the largest file read back.
constexpr size_t STRING_LIMIT = 0xFFFF;
// One mebibyte; Load gives up as soon as the bytes gathered pass it.
constexpr size_t FILE_LIMIT = 1 << 20;

// Writes the low 16 bits, low byte first, and drops the rest: 0x1234 becomes 34 12.
void Put16(std::vector<BYTE>& out, DWORD v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>& out, DWORD v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Overwrites four bytes already in the buffer, for a size known only once the block after it is
// written. The caller must make sure that at + 4 is within the buffer.
void Set32(std::vector<BYTE>& out, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<BYTE>(v >> (8 * i));
}

// A bounded reader over the file's bytes: every read past the end fails the whole load.
struct Reader {
    // Held by reference, so the vector must outlive the reader.
    const std::vector<BYTE>& data;
    size_t at = 0;
    // Once false it stays false, and later reads give 0. Callers can therefore make several reads
    // and test it once, before relying on the values.
    bool ok = true;
    // Reads a little-endian number at an absolute offset without moving the position. The offset
    // is compared with the size before the subtraction, which would otherwise wrap round. In 10
    // bytes, a 4-byte read at 8 fails, as only 2 are left.
    DWORD Get(size_t at_, int bytes) {
        if (!ok || at_ > data.size() || data.size() - at_ < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        DWORD v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<DWORD>(data[at_ + i]) << (8 * i);
        return v;
    }
    // Moves on even when the read failed; that does no harm, since Get refuses everything after a
    // failure.
    DWORD Next(int bytes) {
        const DWORD v = Get(at, bytes);
        at += static_cast<size_t>(bytes);
        return v;
    }
};

// Converts the wide name to code page 1252, up to its terminator or 1040 characters, then maps it
// to a host path. An empty result means that the name has no host path.
std::string HostPathOf(LPCOLESTR name) {
    std::string windows;
    for (size_t i = 0; name[i] != 0 && i < MAX_PATH * 4; ++i) {
        char c = qxhost::WideTo1252(name[i]);
        windows.push_back(c);
    }
    std::string host;
    return qxhost::WindowsToHostPath(windows, &host) ? host : std::string();
}

// Cuts the text to fit and still returns S_OK: "abcdef" into a buffer of 5 gives "abcd" and the
// terminator. A null or zero-sized buffer is refused, which also keeps the subtraction below from
// wrapping.
HRESULT CopyOut(const std::string& text, LPSTR out, int cch) {
    if (out == nullptr || cch <= 0)
        return E_INVALIDARG;
    const size_t n = std::min(text.size(), static_cast<size_t>(cch) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return S_OK;
}

HRESULT Keep(std::string& field, LPCSTR text) {
    if (text == nullptr)
        return E_INVALIDARG;
    // Looks one character past the limit to tell a text of exactly 65535 characters, which is
    // kept, from a longer one, which is refused with the field unchanged.
    const size_t n = strnlen(text, STRING_LIMIT + 1);
    if (n > STRING_LIMIT)
        return E_INVALIDARG;
    field.assign(text, n);
    return S_OK;
}

// Has two COM bases, each with its own IUnknown part, sharing one reference count. The object
// starts with one reference, owned by its creator, and deletes itself when the last is released.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        // IUnknown is answered through the IShellLinkA base whichever interface is asked, because
        // COM compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IShellLinkA))
            *ppv = static_cast<IShellLinkA*>(this);
        else if (IsEqualIID(riid, IID_IPersistFile) || IsEqualIID(riid, IID_IPersist))
            *ppv = static_cast<IPersistFile*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied out because the member is gone after the delete.
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    // IShellLinkA
    HRESULT STDMETHODCALLTYPE GetPath(LPSTR file, int cch, WIN32_FIND_DATAA* fd, DWORD) override {
        // No details of the target are looked up, so the caller gets a zeroed block rather than
        // stale memory.
        if (fd != nullptr)
            std::memset(fd, 0, sizeof *fd);
        const HRESULT hr = CopyOut(path_, file, cch);
        // A link without a target gives an empty string and S_FALSE, which still counts as success
        // to SUCCEEDED.
        return FAILED(hr) ? hr : path_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* pidl) override {
        if (pidl != nullptr)
            *pidl = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPSTR name, int cch) override {
        return CopyOut(description_, name, cch);
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR name) override {
        return Keep(description_, name);
    }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR dir, int cch) override {
        return CopyOut(workingDir_, dir, cch);
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR dir) override {
        return Keep(workingDir_, dir);
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPSTR args, int cch) override {
        return CopyOut(arguments_, args, cch);
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR args) override { return Keep(arguments_, args); }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) override {
        if (hotkey == nullptr)
            return E_INVALIDARG;
        *hotkey = hotkey_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) override {
        hotkey_ = hotkey;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int* show) override {
        if (show == nullptr)
            return E_INVALIDARG;
        *show = show_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int show) override {
        show_ = show;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR path, int cch, int* icon) override {
        if (icon == nullptr)
            return E_INVALIDARG;
        *icon = iconIndex_;
        return CopyOut(iconPath_, path, cch);
    }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int icon) override {
        iconIndex_ = icon;
        return Keep(iconPath_, path);
    }
    // The path is accepted but not kept, and Serialise writes no relative path.
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCSTR file) override { return Keep(path_, file); }

    // IPersistFile
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (id == nullptr)
            return E_POINTER;
        *id = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR name, DWORD) override;
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR name, BOOL remember) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* name) override {
        if (name != nullptr)
            *name = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<BYTE> Serialise() const;
    bool Parse(const std::vector<BYTE>& data);

    ULONG refs_ = 1;
    // Code-page text without terminators. An empty string means the item is absent: Serialise
    // leaves its flag clear and writes nothing for it.
    std::string path_, arguments_, workingDir_, description_, iconPath_;
    int iconIndex_ = 0;
    int show_ = SW_SHOWNORMAL;
    WORD hotkey_ = 0;
    bool dirty_ = false;
};

// Builds the whole file in memory: header, link info when there is a target, the counted strings,
// then the terminal block. The flags are worked out first because the header announces which of
// the later parts follow.
std::vector<BYTE> ShellLink::Serialise() const {
    std::vector<BYTE> out;
    DWORD flags = 0;
    if (!path_.empty())
        flags |= HAS_LINK_INFO;
    if (!description_.empty())
        flags |= HAS_NAME;
    if (!workingDir_.empty())
        flags |= HAS_WORKING_DIR;
    if (!arguments_.empty())
        flags |= HAS_ARGUMENTS;
    if (!iconPath_.empty())
        flags |= HAS_ICON_LOCATION;
    Put32(out, HEADER_SIZE);
    // The first three parts of the id are numbers and go low byte first; the last eight bytes are
    // copied as they stand. Parse reads them back the same way.
    Put32(out, CLSID_ShellLink.Data1);
    Put16(out, CLSID_ShellLink.Data2);
    Put16(out, CLSID_ShellLink.Data3);
    out.insert(out.end(), std::begin(CLSID_ShellLink.Data4), std::end(CLSID_ShellLink.Data4));
    Put32(out, flags);
    Put32(out, 0); // file attributes
    for (int i = 0; i < 6; ++i)
        Put32(out, 0); // creation, access and write times
    Put32(out, 0);     // file size
    Put32(out, static_cast<DWORD>(iconIndex_));
    Put32(out, static_cast<DWORD>(show_));
    Put16(out, hotkey_);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    if (flags & HAS_LINK_INFO) {
        const size_t start = out.size();
        // Four 32-bit fields and one zero byte for the label make 17 bytes, so the path starts at
        // 28 + 17 = 45. For C:\A.EXE, 8 characters, the suffix is at 45 + 8 + 1 = 54 and the whole
        // block is 55 bytes. These offsets count from the start of the block, not of the file.
        const DWORD volumeSize = 0x11; // the volume record and an empty label
        const DWORD basePath = LINK_INFO_HEADER_SIZE + volumeSize;
        const DWORD suffix = basePath + static_cast<DWORD>(path_.size()) + 1;
        Put32(out, 0); // the size, set below
        Put32(out, LINK_INFO_HEADER_SIZE);
        Put32(out, VOLUME_ID_AND_LOCAL_BASE_PATH);
        Put32(out, LINK_INFO_HEADER_SIZE); // volume record
        Put32(out, basePath);
        Put32(out, 0); // no network path
        Put32(out, suffix);
        Put32(out, volumeSize);
        Put32(out, DRIVE_FIXED);
        Put32(out, 0);    // serial number
        Put32(out, 0x10); // label offset
        out.push_back(0);
        out.insert(out.end(), path_.begin(), path_.end());
        out.push_back(0);
        out.push_back(0); // empty common path suffix
        Set32(out, start, static_cast<DWORD>(out.size() - start));
    }
    // The order is fixed by the format, as nothing in a string says which one it is; Parse walks
    // the same order.
    for (const auto& [flag, text] : {std::pair<DWORD, const std::string*>{HAS_NAME, &description_},
                                     {HAS_WORKING_DIR, &workingDir_},
                                     {HAS_ARGUMENTS, &arguments_},
                                     {HAS_ICON_LOCATION, &iconPath_}}) {
        if ((flags & flag) == 0)
            continue;
        // The count fits in 16 bits because Keep refuses longer text and Parse reads no longer
        // count. No terminator is written: "hi" becomes 02 00 68 69.
        Put16(out, static_cast<DWORD>(text->size()));
        out.insert(out.end(), text->begin(), text->end());
    }
    Put32(out, 0); // terminal block
    return out;
}

// Reads into locals and changes the object only at the end, so a malformed file leaves the link as
// it was.
bool ShellLink::Parse(const std::vector<BYTE>& data) {
    Reader r{data};
    if (r.Next(4) != HEADER_SIZE)
        return false;
    CLSID id;
    id.Data1 = r.Next(4);
    id.Data2 = static_cast<WORD>(r.Next(2));
    id.Data3 = static_cast<WORD>(r.Next(2));
    for (BYTE& b : id.Data4)
        b = static_cast<BYTE>(r.Next(1));
    if (!r.ok || !IsEqualCLSID(id, CLSID_ShellLink))
        return false;
    const DWORD flags = r.Next(4);
    // These header fields are read at fixed offsets, past the attributes, times and file size,
    // which are not kept. The position is then set to the end of the header.
    const DWORD iconIndex = r.Get(0x38, 4);
    const DWORD show = r.Get(0x3C, 4);
    const DWORD hotkey = r.Get(0x40, 2);
    r.at = HEADER_SIZE;
    if (flags & HAS_ID_LIST)
        r.at += 2 + r.Get(r.at, 2);
    std::string path;
    if (flags & HAS_LINK_INFO) {
        const size_t start = r.at;
        const DWORD size = r.Get(start, 4);
        const DWORD infoFlags = r.Get(start + 8, 4);
        const DWORD basePath = r.Get(start + 16, 4);
        // The test of r.ok comes first: it proves that start lies within the data, so the
        // subtraction can't wrap. The block must then hold its own header and end within the file.
        if (!r.ok || size < LINK_INFO_HEADER_SIZE || data.size() - start < size)
            return false;
        // The offset comes from the file, so it must fall inside the block, and the search for the
        // terminator stops at the block's end. With size 55 and offset 45, at most 10 bytes are
        // looked at.
        if ((infoFlags & VOLUME_ID_AND_LOCAL_BASE_PATH) && basePath < size) {
            const char* text = reinterpret_cast<const char*>(&data[start + basePath]);
            path.assign(text, strnlen(text, size - basePath));
        }
        // Steps over the block by its stated size, whatever other parts it holds.
        r.at = start + size;
    }
    std::string strings[4];
    const DWORD stringFlags[4] = {HAS_NAME, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON_LOCATION};
    // The relative path, when present, sits between the name and the working folder.
    for (int i = 0; i < 4 && r.ok; ++i) {
        // Tested before the working folder's own flag, so the relative path is skipped even when
        // no working folder follows. The count is in characters: 5 take 10 bytes in a Unicode link
        // and 5 otherwise.
        if (i == 1 && (flags & HAS_RELATIVE_PATH)) {
            const DWORD count = r.Next(2);
            r.at += count * ((flags & IS_UNICODE) ? 2 : 1);
        }
        if ((flags & stringFlags[i]) == 0)
            continue;
        const DWORD count = r.Next(2);
        // Stops at the first failed read, so a count larger than the file doesn't run on to its
        // full length.
        for (DWORD c = 0; c < count && r.ok; ++c) {
            if (flags & IS_UNICODE)
                strings[i].push_back(qxhost::WideTo1252(static_cast<WORD>(r.Next(2))));
            else
                strings[i].push_back(static_cast<char>(r.Next(1)));
        }
    }
    if (!r.ok)
        return false;
    path_ = path;
    description_ = strings[0];
    workingDir_ = strings[1];
    arguments_ = strings[2];
    iconPath_ = strings[3];
    iconIndex_ = static_cast<int>(iconIndex);
    show_ = static_cast<int>(show);
    hotkey_ = static_cast<WORD>(hotkey);
    return true;
}

HRESULT ShellLink::Load(LPCOLESTR name, DWORD) {
    if (name == nullptr)
        return E_INVALIDARG;
    const std::string host = HostPathOf(name);
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::vector<BYTE> data;
    char buffer[4096];
    // The last read usually comes up short and fails, yet leaves bytes to take; gcount catches
    // them. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.insert(data.end(), buffer, buffer + in.gcount());
        if (data.size() > FILE_LIMIT)
            return E_FAIL;
    }
    if (!Parse(data))
        return E_FAIL;
    dirty_ = false;
    return S_OK;
}

HRESULT ShellLink::Save(LPCOLESTR name, BOOL) {
    if (name == nullptr)
        return E_INVALIDARG;
    const std::string host = HostPathOf(name);
    // The folder must exist: saving creates the file, never the folders above it.
    std::ofstream out;
    if (!host.empty())
        out.open(host, std::ios::binary | std::ios::trunc);
    if (!out)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const std::vector<BYTE> data = Serialise();
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.close();
    // Tested after the close because buffered bytes may reach the file only then, and a failed
    // write would otherwise go unnoticed.
    if (!out)
        return E_FAIL;
    dirty_ = false;
    return S_OK;
}

HRESULT CreateShellLink(REFIID riid, void** ppv) {
    auto* link = new ShellLink;
    const HRESULT hr = link->QueryInterface(riid, ppv);
    // Gives up the creator's reference. After a successful query the caller's reference keeps the
    // object alive; after a refused interface this was the last one, and the object is deleted.
    link->Release();
    return hr;
}

// Registration is the initialiser's side effect, run while the program's static objects are set
// up; the constant itself is not read here.
[[maybe_unused]] const bool Registered = qxhost::RegisterComClass(CLSID_ShellLink, CreateShellLink);

} // namespace
