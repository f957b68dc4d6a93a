/*
 * Builds command records for the card and the dongle and hands back the words they answer. The
 * register and radio test functions fill a zeroed record and pass it to QXCfgCmdNic, the dongle
 * functions to QXCfgCmdDongle; both end in SendCommand, which sets length and type and calls
 * QXGenericSet. The answer overwrites the command in the same record, so responses must be read
 * after the put and before the record is reused. QXXCfgCmdNic offers the same path to callers that
 * hold the record as an array of int.
 */
#include "cardtest.h"

#include <string.h>

#include "generic.h"
#include "qx_records.h"
#include "qx_status.h"
#include "trace.h"

namespace {

using CmdBuffer = LtvBuffer<CMD_NIC_WORDS>;

// Value word i of an answer, 0 past its length: a short answer hands on no stale words.
unsigned Response(const Ltv& answer, uint32_t i) {
    // If the answer holds 5 value words, CMD_RESP0 (index 5) reads as 0 even though the buffer has
    // a word there.
    return i < LtvValueWords(answer.L) ? answer.Value[i] : 0u;
}

// The register command word: device + 8 x endian in the high byte.
uint16_t MifCommand(int endian, int device, unsigned code) {
    // Callers check endian (0 to 1) and device (0 to 7) first, so the high byte is at most 15 and
    // the two fields cannot overlap. Endian 1, device 0 and code 0x30 give 0x0830.
    return static_cast<uint16_t>(((device + 8 * endian) << 8) | code);
}

// Puts a command record of type `type` and length `l` through the generic write; the record
// then holds the driver's answer.
int SendCommand(const char* function, Ltv* Cmd, uint16_t l, uint16_t type) {
    // The name comes in as a parameter because __func__ would name this helper instead of the
    // export.
    QXLog("\n>>> entering %s ***\n", function);
    if (Cmd == NULL)
        return TraceReturn(function, "Cmd == NULL", QX_INVALID_PARAMETER, __LINE__);
    // Whatever the caller had in L and T is replaced, so the export alone decides which kind of
    // command is sent.
    Cmd->L = l;
    Cmd->T = type;
    return TraceReturn(function, nullptr, QXGenericSet(Cmd), __LINE__);
}

} // namespace

extern "C" int WINAPI QXCfgCmdNic(Ltv* Cmd) {
    return SendCommand(__func__, Cmd, CMD_NIC_L, CFG_CMD_NIC);
}

extern "C" int WINAPI QXCfgCmdDongle(Ltv* Cmd) {
    return SendCommand(__func__, Cmd, CMD_DONGLE_L, CFG_CMD_DONGLE);
}

extern "C" int WINAPI QXCfgCmdKtl(Ltv* Cmd) {
    return SendCommand(__func__, Cmd, CMD_KTL_L, CFG_CMD_KTL);
}

int QXReadMIFX(unsigned addr, unsigned* resp, int endian, int device) {
    TRACE_ENTER();
    TRACE_CHECK(resp == NULL, QX_INVALID_PARAMETER);
    // A large address is logged but still sent with its high bits masked off: 0x0130 reaches
    // register 0x30. Endian and device, in contrast, are refused when out of range.
    if (addr > 0x00FF)
        LogConditionally(__func__, "!INTERVAL (0x0000, <=, addr, <=, 0x00FF)");
    if (endian < 0 || endian > 1)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, endian, <=, 1)", QX_INVALID_PARAMETER);
    if (device < 0 || device > 7)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, device, <=, 7)", QX_INVALID_PARAMETER);
    CmdBuffer cmd{};
    cmd.Record.Value[CMD_WORD] = MifCommand(endian, device, CMD_READ_MIF);
    cmd.Record.Value[CMD_PARAM0] = static_cast<uint16_t>(addr & 0xFF);
    int retval = QXCfgCmdNic(&cmd.Record);
    *resp = Response(cmd.Record, CMD_RESP0); // whatever the result
    return TRACE_RETURN(retval);
}

int QXWriteMIFX(unsigned addr, unsigned value, int endian, int device) {
    TRACE_ENTER();
    if (addr > 0x00FF)
        LogConditionally(__func__, "!INTERVAL (0x0000, <=, addr, <=, 0x00FF)");
    if (endian < 0 || endian > 1)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, endian, <=, 1)", QX_INVALID_PARAMETER);
    if (device < 0 || device > 7)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, device, <=, 7)", QX_INVALID_PARAMETER);
    CmdBuffer cmd{};
    cmd.Record.Value[CMD_WORD] = MifCommand(endian, device, CMD_WRITE_MIF);
    cmd.Record.Value[CMD_PARAM0] = static_cast<uint16_t>(addr & 0xFF);
    cmd.Record.Value[CMD_PARAM1] = i2us(static_cast<int>(value));
    return TRACE_RETURN(QXCfgCmdNic(&cmd.Record));
}

extern "C" int WINAPI QXReadMIF(unsigned addr, unsigned* resp) {
    TRACE_ENTER();
    TRACE_CHECK(resp == NULL, QX_INVALID_PARAMETER);
    // Endian 1 and device 0 are the fixed choice of the plain exports, giving command word 0x0830
    // here and 0x0831 in QXWriteMIF.
    return TRACE_RETURN(QXReadMIFX(addr, resp, 1, 0));
}

extern "C" int WINAPI QXWriteMIF(unsigned addr, unsigned value) {
    TRACE_ENTER();
    return TRACE_RETURN(QXWriteMIFX(addr, value, 1, 0));
}

int QXDravoniTestX(unsigned mode, int param0, int param1, unsigned* resp0, unsigned* resp2) {
    TRACE_ENTER();
    TRACE_CHECK(resp0 == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(resp2 == NULL, QX_INVALID_PARAMETER);
    // The mode goes to the card as it came (the command word keeps its low 16 bits): a test
    // tool may try modes this library does not know, as it may send any command word through
    // QXCfgCmdNic.
    CmdBuffer cmd{};
    // The mode must have a zero low byte for the command code to survive the addition: 0x0800 +
    // 0x38 = 0x0838, but 0x0801 would give code 0x39.
    cmd.Record.Value[CMD_WORD] = static_cast<uint16_t>(mode + CMD_RADIO_TEST);
    cmd.Record.Value[CMD_PARAM0] = i2us(param0);
    cmd.Record.Value[CMD_PARAM1] = i2us(param1);
    int retval = QXCfgCmdNic(&cmd.Record);
    *resp0 = Response(cmd.Record, CMD_RESP0);
    *resp2 = Response(cmd.Record, CMD_RESP2);
    return TRACE_RETURN(retval);
}

// The refusals below hold for this entry only. Functions that need mode 0x0800, 0x0C00 or 0x0F00
// call QXDravoniTestX directly, and modes not listed here, such as 0x1000, pass through.
extern "C" int WINAPI QXDravoniTest(unsigned mode) {
    TRACE_ENTER();
    TRACE_CHECK(mode == 0x0400, QX_FUNCTION_NOT_SUPPORTED);
    TRACE_CHECK(mode == 0x0500, QX_FUNCTION_NOT_SUPPORTED);
    TRACE_CHECK(mode == 0x0600, QX_FUNCTION_NOT_SUPPORTED);
    TRACE_CHECK(mode == 0x0700, QX_FUNCTION_NOT_SUPPORTED);
    // These take parameters or answer a response: they have exports of their own.
    TRACE_CHECK(mode == 0x0800, QX_INVALID_PARAMETER);
    TRACE_CHECK(mode == 0x0C00, QX_INVALID_PARAMETER);
    TRACE_CHECK(mode == 0x0F00, QX_INVALID_PARAMETER);
    // The responses are dropped, but QXDravoniTestX refuses null pointers and so needs somewhere
    // to write them.
    unsigned resp0 = 0, resp2 = 0;
    return TRACE_RETURN(QXDravoniTestX(mode, 0, 0, &resp0, &resp2));
}

// The exports go through QXDravoniTest, so a mode added to its refusals would also disable the
// export that uses it.
#define RADIO_TEST_EXPORT(name, mode)                                                              \
    extern "C" int WINAPI name() {                                                                 \
        TRACE_ENTER();                                                                             \
        return TRACE_RETURN(QXDravoniTest(mode));                                                  \
    }
RADIO_TEST_EXPORT(QXDravoniTestResetPHY, 0x0000)
RADIO_TEST_EXPORT(QXDravoniTestInitPHY, 0x0100)
RADIO_TEST_EXPORT(QXDravoniTestSleepPHY, 0x0200)
RADIO_TEST_EXPORT(QXDravoniTestWakeupPHY, 0x0300)
RADIO_TEST_EXPORT(QXDravoniTestSuppressDelay, 0x0900)
RADIO_TEST_EXPORT(QXDravoniTestSuppressTX, 0x0A00)
RADIO_TEST_EXPORT(QXDravoniTestStartMonitor, 0x0B00)
RADIO_TEST_EXPORT(QXDravoniTestStartReset, 0x0D00)
RADIO_TEST_EXPORT(QXDravoniTestStart, 0x0E00)
#undef RADIO_TEST_EXPORT

extern "C" int WINAPI QXDravoniTestChangeChannel(int channel) {
    TRACE_ENTER();
    unsigned resp0 = 0, resp2 = 0;
    return TRACE_RETURN(QXDravoniTestX(0x0800, channel, 0, &resp0, &resp2));
}

extern "C" int WINAPI QXDravoniTestStartLEDTest(int first, int second) {
    TRACE_ENTER();
    unsigned resp0 = 0, resp2 = 0;
    return TRACE_RETURN(QXDravoniTestX(0x0C00, first, second, &resp0, &resp2));
}

extern "C" int WINAPI QXDravoniTestStop(unsigned* hwid) {
    TRACE_ENTER();
    TRACE_CHECK(hwid == NULL, QX_INVALID_PARAMETER);
    unsigned resp0 = 0;
    // hwid takes the word at CMD_RESP2 and is written even when the command fails, so the return
    // value must be checked before it is used.
    return TRACE_RETURN(QXDravoniTestX(0x0F00, 0, 0, &resp0, hwid));
}

extern "C" int WINAPI QXDongleTestStartLEDTest(int parameter) {
    TRACE_ENTER();
    LtvBuffer<CMD_DONGLE_L - 1> cmd{};
    // This is the word the radio LED test also yields (0x0C00 + 0x38); the record type set by
    // QXCfgCmdDongle tells the two apart.
    cmd.Record.Value[0] = DONGLE_LED_TEST;
    cmd.Record.Value[1] = i2us(parameter);
    return TRACE_RETURN(QXCfgCmdDongle(&cmd.Record));
}

extern "C" int WINAPI QXDongleTestStop() {
    TRACE_ENTER();
    LtvBuffer<CMD_DONGLE_L - 1> cmd{};
    cmd.Record.Value[0] = DONGLE_STOP;
    return TRACE_RETURN(QXCfgCmdDongle(&cmd.Record));
}

// No trace of its own: callers of the integer image trace through QXCfgCmdNic.
extern "C" int WINAPI QXXCfgCmdNic(int* array) {
    if (array == NULL)
        return QX_INVALID_PARAMETER;
    // The array must have 13 elements. Its first two are copied in but then replaced by
    // SendCommand; array[2] is the command word.
    CmdBuffer cmd{};
    for (int i = 0; i < XCFG_CMD_NIC_ELEMENTS; ++i)
        cmd.Words[i] = i2us(array[i]); // L, T, then the value words
    int retval = QXCfgCmdNic(&cmd.Record);
    // Copied back after a failure too, and without the cut at the answer's length that Response
    // makes: array[0] tells how far the answer reaches.
    for (int i = 0; i < XCFG_CMD_NIC_ELEMENTS; ++i)
        array[i] = cmd.Words[i];
    return retval;
}
