// The C runtime's file calls as package code makes them on Windows, reached through link-time
// wrapping (-Wl,--wrap): Windows paths map into the machine folder, and a stream opened in text
// mode (no 'b' in its mode) writes "\n" as "\r\n" and reads "\r\n" as "\n".
//
// A text stream is a cookie stream over a binary one. It is unbuffered so that every call
// reaches the translation at once and ftell reports the file's own byte position, as the
// Windows runtime does for text streams; the binary stream below keeps its buffer.
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <direct.h>
#include <io.h>

#include <map>
#include <mutex>
#include <string>

#include "win32/kernel32/paths.h"

namespace {

struct OpenMode {
    std::string host; // mode for the binary stream below: "r", "w+", "a", ... plus "b"
    bool read = false;
    bool write = false;
    bool text = true;
};

// "r", "w" or "a", then '+', 'b'/'t' and the Windows runtime's hint letters in any order; an
// encoding suffix (",ccs=...") is not supported.
bool ParseMode(const char* mode, OpenMode* out) {
    if (!mode || !*mode)
        return false;
    char kind = mode[0];
    if (kind != 'r' && kind != 'w' && kind != 'a')
        return false;
    bool plus = false, exclusive = false, binary = false, textFlag = false;
    for (const char* p = mode + 1; *p; ++p) {
        switch (*p) {
        case '+':
            plus = true;
            break;
        case 'b':
            binary = true;
            break;
        case 't':
            textFlag = true;
            break;
        case 'x':
            exclusive = true;
            break;
        case 'c':
        case 'n':
        case 'N':
        case 'S':
        case 'R':
        case 'T':
        case 'D':
            break;
        default:
            return false;
        }
    }
    if (binary && textFlag)
        return false;
    out->host = std::string(1, kind) + (plus ? "+" : "") + "b" + (exclusive ? "x" : "");
    out->read = kind == 'r' || plus;
    out->write = kind != 'r' || plus;
    out->text = !binary;
    return true;
}

struct TextStream {
    FILE* below = nullptr;
    FILE* self = nullptr;
    bool read = false;
    bool write = false;
    bool text = true;
    enum { NONE, READING, WRITING } last = NONE;
};

std::mutex g_streamsLock;
std::map<FILE*, TextStream*> g_streams;

// The C rule between reading and writing the same stream: a seek in between.
void Turn(TextStream* s, decltype(TextStream::last) to) {
    if (s->last != TextStream::NONE && s->last != to)
        fseeko(s->below, 0, SEEK_CUR);
    s->last = to;
}

ssize_t TextRead(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<TextStream*>(cookie);
    if (!s->read || !s->below) {
        errno = EBADF;
        return -1;
    }
    Turn(s, TextStream::READING);
    size_t n = 0;
    while (n < size) {
        int c = getc(s->below);
        if (c == EOF)
            break;
        if (c == '\r' && s->text) {
            int next = getc(s->below);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, s->below);
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (n == 0 && ferror(s->below))
        return -1;
    return static_cast<ssize_t>(n);
}

ssize_t TextWrite(void* cookie, const char* buffer, size_t size) {
    auto* s = static_cast<TextStream*>(cookie);
    if (!s->write || !s->below) {
        errno = EBADF;
        return 0;
    }
    Turn(s, TextStream::WRITING);
    for (size_t i = 0; i < size; ++i) {
        if (buffer[i] == '\n' && s->text && putc('\r', s->below) == EOF)
            return static_cast<ssize_t>(i);
        if (putc(buffer[i], s->below) == EOF)
            return static_cast<ssize_t>(i);
    }
    // The program's fflush and setvbuf act on the stream above and never reach this one, so
    // nothing may wait here: a log kept open by a module that unloads would lose its tail.
    fflush(s->below);
    return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* position, int whence) {
    auto* s = static_cast<TextStream*>(cookie);
    if (!s->below || fseeko(s->below, *position, whence) != 0)
        return -1;
    s->last = TextStream::NONE;
    *position = ftello(s->below);
    return *position < 0 ? -1 : 0;
}

int TextClose(void* cookie) {
    auto* s = static_cast<TextStream*>(cookie);
    {
        std::lock_guard<std::mutex> lock(g_streamsLock);
        g_streams.erase(s->self);
    }
    int result = s->below ? fclose(s->below) : 0;
    delete s;
    return result == 0 ? 0 : EOF;
}

bool MapPath(const char* path, std::string* host) {
    if (!path || !qxhost::WindowsToHostPath(path, host)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

FILE* OpenText(FILE* below, const OpenMode& mode) {
    auto* s = new TextStream{below, nullptr, mode.read, mode.write, mode.text};
    // Both directions at the cookie's level: the stream's own mode is enforced above, and a
    // freopen can then change it in place.
    FILE* f = fopencookie(s, "r+", {TextRead, TextWrite, TextSeek, TextClose});
    if (!f) {
        fclose(below);
        delete s;
        return nullptr;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    s->self = f;
    std::lock_guard<std::mutex> lock(g_streamsLock);
    g_streams[f] = s;
    return f;
}

} // namespace

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
    OpenMode m;
    if (!ParseMode(mode, &m)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host;
    if (!MapPath(path, &host))
        return nullptr;
    FILE* below = fopen(host.c_str(), m.host.c_str());
    if (!below || !m.text)
        return below;
    return OpenText(below, m);
}

// A text stream of ours is reopened in place, so the caller's FILE* keeps working with the
// new file and mode. Other streams (the standard ones) are reopened on the mapped path by the
// platform's freopen and stay untranslated.
extern "C" FILE* __wrap_freopen(const char* path, const char* mode, FILE* stream) {
    OpenMode m;
    if (!ParseMode(mode, &m)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host;
    if (!MapPath(path, &host))
        return nullptr;
    TextStream* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_streamsLock);
        auto it = g_streams.find(stream);
        if (it != g_streams.end())
            s = it->second;
    }
    if (!s)
        return freopen(host.c_str(), m.host.c_str(), stream);
    fflush(stream);
    clearerr(stream);
    if (s->below)
        fclose(s->below);
    s->below = fopen(host.c_str(), m.host.c_str());
    s->read = m.read;
    s->write = m.write;
    s->text = m.text;
    s->last = TextStream::NONE;
    if (!s->below) {
        int error = errno;
        fclose(stream);
        errno = error;
        return nullptr;
    }
    return stream;
}

extern "C" int __wrap_remove(const char* path) {
    std::string host;
    if (!MapPath(path, &host))
        return -1;
    // Windows removes files only; folders go with _rmdir.
    return unlink(host.c_str());
}

extern "C" int __wrap_rename(const char* oldName, const char* newName) {
    std::string from, to;
    if (!MapPath(oldName, &from) || !MapPath(newName, &to))
        return -1;
    // Windows does not replace an existing file.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        errno = EACCES;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

extern "C" int _access(const char* path, int mode) {
    if (mode & ~6) {
        errno = EINVAL;
        return -1;
    }
    std::string host;
    if (!MapPath(path, &host))
        return -1;
    int how = F_OK;
    if (mode & 2)
        how |= W_OK;
    if (mode & 4)
        how |= R_OK;
    return access(host.c_str(), how);
}

extern "C" int _unlink(const char* path) {
    return __wrap_remove(path);
}

extern "C" int _mkdir(const char* path) {
    std::string host;
    if (!MapPath(path, &host))
        return -1;
    return mkdir(host.c_str(), 0777);
}

extern "C" int _rmdir(const char* path) {
    std::string host;
    if (!MapPath(path, &host))
        return -1;
    return rmdir(host.c_str());
}
