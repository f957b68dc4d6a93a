// Texts, parsers, level classes and small window helpers that several windows share. A text
// an operation answers lives in that operation's own buffer: copy it before calling the same
// operation again.
#pragma once
#include <windows.h>

#include <cstdint>

// Quality class 0..4 as a word ("No", "Excelente", ...); other classes keep the last answer.
const char* QualityText(int quality);
// Six address bytes through a format with six byte conversions.
const char* MacText(const char* format, const unsigned char* mac);
// Local time of a time value in string 4200's format.
const char* DateText(int64_t time);
// The card status record's current channel in decimal.
const char* ChannelText();
// Vendor (by the high byte) and edition (by the low byte) of a card type word.
const char* CardTypeText(int cardType);
const char* EncryptionText(int encryption);
const char* MaxRateText(int rates);
// A row of the resource module's component-name table; "-" for an id outside it.
const char* ComponentName(int componentId);

// Six hexadecimal numbers of up to two digits each, read with "%02X" six times; the numbers
// that do not parse are 0.
const unsigned char* ParseMacText(const char* text);
// Dotted decimal, each number's low byte; the empty text gives 0.0.0.0.
const unsigned char* ParseIpText(const char* text);
// `out` (at least 33 bytes) gets the name when the length is 1..32 and the name is printable
// within its 33 bytes; a single blank becomes empty; anything else gives the empty text.
// Always 1.
int CleanNetworkName(char* out, const char* name, int length);

// The card's raw levels.
int LevelToDbm(unsigned char level);
int LevelBar(unsigned char level);
int SnrBar(unsigned char snr);
int SnrClass(int snr);
int ClassColour(int snrClass);
void SetSnrThresholds(int low, int high);
void SetGraphThresholds(int low, int high);
int GraphThreshold(int which); // 0: the low one, 1: the high one

void SetWindowTextMac(HWND window, const char* format, const unsigned char* mac);
void SetWindowTextNumber(HWND window, const char* format, int number);
int SetWindowTextIfChanged(HWND window, const char* text);
// Fills the window's client area as a bar of value out of maximum in a colour (1 green,
// 2 yellow, 3 and 4 red), from the left (1), the bottom (2, 4) or the right (3), with the graph
// thresholds marked; a maximum of 0 or less draws an empty bar.
void DrawLevelBar(HWND window, int value, int maximum, int colour, int direction);

// 1 when the file opens for reading.
int FileExists(const char* path);
// 1 when the module's product version is variant.major.minor (the fourth part ignored).
int CheckResourceModuleVersion(const char* modulePath, int variant, int major, int minor);
