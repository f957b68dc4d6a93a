// Card test commands: register reads and writes of the card's MAC interface, the radio's test
// modes, and commands of the USB controller (the dongle) and of the driver's hardware control
// layer. Each is a put of a command record; the driver passes it on and writes the answer
// back into the same record, so the caller's record holds the response words afterwards.
//
// A client blocks the driver's network traffic around radio tests (QXBlock ... QXUnblock).
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"

// The NIC command record: value word 0 the command word (low byte the card's command code,
// high byte its qualifier), words 1 to 3 parameters, words 5 to 7 the response.
#define CMD_NIC_L 12
#define CMD_DONGLE_L 3
#define CMD_KTL_L 4
#define CMD_NIC_WORDS (CMD_NIC_L - 1)
#define CMD_WORD 0
#define CMD_PARAM0 1
#define CMD_PARAM1 2
#define CMD_RESP0 5
#define CMD_RESP1 6
#define CMD_RESP2 7
// The card's command codes.
#define CMD_READ_MIF 0x30
#define CMD_WRITE_MIF 0x31
#define CMD_RADIO_TEST 0x38
// The dongle's commands.
#define DONGLE_LED_TEST 0x0C38
#define DONGLE_STOP 0x0F38
// Elements of the integer image of a NIC command record: L, T and the 11 value words.
#define XCFG_CMD_NIC_ELEMENTS 13

extern "C" {
// `Cmd` has room for the record of its kind (12, 3 or 4 words after L); L and T are set here.
__declspec(dllexport) int WINAPI QXCfgCmdNic(Ltv* Cmd);
__declspec(dllexport) int WINAPI QXCfgCmdDongle(Ltv* Cmd);
__declspec(dllexport) int WINAPI QXCfgCmdKtl(Ltv* Cmd);
// Register addresses 0..0xFF (a larger one is logged and used modulo 256).
__declspec(dllexport) int WINAPI QXReadMIF(unsigned addr, unsigned* resp);
__declspec(dllexport) int WINAPI QXWriteMIF(unsigned addr, unsigned value);
// Radio test modes without parameters: 0x0000 to 0x0F00 in steps of 0x0100.
__declspec(dllexport) int WINAPI QXDravoniTest(unsigned mode);
__declspec(dllexport) int WINAPI QXDravoniTestResetPHY();
__declspec(dllexport) int WINAPI QXDravoniTestInitPHY();
__declspec(dllexport) int WINAPI QXDravoniTestSleepPHY();
__declspec(dllexport) int WINAPI QXDravoniTestWakeupPHY();
__declspec(dllexport) int WINAPI QXDravoniTestChangeChannel(int channel);
__declspec(dllexport) int WINAPI QXDravoniTestSuppressDelay();
__declspec(dllexport) int WINAPI QXDravoniTestSuppressTX();
__declspec(dllexport) int WINAPI QXDravoniTestStartMonitor();
__declspec(dllexport) int WINAPI QXDravoniTestStartLEDTest(int first, int second);
__declspec(dllexport) int WINAPI QXDravoniTestStartReset();
__declspec(dllexport) int WINAPI QXDravoniTestStart();
// Hands back the card's hardware id from the stop's third response word.
__declspec(dllexport) int WINAPI QXDravoniTestStop(unsigned* hwid);
__declspec(dllexport) int WINAPI QXDongleTestStartLEDTest(int parameter);
__declspec(dllexport) int WINAPI QXDongleTestStop();
// `array`: L, T and the 11 value words as integers; the answer comes back the same way.
__declspec(dllexport) int WINAPI QXXCfgCmdNic(int* array);
}

int QXReadMIFX(unsigned addr, unsigned* resp, int endian, int device);
int QXWriteMIFX(unsigned addr, unsigned value, int endian, int device);
int QXDravoniTestX(unsigned mode, int param0, int param1, unsigned* resp0, unsigned* resp2);
