// Resources of modules: the binary resource file (.res) a module carries, and what the rest of
// the host reads from it (dialog and menu templates, string blocks, icons, the version block).
//
// The build embeds a module's .res whole as an ELF note named "QXRES" (type 1); the note's
// segment is loaded with the image, so a loaded module's resources are read in place from its
// program headers, and a file's are read from disk without loading it.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxhost {

// One resource of a .res: its type and name (an ordinal, or an upper-case name), language and
// data. `header` points at the entry's header inside the .res.
struct ResourceEntry {
    WORD typeId = 0; // 0 when the type is a name
    std::string typeName;
    WORD nameId = 0; // 0 when the name is a name
    std::string name;
    WORD language = 0;
    const BYTE* header = nullptr;
    const BYTE* data = nullptr;
    DWORD size = 0;
};

// Walks a .res image of `size` bytes. False (with what was read so far) when an entry's header
// or data runs past the end or is malformed.
bool ParseResourceFile(const BYTE* res, size_t size, std::vector<ResourceEntry>* entries);

// The .res embedded in a module's image; NULL stands for the program. False when the module
// carries none.
bool ModuleResourceImage(HMODULE module, const BYTE** res, size_t* size);

// The .res embedded in an ELF file on the host, read without loading it. False when the file
// cannot be read, is not an ELF file of ours or carries no resources.
bool FileResourceImage(const std::string& hostPath, std::vector<BYTE>* res);

// A resource of a loaded module by type and name, each an ordinal (MAKEINTRESOURCE), "#123"
// or a name (case-insensitive). The first language present wins.
const void* FindImageResource(HINSTANCE instance, LPCSTR name, LPCSTR type, size_t* size);
// The loader's word that a module is about to be unmapped: its resource index goes with it.
void ForgetModuleResources(HMODULE module);

// Windows-1252 for one UTF-16 unit ('?' for what the code page lacks), and the other way.
char WideTo1252(WORD unit);
WORD Cp1252ToWide(unsigned char c);

// The image of a module's icon group (the 32 by 32 one when there is one), decoded, with the
// name user32 gives its icon ("#3001" or the resource's name). False with
// ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such group, ERROR_INVALID_DATA when its
// image cannot be read.
bool LoadModuleIconImage(HINSTANCE instance, LPCSTR name, int* width, int* height,
                         std::vector<uint32_t>* pixels, std::string* label);

// Decodes an icon image as a .res or .ico file holds it (BITMAPINFOHEADER with 1, 4, 8 or
// 32 bits per pixel and its AND mask) into 0xAARRGGBB pixels, rows top down.
bool DecodeIconImage(const BYTE* data, size_t size, int* width, int* height,
                     std::vector<uint32_t>* pixels);

} // namespace qxhost
