// The diagnostics report: a text file naming the date, the operating system and the version of
// every software and firmware part the Client Manager can read, followed by the status texts,
// for a person to send with a request for help. The card diagnostics sheet and the version
// window write it; the person chooses the file, and the text viewer opens it once written.
#pragma once
#include <windows.h>

#include "qx_typed.h"

#include <string>

// Asks for the file, writes the report and opens it in the viewer. Cancelling the file dialog
// writes nothing, as does a file that cannot be made; a made file whose writing or closing
// fails is told with message 4303 and not opened.
// `rereadOsType`: the version window reads the system's type again before naming it.
void WriteDiagnosticsReport(bool rereadOsType = false);

// The file dialog's filter ("name|pattern|name|pattern||", bars as the separators).
std::string ReportFilterText();
// The chosen path with every ".txt.txt" made ".txt".
std::string ReportPath(std::string chosen);
// Starts the text viewer on a file, as one program path and one argument: a name the viewer
// could not take as a single argument starts nothing. True when it started.
bool StartReportViewer(const std::string& file);

// The card's profile words (card type, encryption, data rates), the read reported; 0, 0 and 3
// (an unknown card) when it fails.
CardProfileBuffer ReadCardProfile();
// The adapter's vendor description; the empty text when it cannot be read.
std::string ReadVendorDescription();
