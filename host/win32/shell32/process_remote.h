// Programs started by a client of a served machine as real processes of it (process_remote.cpp).
#pragma once
#include <windows.h>

#include <memory>
#include <string>

namespace qxhost {

struct ProcessState;
// A new handle of a started process's object (process.cpp): what CreateProcess gives, waitable
// until the process ends, read by GetExitCodeProcess and TerminateProcess.
HANDLE InsertProcessHandle(std::shared_ptr<ProcessState> state);

// Starts the program a command line names as a process of this served machine when it is
// installed there (or is one of Windows' own programs the machine tool supplies): true when it
// took the request, with the handles filled, or with `*error` set (nonzero) when it could not
// start it. False when the request is not one for a real process (not a client, not installed):
// the caller records it as before.
bool StartMachineProgram(const std::string& application, const std::string& commandLine, int show,
                         HANDLE* process, HANDLE* thread, DWORD* processId, DWORD* error);

} // namespace qxhost
