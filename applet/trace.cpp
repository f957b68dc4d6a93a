/*
 * Puts the applet's name before one formatted line and sends it to the debug output.
 */
#include "trace.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "qx_settings.h"

void AppletTrace(const char* format, ...) {
    char line[512];
    int n = snprintf(line, sizeof(line), "%s: ", QX_APPLET_NAME);
    va_list args;
    va_start(args, format);
    vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), format, args);
    va_end(args);
    size_t length = strlen(line);
    // Text that fills the buffer (511 characters) goes out cut, without a newline.
    if (length + 1 < sizeof(line)) {
        line[length] = '\n';
        line[length + 1] = '\0';
    }
    OutputDebugStringA(line);
}
