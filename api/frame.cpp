/*
 * Builds one diagnostic frame and takes one received entry apart, field by field at fixed offsets.
 * The setters write into FrameSendBuffer, which QXXSendData passes to QXSendSet; QXXReceiveData
 * fills FrameReceiveBuffer through QXReceiveGet, and the getters read from it. Both buffers
 * outlast the calls and are shared by all users in the process, so two users must not interleave
 * their steps. A getter called before a receive reads what the record already held, which is zero
 * after QXXInitReceiveData.
 */
#include "frame.h"

#include <string.h>

#include "diag.h"
#include "trace.h"

namespace {

// The sender completes a zero source address and SNAP area in this buffer itself, so the filled
// bytes stay for the next frame until QXXInitSendData clears them. There is no setter here for the
// SNAP area, which is left to the sender.
uint8_t FrameSendBuffer[QMP_SEND_FRAME_BYTES];
// 1152 value words plus the L and T words: 2304 + 4 = 2308 bytes.
LtvBuffer<QMP_RECEIVE_RECORD_BYTES / 2 - 2> FrameReceiveBuffer;
static_assert(sizeof(FrameReceiveBuffer) == QMP_RECEIVE_RECORD_BYTES);

const uint8_t* Received() {
    return reinterpret_cast<const uint8_t*>(FrameReceiveBuffer.Words);
}

// The bytes are unsigned, so Val receives 0..255 and never a negative number.
int ReceivedByte(size_t offset, int* Val) {
    *Val = Received()[offset];
    return QX_SUCCESS;
}

int ReceivedWord(size_t offset, int* Val) {
    *Val = LeRead16(Received() + offset);
    return QX_SUCCESS;
}

// Offsets of the received frame's fields inside the receive record.
constexpr size_t FrameField(size_t frameOffset) {
    return QMP_REC_OFF_FRAME + frameOffset;
}

} // namespace

extern "C" int WINAPI QXXInitSendData() {
    memset(FrameSendBuffer, 0, sizeof(FrameSendBuffer));
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXHeaderDestAddrSet(const unsigned char* Val) {
    memcpy(FrameSendBuffer + QMP_OFF_DEST, Val, QMP_ADDRESS_BYTES);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXHeaderSrcAddrSet(const unsigned char* Val) {
    memcpy(FrameSendBuffer + QMP_OFF_SOURCE, Val, QMP_ADDRESS_BYTES);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXHeaderLengthSet(int Val) {
    // For a length of 46 (0x002E) the caller passes 0x2E00: the low byte 00 is stored first, then
    // 2E, which reads 0x002E in big-endian order.
    LeWrite16(FrameSendBuffer + QMP_OFF_LENGTH, i2us(Val)); // as given: see frame.h
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXVersionSet(int Val) {
    FrameSendBuffer[QMP_OFF_VERSION] = i2uc(Val);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXTypeSet(int Val) {
    FrameSendBuffer[QMP_OFF_TYPE] = i2uc(Val);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXIDSet(int Val) {
    LeWrite16(FrameSendBuffer + QMP_OFF_ID, i2us(Val));
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXSendData(unsigned Size) {
    // The cut comes before the length check in QXSendQMPData: a Size of 3000 becomes 2258, and the
    // length field must then say 2244.
    if (Size > sizeof(FrameSendBuffer))
        Size = sizeof(FrameSendBuffer);
    return QXSendSet(FrameSendBuffer, Size);
}

extern "C" int WINAPI QXXInitReceiveData() {
    memset(&FrameReceiveBuffer, 0, sizeof(FrameReceiveBuffer));
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXReceiveData(unsigned* Size) {
    if (*Size > sizeof(FrameReceiveBuffer))
        *Size = sizeof(FrameReceiveBuffer);
    // The cut capacity must still be at most RSize, or QXReceiveGet refuses it.
    return QXReceiveGet(&FrameReceiveBuffer.Record, Size);
}

extern "C" int WINAPI QXXRXHeaderSilenceGet(int* Val) {
    return ReceivedByte(QMP_REC_OFF_SILENCE, Val);
}
extern "C" int WINAPI QXXRXHeaderSignalGet(int* Val) {
    return ReceivedByte(QMP_REC_OFF_SIGNAL, Val);
}
extern "C" int WINAPI QXXRXHeaderRateGet(int* Val) {
    return ReceivedByte(QMP_REC_OFF_RATE, Val);
}
extern "C" int WINAPI QXXRXHeaderRxFlowGet(int* Val) {
    return ReceivedByte(QMP_REC_OFF_RXFLOW, Val);
}

extern "C" int WINAPI QXXHeaderDestAddrGet(unsigned char* Val) {
    memcpy(Val, Received() + FrameField(QMP_OFF_DEST), QMP_ADDRESS_BYTES);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXHeaderSrcAddrGet(unsigned char* Val) {
    memcpy(Val, Received() + FrameField(QMP_OFF_SOURCE), QMP_ADDRESS_BYTES);
    return QX_SUCCESS;
}

extern "C" int WINAPI QXXHeaderLengthGet(int* Val) {
    return ReceivedWord(FrameField(QMP_OFF_LENGTH), Val); // as stored: see frame.h
}
extern "C" int WINAPI QXXVersionGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_VERSION), Val);
}
extern "C" int WINAPI QXXTypeGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_TYPE), Val);
}
extern "C" int WINAPI QXXIDGet(int* Val) {
    return ReceivedWord(FrameField(QMP_OFF_ID), Val);
}

extern "C" int WINAPI QXXNameGet(char* Val, unsigned* Size) {
    if (*Size > QMP_NAME_BYTES)
        *Size = QMP_NAME_BYTES;
    memcpy(Val, Received() + FrameField(QMP_OFF_RESP_NAME), *Size);
    return QX_SUCCESS;
}

// Read at an offset inside the frame, unlike QXXRXHeaderSignalGet, whose offset counts from the
// start of the record.
extern "C" int WINAPI QXXSignalGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_RESP_SIGNAL), Val);
}
extern "C" int WINAPI QXXSilenceGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_RESP_NOISE), Val);
}
extern "C" int WINAPI QXXRxFlowGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_RESP_FLOW), Val);
}
extern "C" int WINAPI QXXRateGet(int* Val) {
    return ReceivedByte(FrameField(QMP_OFF_RESP_RATE), Val);
}
extern "C" int WINAPI QXXInfoGet(int* Val) {
    return ReceivedWord(FrameField(QMP_OFF_RESP_INFO), Val);
}

uint8_t* FrameSendBytes() {
    return FrameSendBuffer;
}

const uint8_t* FrameReceiveBytes() {
    return Received();
}

void FrameResetForTest() {
    QXXInitSendData();
    QXXInitReceiveData();
}
