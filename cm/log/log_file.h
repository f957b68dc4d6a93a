// A tool sheet's log file: opened for each header, row or end line and closed after it, never
// truncated except when the user asks for it, written field by field as plain bytes with CR LF
// line ends.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

inline constexpr int LOG_END_NONE = 0;
inline constexpr int LOG_END_BLANK = 1;
inline constexpr int LOG_END_LINE = 2;
inline constexpr int LOG_END_QUOTED_LINE = 3;
inline constexpr int LOG_END_COMMA = 4;

// OpenLogFile answers.
inline constexpr int LOG_OPEN_FAILED = 0;
inline constexpr int LOG_OPEN_EMPTY = 1;
inline constexpr int LOG_OPEN_APPEND = 2;

class CLogFile {
public:
    CLogFile() = default;
    ~CLogFile() { CloseLogFile(); }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Creates a missing file, keeps what it holds, and writes at its end.
    int OpenLogFile(const std::string& fileName);
    void CloseLogFile();
    bool IsLogFileEmpty() const;
    bool IsOpen() const { return m_file != nullptr; }
    // Empties the file (the user chose to overwrite it).
    static bool TruncateLogFile(const std::string& fileName);

    void WriteLogField(const char* text, int ending);
    void WriteLogField(const std::string& text, int ending) { WriteLogField(text.c_str(), ending); }
    void WriteLogNumber(const char* format, int value, int ending);
    void WriteLogString(UINT stringId, int ending);
    void WriteLogMac(const unsigned char* mac, int ending);

private:
    FILE* m_file = nullptr;
};
