// The library's trace log "qxlog.txt" and the texts of the last return and the last
// low-level error. Logging happens only when the file already exists in the current folder
// when the process first logs; the library never creates it.
//
// Every export but QXLog (and the few that say so) writes its entry with TRACE_ENTER and
// leaves through TraceReturn, naming the condition that made it return early:
//
//     TRACE_ENTER();
//     TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
//     ...
//     return TRACE_RETURN(QX_SUCCESS);
#pragma once
#include <windows.h>

#include "qx_status.h"

// ReturnString and GeneralErrorString: 255 characters and the terminator.
#define TRACE_LINE_SIZE 256
#define TRACE_ANY_FUNCTION "ANY FUNCTION"
#define TRACE_NORMAL_RETURN "NORMAL RETURN"

extern "C" {
// 0 written, -1 logging is off for the life of the process, -2 the log file is not open.
// `format` is a printf format: pass ready-made lines as an argument of "%s".
__declspec(dllexport) int __cdecl QXLog(const char* format, ...);
__declspec(dllexport) int WINAPI QXReturnStringGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXGeneralErrorStringGet(char* Val, unsigned* Size);
}

extern char ReturnString[TRACE_LINE_SIZE];
extern char GeneralErrorString[TRACE_LINE_SIZE];
// Last answer of the driver-interface compatibility check, printed in the log's header.
extern int DaiCompatibilityState;

// Formats the return line into ReturnString, logs it and answers `code` unchanged. A null
// function is "ANY FUNCTION", a null condition "NORMAL RETURN".
int TraceReturn(const char* function, const char* condition, int code, int line);
// Logs a failed soft condition; the caller goes on. ReturnString is not touched.
void LogConditionally(const char* function, const char* condition);
// Stores the text of the last low-level error (cut to 255 characters).
int QXGeneralErrorStringSet(const char* Val);

// Value dumps of the word and address accessors.
void LogInt(int value);
void LogMacAddress(const unsigned char* address);
// The 32 bits of `value` from bit 31 down, in eight groups of four digits separated by a
// blank: 39 characters and the terminator in `text`.
void IntToBinaryText(unsigned value, char text[40]);

// Narrowing of API integers into record fields, with a log line.
unsigned short i2us(int i);
unsigned short ui2us(unsigned ui);
unsigned char i2uc(int i);

#define TRACE_ENTER() QXLog("\n>>> entering %s ***\n", __func__)
#define TRACE_RETURN(code) TraceReturn(__func__, nullptr, (code), __LINE__)
// Leaves with the text of the check that failed, for checks whose text is not the expression.
#define TRACE_RETURN_BECAUSE(text, code) TraceReturn(__func__, (text), (code), __LINE__)
// Returns `code` from the calling function when `condition` holds; the trace shows the
// condition as written.
#define TRACE_CHECK(condition, code)                                                               \
    do {                                                                                           \
        if (condition)                                                                             \
            return TraceReturn(__func__, #condition, (code), __LINE__);                            \
    } while (0)

// Forgets the log state, closing the file: a fresh process as far as the trace goes. For tests,
// which run many cases in one process; the library itself never closes its log.
void TraceResetForTest();
