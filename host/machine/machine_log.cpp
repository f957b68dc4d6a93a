// The machine's log file, kept to a size, shared by the machine's processes.
#include "machine_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace qxhost {

namespace {

std::string Join(const std::string& dir, const char* name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

bool Lock(int fd, int how) {
    while (::flock(fd, how) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

bool WriteWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// At most `most` bytes of the open file `fd` from `offset`.
std::string ReadSome(int fd, uint64_t offset, uint64_t most) {
    std::string text(static_cast<size_t>(most), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return text;
}

// Splits off the whole lines of `text` into `lines`; answers how many bytes they took.
size_t WholeLines(const std::string& text, std::vector<std::string>* lines) {
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines->push_back(std::move(line));
    }
    return at;
}

} // namespace

bool LogFile::Open(const std::string& dir, uint64_t limit) {
    Close();
    path_ = Join(dir, LOG_FILE_NAME);
    older_ = Join(dir, LOG_OLDER_FILE_NAME);
    limit_ = limit;
    fd_ = OpenForAppend(path_);
    return fd_ >= 0;
}

void LogFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool LogFile::Append(std::string_view text) {
    if (fd_ < 0)
        return false;
    // A turn by another process between taking the lock and finding the file moved is seen at
    // the next try. A process the lock's waits pass over again and again (many writers on a
    // loaded machine) may meet several turns in a row; after many it writes to the log.txt that
    // is there without the lock rather than lose its line.
    for (int tries = 0; tries < 64; ++tries) {
        if (fd_ < 0 && (fd_ = OpenForAppend(path_)) < 0)
            return false;
        if (!Lock(fd_, LOCK_EX))
            return WriteWhole(fd_, text);
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &named) != 0 ||
            !SameFile(held, named)) {
            // Another process turned the log: this file is log.old.txt now (or gone).
            Lock(fd_, LOCK_UN);
            Close();
            continue;
        }
        const uint64_t size = static_cast<uint64_t>(held.st_size);
        if (size > 0 && size + text.size() > limit_ &&
            ::rename(path_.c_str(), older_.c_str()) == 0) {
            // Still holding the full file's lock, so nobody writes to it or turns it meanwhile;
            // whoever waits for that lock finds it is no longer log.txt.
            const int fresh = OpenForAppend(path_);
            Lock(fd_, LOCK_UN);
            Close();
            fd_ = fresh;
            continue;
        }
        const bool written = WriteWhole(fd_, text);
        Lock(fd_, LOCK_UN);
        return written;
    }
    if (fd_ < 0)
        fd_ = OpenForAppend(path_);
    return fd_ >= 0 && WriteWhole(fd_, text);
}

LogMark LogMarkNow(const std::string& dir) {
    struct stat st {};
    if (::stat(Join(dir, LOG_FILE_NAME).c_str(), &st) != 0)
        return LogMark{};
    return LogMark{static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size)};
}

std::vector<std::string> LogLinesAfter(const std::string& dir, LogMark* mark, uint64_t most) {
    std::vector<std::string> lines;
    const std::string path = Join(dir, LOG_FILE_NAME);
    for (int file = 0; file < 2 && most > 0; ++file) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return lines;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return lines;
        }
        const uint64_t current = static_cast<uint64_t>(st.st_ino);
        if (mark->file != 0 && mark->file != current) {
            // The log turned since the mark: its rest is in the older part, if that is still the
            // file marked (a second turn dropped it).
            ::close(fd);
            const int older = ::open(Join(dir, LOG_OLDER_FILE_NAME).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat old {};
            if (older >= 0 && ::fstat(older, &old) == 0 &&
                static_cast<uint64_t>(old.st_ino) == mark->file &&
                static_cast<uint64_t>(old.st_size) > mark->size) {
                const std::string text = ReadSome(older, mark->size, most);
                const size_t used = WholeLines(text, &lines);
                mark->size += used;
                most -= std::min<uint64_t>(most, text.size());
                if (static_cast<uint64_t>(old.st_size) > mark->size && used > 0) {
                    ::close(older);
                    return lines; // more of the older part next time
                }
            }
            if (older >= 0)
                ::close(older);
            *mark = LogMark{current, 0};
            continue;
        }
        if (mark->file == 0 || static_cast<uint64_t>(st.st_size) < mark->size)
            *mark = LogMark{current, 0}; // no file marked yet, or one cut shorter: from its start
        const std::string text = ReadSome(fd, mark->size, most);
        ::close(fd);
        mark->size += WholeLines(text, &lines);
        break;
    }
    return lines;
}

std::vector<std::string> LogLinesSince(const std::string& dir, const LogMark& mark) {
    LogMark at = mark;
    std::vector<std::string> lines;
    for (std::vector<std::string> some; !(some = LogLinesAfter(dir, &at, LOG_LIMIT_BYTES)).empty();)
        lines.insert(lines.end(), std::make_move_iterator(some.begin()),
                     std::make_move_iterator(some.end()));
    return lines;
}

} // namespace qxhost
