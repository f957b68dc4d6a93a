// The applet's own reports: what it refused from outside input, in the debug output (the
// machine's log, or a debugger on Windows). printf-style; one line each.
#pragma once

void AppletTrace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
