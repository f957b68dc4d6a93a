#include "mailbox.h"

#include <windows.h>

#include <initializer_list>

#include "qx_records.h"
#include "qx_status.h"
#include "trace.h"
#include "uil_wrappers.h"

namespace {

constexpr const char* READ_MAILBOX = "QXReadMailbox";

// Value word i of an answer, 0 beyond its length.
unsigned ValueWord(const Ltv* rx, uint32_t i) {
    return i < LtvValueWords(rx->L) ? rx->Value[i] : 0;
}

// Logs value words 0, 1, … of an entry, one format each.
void LogWords(const Ltv* rx, std::initializer_list<const char*> formats) {
    uint32_t i = 0;
    for (const char* format : formats)
        QXLog(format, ValueWord(rx, i++));
}

// What an unwanted entry said, before it is dropped: it is lost to every other reader.
void LogDroppedEntry(const Ltv* rx) {
    QXLog("mailbox received type 0x%04X\n", rx->T);
    switch (rx->T) {
    case CFG_SCAN_RESULT_IE:
        QXLog("F102\n");
        break;
    case CFG_LINK_STATUS:
        QXLog("F200\n");
        LogWords(rx, {"LinkStatus %d\n"});
        break;
    case CFG_ASSOCIATION_STATUS:
        QXLog("F201\n");
        LogWords(rx, {"AssociationStatus %d\n", "MAC10 0x%04X\n", "MAC32 0x%04X\n",
                      "MAC54 0x%04X\n", "Old10 0x%04X\n", "Old32 0x%04X\n", "Old54 0x%04X\n"});
        break;
    case CFG_SECURITY_STATUS:
        QXLog("F202\n");
        LogWords(rx, {"SecurityStatus %d\n", "MAC10 0x%04X\n", "MAC32 0x%04X\n", "MAC54 0x%04X\n",
                      "Reason %d\n"});
        break;
    default:
        break;
    }
}

unsigned NowSeconds() {
    return GetTickCount() / 1000;
}

} // namespace

int ReadMailboxSince(Ltv* rx, unsigned capacity, uint16_t wanted, int wait, unsigned startSeconds) {
    QXLog("\n>>> entering %s ***\n", READ_MAILBOX);
    if (rx == NULL)
        return TraceReturn(READ_MAILBOX, "rx == NULL", QX_INVALID_PARAMETER, __LINE__);
    // A zero capacity would ask for the largest record and an odd one for a byte more than the
    // buffer has; neither may reach the driver.
    if (capacity < MAILBOX_MIN_CAPACITY)
        return TraceReturn(READ_MAILBOX, "capacity < MAILBOX_MIN_CAPACITY", QX_INVALID_PARAMETER,
                           __LINE__);
    const uint16_t l = ui2us(MailboxCapacityL(capacity));
    unsigned inARow = 0;
    for (;;) {
        rx->L = l;
        rx->T = CFG_MAILBOX;
        if (uil_get_info(rx) != QX_SUCCESS)
            return TraceReturn(READ_MAILBOX, "uil_get_info (rx) != QX_SUCCESS",
                               QX_DATA_NOT_AVAILABLE, __LINE__);
        const bool empty = rx->T == CFG_MAILBOX;
        if (rx->T == wanted || !wait) {
            if (empty && wanted != CFG_MAILBOX)
                return TraceReturn(READ_MAILBOX, "rx->T == CFG_MAILBOX", QX_DATA_NOT_AVAILABLE,
                                   __LINE__);
            return TraceReturn(READ_MAILBOX, nullptr, QX_SUCCESS, __LINE__);
        }
        if (!empty)
            LogDroppedEntry(rx);
        // Pause only when the mailbox ran dry (or after a long run of entries): a drain of many
        // waiting entries must not cost a poll interval each.
        if (empty || ++inARow >= MAILBOX_BURST_ENTRIES) {
            inARow = 0;
            Sleep(MAILBOX_POLL_MS);
        }
        if (NowSeconds() - startSeconds > MAILBOX_WAIT_SECONDS)
            return TraceReturn(READ_MAILBOX, "TimeNow - TimeStart > MAILBOX_WAIT_SECONDS",
                               QX_DATA_NOT_AVAILABLE, __LINE__);
    }
}

int QXReadMailbox(Ltv* rx, unsigned capacity, uint16_t wanted, int wait) {
    return ReadMailboxSince(rx, capacity, wanted, wait, NowSeconds());
}

int QXEmptyMailbox() {
    TRACE_ENTER();
    static LtvBuffer<MAILBOX_WORK_BYTES / 2 - 2> work;
    static_assert(sizeof(work) == MAILBOX_WORK_BYTES);
    return TRACE_RETURN(QXReadMailbox(&work.Record, sizeof(work), CFG_MAILBOX, 1));
}

int QXReceiveXData(Ltv* rx, unsigned* rx_len, uint16_t type, int wait) {
    TRACE_ENTER();
    TRACE_CHECK(rx == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(rx_len == NULL, QX_INVALID_PARAMETER);
    const unsigned capacity = *rx_len;
    int retval = QXReadMailbox(rx, capacity, type, wait);
    // A refused capacity left the record untouched: nothing was read into it.
    *rx_len = capacity >= MAILBOX_MIN_CAPACITY && rx->L >= 1 ? 2u * rx->L - 2u : 0;
    return TRACE_RETURN(retval);
}

int QXReceiveScanData(Ltv* buf, unsigned* len) {
    TRACE_ENTER();
    TRACE_CHECK(buf == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(len == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXReceiveXData(buf, len, CFG_SCAN_RESULT, 1));
}

int QXReceiveQMPData(Ltv* buf, unsigned* len, int wait) {
    TRACE_ENTER();
    TRACE_CHECK(buf == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(len == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXReceiveXData(buf, len, CFG_QMP_FRAME, wait));
}
