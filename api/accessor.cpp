// The cores of the accessor families. Arguments are checked before anything is sent; a refused
// argument leaves the caller's buffers as they were.
#include "accessor.h"

#include <stdio.h>
#include <string.h>

#include "qx_ltv_alloc.h"
#include "qx_status.h"
#include "qx_uil.h"
#include "record.h"
#include "trace.h"

namespace {

#define ENTER(name) QXLog("\n>>> entering %s ***\n", (name))
#define LEAVE(name, text, code) TraceReturn((name), (text), (code), __LINE__)

// Value bytes a request can carry in each form: the record's L is at most UIL_MAX_RECORD_L, and
// a counted string gives one of its words to the count.
constexpr unsigned AREA_MAX_BYTES = 2u * (UIL_MAX_RECORD_L - 1);
constexpr unsigned COUNTED_MAX_BYTES = AREA_MAX_BYTES - 2;

unsigned FormMaxBytes(StringForm form) {
    return form == STRING_COUNTED ? COUNTED_MAX_BYTES : AREA_MAX_BYTES;
}

Ltv* AllocForm(const StringRow& row, size_t bytes) {
    return row.Form == STRING_COUNTED ? AllocByteStringLtv(row.Type, bytes)
                                      : AllocLtv(row.Type, bytes);
}

// The port status read of the current-value getters: traced on its own, answer not used.
void ReadPortStatus(bool wanted) {
    if (wanted) {
        int status = 0;
        WordRecordGet(WORD_ROWS[WORD_PORT_STATUS], &status);
    }
}

} // namespace

int WordRecordGet(const WordRow& row, int* Val) {
    ENTER(row.GetName);
    if (Val == NULL)
        return LEAVE(row.GetName, "Val == NULL", QX_INVALID_PARAMETER);
    LtvBuffer<1> rec{};
    rec.Record.L = LTV_WORD_L;
    rec.Record.T = row.Type;
    int retval = GetRecord(&rec.Record);
    if (retval == QX_SUCCESS) {
        *Val = rec.Record.Value[0]; // zero-extended: 0xFFFF reads as 65535
        LogInt(*Val);
    }
    ReadPortStatus(row.PortStatus);
    return LEAVE(row.GetName, nullptr, retval);
}

int WordRecordSet(const WordRow& row, int Val) {
    ENTER(row.SetName);
    if (Val < row.Min || Val > row.Max) {
        char text[64];
        snprintf(text, sizeof(text), "!INTERVAL (%ld, <=, Val, <=, %ld)",
                 static_cast<long>(row.Min), static_cast<long>(row.Max));
        return LEAVE(row.SetName, text, QX_INVALID_PARAMETER);
    }
    LogInt(Val);
    LtvBuffer<1> rec{};
    rec.Record.L = LTV_WORD_L;
    rec.Record.T = row.Type;
    rec.Record.Value[0] = static_cast<uint16_t>(Val);
    return LEAVE(row.SetName, nullptr, PutRecord(&rec.Record));
}

int MacRecordGet(const MacRow& row, unsigned char* Val) {
    ENTER(row.GetName);
    if (Val == NULL)
        return LEAVE(row.GetName, "Val == NULL", QX_INVALID_PARAMETER);
    LtvBuffer<3> rec{};
    rec.Record.L = LTV_MAC_L;
    rec.Record.T = row.Type;
    int retval = GetRecord(&rec.Record);
    const char* refused = nullptr;
    if (retval == QX_SUCCESS && rec.Record.L < LTV_MAC_L) {
        // Fewer than six bytes are no address: the zeroed rest of the buffer must not reach
        // the caller as one that was read.
        refused = "rec.L < 4";
        retval = QX_DATA_NOT_AVAILABLE;
    } else if (retval == QX_SUCCESS) {
        LtvGetBytes(&rec.Record, 0, Val, MAC_ADDRESS_BYTES);
        LogMacAddress(Val);
    }
    ReadPortStatus(row.PortStatus);
    return LEAVE(row.GetName, refused, retval);
}

int MacRecordSet(const MacRow& row, const unsigned char* Val) {
    ENTER(row.SetName);
    if (Val == NULL)
        return LEAVE(row.SetName, "Val == NULL", QX_INVALID_PARAMETER);
    if (row.RefuseGroup && (Val[0] & 1) == 1)
        return LEAVE(row.SetName, "(Val [0] & 1) == 1", QX_INVALID_PARAMETER);
    LogMacAddress(Val);
    LtvBuffer<3> rec{};
    rec.Record.L = LTV_MAC_L;
    rec.Record.T = row.Type;
    LtvPutBytes(&rec.Record, 0, Val, MAC_ADDRESS_BYTES);
    return LEAVE(row.SetName, nullptr, PutRecord(&rec.Record));
}

int StringRecordGet(const StringRow& row, char* Val, unsigned* Size) {
    ENTER(row.GetName);
    if (Val == NULL)
        return LEAVE(row.GetName, "Val == NULL", QX_INVALID_PARAMETER);
    if (Size == NULL)
        return LEAVE(row.GetName, "Size == NULL", QX_INVALID_PARAMETER);
    if (*Size < row.GetMin) {
        char text[32];
        snprintf(text, sizeof(text), "*Size < %u", row.GetMin);
        return LEAVE(row.GetName, text, row.GetCode);
    }
    // The work record asks for what the caller can take, up to what one answer can carry.
    unsigned capacity = *Size < FormMaxBytes(row.Form) ? *Size : FormMaxBytes(row.Form);
    Ltv* rec = AllocForm(row, capacity);
    if (rec == nullptr)
        return LEAVE(row.GetName, "rec == NULL", QX_NO_MEMORY);
    int retval = GetRecord(rec);
    size_t n = 0;
    const char* refused = nullptr;
    if (retval == QX_SUCCESS && row.Form == STRING_COUNTED) {
        // The count word is the card's word; the bytes behind it are what the answer carries.
        size_t carried = 2u * LtvValueWords(rec->L) - 2;
        n = rec->Value[0];
        if (n > *Size) {
            // The name does not fit: an error, not an empty name the caller would take as read.
            refused = "n > *Size";
            retval = QX_INPUT_BUFFER_INSUFFICIENT;
            n = 0;
        } else if (n > carried) {
            refused = "n > carried";
            retval = QX_DATA_NOT_AVAILABLE;
            n = 0;
        }
    } else if (retval == QX_SUCCESS) {
        // An area comes in whole words. With an odd *Size the work record's last word has one
        // byte more than the caller's buffer: that byte is the padding, not the caller's, and
        // a full answer must not be thrown away for it.
        size_t carried = 2u * LtvValueWords(rec->L);
        n = carried < capacity ? carried : capacity;
    }
    size_t first = row.Form == STRING_COUNTED ? 2 : 0;
    LtvGetBytes(rec, first, reinterpret_cast<uint8_t*>(Val), n);
    if (n < *Size) {
        Val[n] = '\0';
        *Size = static_cast<unsigned>(n);
    }
    FreeLtv(rec);
    ReadPortStatus(row.PortStatus);
    return LEAVE(row.GetName, refused, retval);
}

int StringRecordSet(const StringRow& row, const char* Val, unsigned Size) {
    ENTER(row.SetName);
    if (Val == NULL)
        return LEAVE(row.SetName, "Val == NULL", QX_INVALID_PARAMETER);
    if (row.SetMax == 0) {
        if (Size == 0)
            return LEAVE(row.SetName, "Size == 0", row.SetCode);
    } else if (Size > row.SetMax) {
        char text[32];
        snprintf(text, sizeof(text), "Size > %u", row.SetMax);
        return LEAVE(row.SetName, text, row.SetCode);
    }
    // A record longer than one request would go out cut short and still be answered as written.
    if (Size > FormMaxBytes(row.Form))
        return LEAVE(row.SetName, "Size > UIL_MAX_VALUE_BYTES", QX_INVALID_PARAMETER);
    if (row.Printable && QXIsPrintString(Val, Size) != 1)
        return LEAVE(row.SetName, "QXIsPrintString (Val, Size) != 1", QX_INVALID_PARAMETER);
    Ltv* rec = AllocForm(row, Size);
    if (rec == nullptr)
        return LEAVE(row.SetName, "rec == NULL", QX_NO_MEMORY);
    size_t first = row.Form == STRING_COUNTED ? 2 : 0;
    LtvPutBytes(rec, first, reinterpret_cast<const uint8_t*>(Val), Size);
    int retval = PutRecord(rec);
    FreeLtv(rec);
    return LEAVE(row.SetName, nullptr, retval);
}

int QXIsPrintString(const void* Val, unsigned Size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(Val);
    if (bytes == nullptr && Size != 0)
        return 0;
    for (unsigned i = 0; i < Size; ++i)
        if (bytes[i] < 0x20 || bytes[i] > 0x7E)
            return 0;
    return 1;
}
