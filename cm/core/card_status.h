// Around the card status record: the quick evaluation the tray shows every second, the detailed
// update for the status window and the tools, the station settings the tools read and the reset.
#pragma once
#include <windows.h>

#include "core/card_record.h"
#include "core/connection.h"
#include "qx_typed.h"

#include <string>

// What the quick evaluation read, for those who narrate or measure it. A step that did not run
// keeps NOT_RUN.
inline constexpr int NOT_RUN = -1;
struct AdapterReading {
    int driverInfo = NOT_RUN;
    int portStatusResult = NOT_RUN;
    int quality = NOT_RUN;
    DriverInfoBuffer info{};
    int portStatus = 0;
    CommunicationsQualityBuffer comms{};
};
// The tray's evaluation of the connected adapter: an icon index and a status text.
void EvaluateAdapterStatus(int* iconIndex, std::string* statusText,
                           AdapterReading* reading = nullptr);

// What the detailed update asks of the link-test partners, which are the diagnostic frame
// engine's (UpdateCardStatus in diag/diag_engine.h does it): the partner in use loses its name
// when the BSSID changed, then the first partner (the base station) becomes the one in use, then
// the partner in use loses its name once more. A lost name starts a new name query.
struct CardUpdate {
    bool newBssid = false;
    bool firstPartner = false;
    bool clearName = false;
};
// The detailed update of the card status record.
CardUpdate UpdateCardRecord();
int ReadStationSettings();
// The record's part of the reset (ResetCardStatus in tray/tray_dlg.h resets the rest).
void ResetCardRecord();
bool RadioEnabled();
bool DriverVariantAtMost2();
// A text whose first byte is a length of 1..31 and whose second byte is 0 becomes plain text.
void CountedTextToPlain(char* text, size_t capacity);
