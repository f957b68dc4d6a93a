// Log file services of the log page.
#include "log/log_file.h"

#include "core/oem_settings.h"

#include <cstring>

// Opens, fills and closes a log file. OpenLogFile first closes a file still open, then moves to
// the end before asking for the position, since a length of 0 tells a new or empty file from one
// with earlier rows. The write methods all pass through WriteLogField, which adds the separator
// its ending code names and does nothing without an open file.
int CLogFile::OpenLogFile(const std::string& fileName) {
    CloseLogFile();
    // Binary: the line ends are written as the CR LF they must be, on every build.
    m_file = std::fopen(fileName.c_str(), "ab+");
    if (m_file == nullptr)
        return LOG_OPEN_FAILED;
    std::fseek(m_file, 0, SEEK_END);
    return std::ftell(m_file) == 0 ? LOG_OPEN_EMPTY : LOG_OPEN_APPEND;
}

void CLogFile::CloseLogFile() {
    if (m_file != nullptr)
        std::fclose(m_file);
    m_file = nullptr;
}

bool CLogFile::IsLogFileEmpty() const {
    if (m_file == nullptr)
        return true;
    // The position is put back afterwards, so the question does not disturb a reader or writer of
    // the file.
    const long at = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_END);
    const bool empty = std::ftell(m_file) == 0;
    std::fseek(m_file, at, SEEK_SET);
    return empty;
}

bool CLogFile::TruncateLogFile(const std::string& fileName) {
    // Opening with "wb" is what empties the file. It uses a handle of its own, so PrepareLogFile
    // closes m_file before calling this.
    FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

void CLogFile::WriteLogField(const char* text, int ending) {
    if (m_file == nullptr)
        return;
    const char* t = text != nullptr ? text : "";
    switch (ending) {
    case LOG_END_BLANK:
        std::fprintf(m_file, "%s ", t);
        break;
    case LOG_END_LINE:
        std::fprintf(m_file, "%s\r\n", t);
        break;
    case LOG_END_QUOTED_LINE:
        std::fprintf(m_file, "\"%s\"\r\n", t);
        break;
    case LOG_END_COMMA:
        std::fprintf(m_file, "%s,", t);
        break;
    default:
        std::fputs(t, m_file);
        break;
    }
}

void CLogFile::WriteLogNumber(const char* format, int value, int ending) {
    char text[64];
    // The format must take exactly one int; a result over 63 characters is cut.
    std::snprintf(text, sizeof text, format, value);
    WriteLogField(text, ending);
}

void CLogFile::WriteLogString(UINT stringId, int ending) {
    WriteLogField(ResString(stringId), ending);
}

void CLogFile::WriteLogMac(const unsigned char* mac, int ending) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    WriteLogField(text, ending);
}
