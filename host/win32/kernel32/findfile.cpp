// FindFirstFileA, FindNextFileA, FindClose: the files of one machine folder matching a pattern.
// The listing is taken whole at the first call and handed out in name order, which is the order
// the Windows file system lists a folder in.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "paths.h"

namespace {

// Lists the entries of one host folder whose names match a Windows wildcard pattern.
// FindFirstFileA resolves the path, filters the folder and sorts the matches into a FindState,
// whose address becomes the search handle. FindNextFileA moves a cursor through that stored list,
// so entries created later do not appear, and FindClose frees it. Nothing here locks the state, so
// calls on one handle must not overlap, and the handle is dead after FindClose.
struct FindState {
    std::vector<std::filesystem::directory_entry> entries;
    size_t next = 0;
};

// Folds ASCII letters only; other bytes must match exactly.
char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// '*' any run, '?' one character, letter case ignored.
bool Matches(const char* pattern, const char* name) {
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*') {
        // Tries each length for the run, from nothing up to the whole rest of the name. For
        // "*.txt" against "a.txt" the star first takes nothing and '.' fails against 'a'; then it
        // takes "a" and the rest matches.
        for (const char* n = name;; ++n) {
            if (Matches(pattern + 1, n))
                return true;
            if (*n == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    if (*pattern != '?' && Fold(*pattern) != Fold(*name))
        return false;
    return Matches(pattern + 1, name + 1);
}

void Fill(const std::filesystem::directory_entry& entry, LPWIN32_FIND_DATAA data) {
    // Zeroing first supplies the name's terminator and leaves the fields not set below, such as
    // the times, at 0.
    std::memset(data, 0, sizeof *data);
    std::error_code ec;
    const bool folder = entry.is_directory(ec);
    data->dwFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!folder) {
        // The size is split into 32-bit halves: 5 GiB (0x140000000) gives low 0x40000000 and high
        // 1. If the query fails, both stay 0.
        const uintmax_t size = entry.file_size(ec);
        if (!ec) {
            data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
            data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        }
    }
    const std::string name = entry.path().filename().string();
    const size_t n = std::min(name.size(), sizeof data->cFileName - 1);
    std::memcpy(data->cFileName, name.data(), n);
}

} // namespace

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string full;
    if (!qxhost::FullWindowsPath(lpFileName, &full)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const size_t cut = full.rfind('\\');
    const std::string folder = full.substr(0, cut);
    const std::string pattern = full.substr(cut + 1);
    std::string hostFolder;
    std::error_code ec;
    // A drive root needs its backslash back: "C:\*.txt" splits into "C:" and "*.txt", and the
    // folder becomes "C:\".
    if (!qxhost::WindowsToHostPath(folder.size() == 2 ? folder + "\\" : folder, &hostFolder) ||
        !std::filesystem::is_directory(hostFolder, ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<FindState>();
    for (const auto& entry : std::filesystem::directory_iterator(hostFolder, ec))
        if (Matches(pattern.c_str(), entry.path().filename().string().c_str()))
            state->entries.push_back(entry);
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // directory_iterator promises no order, so the name order has to be made here.
    std::sort(state->entries.begin(), state->entries.end(), [](const auto& a, const auto& b) {
        return qxhost::FoldCase(a.path().filename().string()) <
               qxhost::FoldCase(b.path().filename().string());
    });
    Fill(state->entries[0], lpFindFileData);
    state->next = 1;
    return reinterpret_cast<HANDLE>(state.release());
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FindState* state = reinterpret_cast<FindState*>(hFindFile);
    // The cursor stays put at the end, so further calls keep failing the same way.
    if (state->next >= state->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(state->entries[state->next++], lpFindFileData);
    return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile) {
    if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete reinterpret_cast<FindState*>(hFindFile);
    return TRUE;
}
