#include "trace.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

char ReturnString[TRACE_LINE_SIZE] = "";
char GeneralErrorString[TRACE_LINE_SIZE] = "";
int DaiCompatibilityState = QX_COMPATIBILITY_UNCHECKED;

namespace {

const char LOG_FILE_NAME[] = "qxlog.txt";
#define LOG_STATE_OFF (-1)

// 0 until decided; LOG_STATE_OFF for the rest of the process once the file was missing.
int g_logState = 0;
FILE* g_logFile = nullptr;
bool g_headerWritten = false;

bool LogFileExists() {
    FILE* probe = fopen(LOG_FILE_NAME, "r");
    if (probe == nullptr) {
        return false;
    }
    fclose(probe);
    return true;
}

void OpenTraceFile() {
    if (!LogFileExists()) {
        // The file is the switch: no file, no log, and we never create one.
        g_logState = LOG_STATE_OFF;
        return;
    }
    g_logFile = fopen(LOG_FILE_NAME, "a+");
    if (g_logFile == nullptr) {
        return; // undecided: the next call tries again
    }
    // Unbuffered, so that a crash loses nothing of the trace.
    setvbuf(g_logFile, nullptr, _IONBF, 0);
    fputs("\n *** logfile opened *** \n", g_logFile);
}

const char* OrAnyFunction(const char* function) {
    return function != nullptr ? function : TRACE_ANY_FUNCTION;
}

const char* OrNormalReturn(const char* condition) {
    return condition != nullptr ? condition : TRACE_NORMAL_RETURN;
}

// A copy of a stored text for the two string exports: the caller's buffer must hold the text
// and its terminator.
int CopyStoredText(const char* function, const char* text, char* Val, unsigned* Size,
                   const char* tooSmall, int line) {
    if (Val == nullptr) {
        return TraceReturn(function, "Val == NULL", QX_INVALID_PARAMETER, line);
    }
    if (Size == nullptr) {
        return TraceReturn(function, "Size == NULL", QX_INVALID_PARAMETER, line);
    }
    size_t length = strlen(text);
    if (*Size < length + 1) {
        return TraceReturn(function, tooSmall, QX_INPUT_BUFFER_INSUFFICIENT, line);
    }
    memcpy(Val, text, length + 1);
    *Size = static_cast<unsigned>(length);
    return TraceReturn(function, nullptr, QX_SUCCESS, line);
}

} // namespace

extern "C" int __cdecl QXLog(const char* format, ...) {
    if (g_logState == LOG_STATE_OFF) {
        return -1;
    }
    if (g_logFile == nullptr) {
        OpenTraceFile();
        if (g_logFile == nullptr) {
            return -2;
        }
    }
    if (g_logState == LOG_STATE_OFF) {
        return -2;
    }
    if (!g_headerWritten) {
        g_headerWritten = true;
        // 0: the library is built for 8-bit characters.
        fprintf(g_logFile,
                ">>> CompilationMode = %d, 0/1 = ANSI/UNICODE, DAI COMPATIBILITY is %s\n", 0,
                StatusCodeName(DaiCompatibilityState));
    }
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vfprintf(g_logFile, format, args);
        va_end(args);
    }
    return 0;
}

namespace {

// The return line is formatted on every return of every export, logged or not: it is built by
// appending, which costs a fraction of a formatted print. Texts are cut at the line's end as a
// formatted print would cut them.
class LineWriter {
public:
    LineWriter(char* line, size_t size) : end_(line + size - 1), at_(line) {}
    ~LineWriter() { *at_ = '\0'; }
    LineWriter& Text(const char* text) {
        const size_t n = strnlen(text, static_cast<size_t>(end_ - at_));
        memcpy(at_, text, n);
        at_ += n;
        return *this;
    }
    LineWriter& Decimal(int value) {
        char digits[16];
        char* d = digits + sizeof(digits);
        *--d = '\0';
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : unsigned(value);
        do {
            *--d = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *--d = '-';
        return Text(d);
    }
    LineWriter& Hex8(unsigned value) {
        static const char HEX[] = "0123456789ABCDEF";
        char digits[9];
        for (int i = 7; i >= 0; --i, value >>= 4)
            digits[i] = HEX[value & 0xF];
        digits[8] = '\0';
        return Text(digits);
    }

private:
    char* end_;
    char* at_;
};

} // namespace

int TraceReturn(const char* function, const char* condition, int code, int line) {
    {
        // "\n<<< function <F> (line L) returned [C] (NAME, 0xHHHHHHHH, D)\n"
        LineWriter w(ReturnString, sizeof(ReturnString));
        w.Text("\n<<< function <").Text(OrAnyFunction(function)).Text("> (line ").Decimal(line);
        w.Text(") returned [").Text(OrNormalReturn(condition)).Text("] (");
        w.Text(StatusCodeName(code)).Text(", 0x").Hex8(static_cast<unsigned>(code)).Text(", ");
        w.Decimal(code).Text(")\n");
    }
    // The line holds caller texts (condition texts such as "Val->Size % 4"): never a format.
    QXLog("%s", ReturnString);
    return code;
}

void LogConditionally(const char* function, const char* condition) {
    char line[1024];
    snprintf(line, sizeof(line), "\n<<< function <%s> logs [%s] conditionally\n",
             OrAnyFunction(function), OrNormalReturn(condition));
    QXLog("%s", line);
}

int QXGeneralErrorStringSet(const char* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    snprintf(GeneralErrorString, sizeof(GeneralErrorString), "%s", Val);
    QXLog("GeneralErrorString set to <%s>\n", GeneralErrorString);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXReturnStringGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    // The text handed out is the previous export's return line: this call's own replaces it
    // only on the way out.
    return CopyStoredText(__func__, ReturnString, Val, Size, "*Size < (strlen (ReturnString) + 1)",
                          __LINE__);
}

extern "C" int WINAPI QXGeneralErrorStringGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    return CopyStoredText(__func__, GeneralErrorString, Val, Size,
                          "*Size < (_tcslen (GeneralErrorString) + 1)", __LINE__);
}

void IntToBinaryText(unsigned value, char text[40]) {
    size_t at = 0;
    for (int bit = 31; bit >= 0; --bit) {
        text[at++] = (value >> bit) & 1u ? '1' : '0';
        if (bit % 4 == 0 && bit != 0) {
            text[at++] = ' ';
        }
    }
    text[at] = '\0';
}

void LogInt(int value) {
    char bits[40];
    IntToBinaryText(static_cast<unsigned>(value), bits);
    QXLog("Int has value <%d> (0x%08X) [%s]\n", value, static_cast<unsigned>(value), bits);
}

void LogMacAddress(const unsigned char* address) {
    // The address is shown as the 32-bit number a log reader compares between lines.
    QXLog("MACAddress at <0x%x>\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    if (address != nullptr) {
        QXLog("has value <%02x.%02x.%02x.%02x.%02x.%02x>\n", address[0], address[1], address[2],
              address[3], address[4], address[5]);
    }
}

namespace {

// Clamps a signed API integer into 0..high and logs the line `format` (reason, input, output).
int ClampSigned(int i, int high, const char* highReason, const char* format) {
    const char* reason = "ok";
    int out = i;
    if (i > high) {
        reason = highReason;
        out = high;
    } else if (i < 0) {
        reason = "i < 0";
        out = 0;
    }
    char line[128];
    snprintf(line, sizeof(line), format, reason, i, static_cast<unsigned>(out));
    QXLog("%s", line);
    return out;
}

} // namespace

unsigned short i2us(int i) {
    return static_cast<unsigned short>(
        ClampSigned(i, USHRT_MAX, "i > USHRT_MAX", "i2us: %s, i = %d, us = %u\n"));
}

unsigned char i2uc(int i) {
    return static_cast<unsigned char>(
        ClampSigned(i, UCHAR_MAX, "i > UCHAR_MAX", "i2uc: %s, i = %d, uc = %u\n"));
}

unsigned short ui2us(unsigned ui) {
    const char* reason = ui > USHRT_MAX ? "ui > USHRT_MAX" : "ok";
    unsigned short us = ui > USHRT_MAX ? USHRT_MAX : static_cast<unsigned short>(ui);
    char line[128];
    // The number is shown signed, as the line has always had it.
    snprintf(line, sizeof(line), "ui2us: %s, ui = %d, us = %u\n", reason, static_cast<int>(ui), us);
    QXLog("%s", line);
    return us;
}

void TraceResetForTest() {
    if (g_logFile != nullptr) {
        fclose(g_logFile);
        g_logFile = nullptr;
    }
    g_logState = 0;
    g_headerWritten = false;
    ReturnString[0] = '\0';
    GeneralErrorString[0] = '\0';
    DaiCompatibilityState = QX_COMPATIBILITY_UNCHECKED;
}
