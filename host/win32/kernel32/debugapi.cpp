// OutputDebugStringA: what a program tells the debugger lands in the machine's log.
#include <windows.h>

#include <string>

#include "machine/machine.h"

extern "C" void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString == nullptr)
        return;
    std::string text = lpOutputString;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    qxhost::MachineLog("debug", text);
}
