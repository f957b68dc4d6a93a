// Windows XP's own wireless properties of the adapter, opened instead of the configuration
// dialog while Windows manages the adapter: the adapter's connection is found among the
// system's network adapters by its description, and the shell opens its properties page.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The shell folder path of the network connections, before "::" and the adapter's GUID text.
inline constexpr char XP_CONNECTIONS_FOLDER[] =
    "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::{21EC2020-3AEA-1069-A2DD-08002B30309D}\\"
    "::{7007ACC7-3202-11D1-AAD2-00805FC1270E}\\";

// The keywords of the second search, lower-cased: the build's keyword for the product code
// (when its table has one), then the comma-separated entries of `adapterNames` (at most 19).
std::vector<std::string> XpAdapterKeywords(const std::string& productCode,
                                           const std::string& adapterNames);

// 1 when the shell opened the properties of the adapter's connection, else 0 (no adapter
// found, or the shell failed).
int OpenXpWirelessProperties(HWND owner);
