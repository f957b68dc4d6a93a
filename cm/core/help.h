// The help launcher every window uses: finds the help file once per process and shows a topic
// through HTML Help or WinHelp.
#pragma once
#include <windows.h>

#include <string>

void ShowHelpTopic(const char* topic, DWORD contextId);
// The help file chosen (empty before the first request).
const std::string& HelpFilePath();
// Closes the HTML Help windows this process opened (at the end of the program).
void CloseHelp();
