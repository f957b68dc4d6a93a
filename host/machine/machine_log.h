// The machine's log file (log.txt in its folder), which every process of the machine appends to,
// kept to a size as an event log is: a line that would take log.txt past its limit first moves it
// to log.old.txt, over the older part kept before, and begins a new log.txt. So the log holds at
// most twice the limit: what the last turn moved aside, and what came since.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxhost {

constexpr uint64_t LOG_LIMIT_BYTES = 1024 * 1024;
constexpr char LOG_FILE_NAME[] = "log.txt";
constexpr char LOG_OLDER_FILE_NAME[] = "log.old.txt";

// One process's way into the log of the machine in a folder. Processes append at once, each
// through its own LogFile: a line is written whole, under a lock on the file that also keeps
// the turn to one process, and a process whose file was moved aside by another's turn finds
// the new log.txt before it writes. Not for threads at once: the caller serialises its own.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() { Close(); }

    // Opens (and creates) log.txt in `dir`; false when it cannot be opened (a folder the user
    // may not write to), and then nothing is written.
    bool Open(const std::string& dir, uint64_t limit = LOG_LIMIT_BYTES);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // Appends `text` (whole lines), turning the log first when it would pass its limit.
    bool Append(std::string_view text);

private:
    std::string path_, older_;
    uint64_t limit_ = LOG_LIMIT_BYTES;
    int fd_ = -1;
};

// Where the log of the machine in `dir` stands now, to read what is written after it; good
// across one turn of the log.
struct LogMark {
    uint64_t file = 0; // log.txt's file then
    uint64_t size = 0;
};
LogMark LogMarkNow(const std::string& dir);
// The whole lines written to the log since `mark`, without their line ends.
std::vector<std::string> LogLinesSince(const std::string& dir, const LogMark& mark);
// Reads on from `*mark`, at most about `most` bytes a call, and moves the mark past the whole
// lines it returns (without their line ends, CR LF or LF). A reader that calls again and again
// follows the log across its turns: it finishes what it had not read of the file turned (now the
// older part) before it goes on in the new log.txt, and starts at the beginning of the log when
// its mark names no file.
std::vector<std::string> LogLinesAfter(const std::string& dir, LogMark* mark, uint64_t most);

} // namespace qxhost
