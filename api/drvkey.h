// Descriptive texts the installation leaves in the adapter's driver key, and the adapter's
// DHCP address from its TCP/IP interface key. None of them needs a connection to the driver.
#pragma once
#include <windows.h>

extern "C" {
// Val holds at least DRVKEY_TEXT_SIZE bytes; texts come back cut to that many.
__declspec(dllexport) int WINAPI QXVendorDescriptionGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXDriverVersionGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXComponentIdGet(char* Val, unsigned* Size);
// Val holds at least DHCP_ADDRESS_SIZE bytes: a dotted address and its terminator.
__declspec(dllexport) int WINAPI QXDHCPIPAddressGet(char* Val, unsigned* Size);
}

// Smallest buffer the driver-key text exports accept, and the most they deliver.
#define DRVKEY_TEXT_SIZE 128
#define DHCP_ADDRESS_SIZE 16

// Reads value `name` (any type, as text) of the driver key into Val (*Size at least
// DRVKEY_TEXT_SIZE): at most DRVKEY_TEXT_SIZE bytes, terminated when there is room after them;
// *Size becomes the text's length. A missing value is an empty text. QX_DATA_NOT_AVAILABLE when
// no adapter was found.
int QXRegistryAnyGet(const char* name, char* Val, unsigned* Size);
