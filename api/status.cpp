// The typed status readers and the default-key writer.
#include "status.h"

#include <string.h>

#include <memory>

#include "accessor.h"
#include "identity.h"
#include "qx_ltv_alloc.h"
#include "qx_records.h"
#include "qx_uil.h"
#include "record.h"
#include "trace.h"
#include "uil_wrappers.h"

namespace {

// The readers whose buffer is the record's first value words, zero-extended, in order.
template <typename B, size_t N>
int WordsBufferGet(const char* name, B* Val, int32_t (B::*values)[N], uint16_t type, uint16_t l) {
    // The trace takes the name its caller passes, because __func__ in this template would give
    // WordsBufferGet for all four readers below.
    TYPED_ENTER(name);
    if (const char* fault = TypedBufferFault(Val))
        return TYPED_LEAVE(name, fault, QX_INVALID_PARAMETER);
    // Room for 16 value words. L counts the type word but not itself, so the largest request made
    // here, l = 7, uses six of them. A new reader must keep l at 17 or below.
    LtvBuffer<16> rec{};
    rec.Record.L = l;
    rec.Record.T = type;
    int retval = GetRecord(&rec.Record);
    // N is deduced from the array member, so the loop fills exactly that member, and only after a
    // successful read.
    if (retval == QX_SUCCESS)
        for (size_t i = 0; i < N; ++i)
            (Val->*values)[i] = AnswerWord(rec.Record, static_cast<uint32_t>(i));
    return TYPED_LEAVE(name, nullptr, retval);
}

// An export that checks its buffer and hands the rest to its internal reader.
template <typename B, typename Reader> int Export(const char* name, B* Val, Reader reader) {
    // Both layers trace: the export logs under its own name, then the reader checks the same
    // buffer again and logs under its own. A refusal here returns before the reader is called.
    TYPED_ENTER(name);
    if (const char* fault = TypedBufferFault(Val))
        return TYPED_LEAVE(name, fault, QX_INVALID_PARAMETER);
    return TYPED_LEAVE(name, nullptr, reader(Val));
}

// L = 4 asks for the type word and three value words.
int QXDownloadBufferGet(DownloadBuffer* Val) {
    return WordsBufferGet(__func__, Val, &DownloadBuffer::Value, CFG_DOWNLOAD, 4);
}
int QXCardProfileBufferGet(CardProfileBuffer* Val) {
    return WordsBufferGet(__func__, Val, &CardProfileBuffer::Value, CFG_CARD_PROFILE, 4);
}
int QXScaleThresholdBufferGet(ScaleThresholdBuffer* Val) {
    // L = 7 asks for the type word and six value words.
    return WordsBufferGet(__func__, Val, &ScaleThresholdBuffer::Value, CFG_CUR_SCALE_THRH, 7);
}
int QXAuthenticationAlgorithmBufferGet(AuthenticationAlgorithmBuffer* Val) {
    return WordsBufferGet(__func__, Val, &AuthenticationAlgorithmBuffer::Value,
                          CFG_AUTHENTICATION_ALGORITHM, 3);
}

int QXCommunicationsQualityBufferGet(CommunicationsQualityBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    // Three value words, quality, signal and noise in that order; with the type word that makes L
    // = 4.
    LtvBuffer<3> rec{};
    rec.Record.L = 4;
    rec.Record.T = CFG_COMMS_QUALITY;
    int retval = GetRecord(&rec.Record);
    if (retval == QX_SUCCESS) {
        Val->Quality = AnswerWord(rec.Record, 0);
        Val->RawSignal = AnswerWord(rec.Record, 1);
        Val->RawNoise = AnswerWord(rec.Record, 2);
        // The raw levels stay beside their dBm forms: a raw 100 gives 100 - 149 = -49, a raw 30 is
        // below the scale and gives -102, a raw 200 gives -10.
        Val->Signal = RawLevelToDbm(Val->RawSignal);
        Val->Noise = RawLevelToDbm(Val->RawNoise);
        // This needs the converted noise, so it must follow the line above. With quality 10, raw
        // noise 50 is -99 dBm and gives level 3, while raw noise 60 is -89 dBm and gives level 2.
        Val->Level = QualityLevel(Val->Quality, Val->Noise);
    }
    // A current value: the port status is read after it, whatever the read gave.
    int portStatus = 0;
    // Neither the port status nor the result of this read reaches the caller; the code returned is
    // that of the quality read.
    QXPortStatusGet(&portStatus);
    return TRACE_RETURN(retval);
}

// The record holds the count, then one byte per rate (bit 7 basic, bits 0-6 in 500 kbit/s).
// Only as many rates as the buffer holds and the answer carries are taken, and the count
// says how many were: a count above either would have the caller read elements never written.
int QXSupportedDataRatesBufferGet(SupportedDataRateBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    // Five value words: the count and four words that carry up to eight rate bytes. With the type
    // word that is L = 6.
    LtvBuffer<5> rec{};
    rec.Record.L = 6;
    rec.Record.T = CFG_SUPPORTED_DATA_RATES;
    int retval = GetRecord(&rec.Record);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN(retval);
    uint32_t count = AnswerWord(rec.Record, 0);
    // One value word is the count and each of the others carries two rates. A full answer with L =
    // 6 has five value words, so 2 * (5 - 1) = 8 rates. Without a count word the unsigned
    // subtraction would wrap to a huge number, hence the reliance on L >= 2.
    uint32_t carried = 2 * (LtvValueWords(rec.Record.L) - 1); // L >= 2 after a success
    uint32_t taken = count;
    if (taken > static_cast<uint32_t>(MAX_SUPPORTED_RATES)) {
        LogConditionally(__func__, "count > MAX_SUPPORTED_RATES");
        taken = MAX_SUPPORTED_RATES;
    }
    // The second cut works on the result of the first, so the smallest of the three numbers wins.
    // A count of 8 in an answer with L = 4 has three value words, so at most 4 rates are taken.
    if (taken > carried) {
        LogConditionally(__func__, "count > rate bytes in the answer");
        taken = carried;
    }
    Val->Count = static_cast<int32_t>(taken);
    for (uint32_t i = 0; i < taken; ++i) {
        // Offset 2 skips the count word. A byte 0x82 gives Basic 1 and Rate 2 * 0.5 = 1.0; a byte
        // 0x16 gives Basic 0 and Rate 22 * 0.5 = 11.0.
        uint8_t b = LtvValueByte(&rec.Record, 2 + i);
        Val->Rates[i].Basic = b >> 7;
        Val->Rates[i].Rate = (b & 0x7F) * 0.5;
    }
    return TRACE_RETURN(QX_SUCCESS);
}

// {u16 length, 14 key bytes} per key, the bytes after each key zero.
constexpr size_t DEFAULT_KEY_ENTRY_BYTES = 16;
// Four entries of 16 bytes are 32 value words, and the type word makes 33. This must change
// together with the entry size or the number of keys.
constexpr uint16_t DEFAULT_KEYS_L = 33;

int QXKeyInfoBufferSet(const KeyInfoBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    // Every length is checked before the record is built, so one bad key means that none is
    // written. It also bounds the casts of Len below: 13 bytes at most fit the 14 key bytes of an
    // entry.
    for (const KeyInfoKey& key : Val->Keys) {
        if (!((key.Len == 0) || (key.Len == 5) || (key.Len == 13)))
            return TRACE_RETURN_BECAUSE(
                "!( (Key->Len == 0) || (Key->Len == 5) || (Key->Len == 13) )",
                QX_INVALID_PARAMETER);
    }
    // The zero start supplies the zero bytes after a short key, and leaves the entry of a key with
    // Len 0 entirely zero.
    LtvBuffer<DEFAULT_KEYS_L - 1> rec{};
    rec.Record.L = DEFAULT_KEYS_L;
    rec.Record.T = CFG_CNF_DEFAULT_KEYS;
    for (size_t k = 0; k < TYPED_NUM_KEYS; ++k) {
        const KeyInfoKey& key = Val->Keys[k];
        size_t entry = k * DEFAULT_KEY_ENTRY_BYTES;
        // The entry offset counts bytes while Value is indexed by words. For k = 2 the entry
        // starts at byte 32, so the length goes to Value[16] and the key bytes start at byte 34.
        rec.Record.Value[entry / 2] = static_cast<uint16_t>(key.Len);
        LtvPutBytes(&rec.Record, entry + 2, key.Key, static_cast<size_t>(key.Len));
    }
    return TRACE_RETURN(PutRecord(&rec.Record));
}

// Pairs AllocLtv with FreeLtv in a unique_ptr, so that each return of QXTalliesBufferGet after the
// allocation releases the record, including the one inside TRACE_CHECK.
struct LtvFree {
    void operator()(Ltv* rec) const { FreeLtv(rec); }
};

// Each tally is a 32-bit counter in two value words, low word first.
int QXTalliesBufferGet(TalliesBuffer* Val) {
    TRACE_ENTER();
    // The buffer is checked before the work record exists, so a refusal has nothing to free;
    // the record's L is what its block holds, so the answer cannot run past it.
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    std::unique_ptr<Ltv, LtvFree> rec(AllocLtv(CFG_TALLIES, TALLIES_WORK_BYTES));
    if (!rec)
        return TRACE_RETURN_BECAUSE("ltv == NULL", QX_NO_MEMORY);
    int retval = GetRecord(rec.get());
    if (retval == QX_SUCCESS) {
        // The type word is taken off and two words make one tally: L = 43 gives 21 tallies. An odd
        // word left over is ignored, so L = 44 gives 21 as well.
        uint32_t num = (rec->L - 1u) / 2u;
        const uint32_t _num = NUM_TALLIES;
        QXLog("num tallies %d, tally buffer %d\n", static_cast<int>(num), static_cast<int>(_num));
        // Tested before the first element is written, so an answer with too many tallies leaves
        // the buffer as it was.
        TRACE_CHECK(num > _num, QX_INPUT_BUFFER_INSUFFICIENT);
        // Words 0x0001, 0x0002 become 0x00020001. When the answer has fewer tallies than the
        // buffer, the elements from num on keep their previous contents.
        for (uint32_t i = 0; i < num; ++i)
            Val->Tally[i] =
                rec->Value[2 * i] | (static_cast<uint32_t>(rec->Value[2 * i + 1]) << 16);
    }
    return TRACE_RETURN(retval);
}

PciInfoRecord PciInfoCopy;

// Offset counts bytes from the start of PciInfoCopy.Words, the address the log gives as the
// record's; Width is 1, 2 or 4, the widths PciRead can tell apart.
struct PciField {
    const char* Name;
    unsigned Offset, Width;
};
// In the order the log lists them.
constexpr PciField PCI_FIELDS[] = {
    {"version", 0, 2},           {"len", 2, 2},
    {"pci_stat", 20, 2},         {"SiliconRevisionId", 88, 1},
    {"vendorId", 80, 2},         {"deviceId", 82, 2},
    {"ssVendorId", 84, 2},       {"sId", 86, 2},
    {"bRegWakeOnLan", 78, 1},    {"bWakeOnLanAfterShutdown", 77, 1},
    {"NdisHwStatus", 90, 2},     {"ProtocolStackBlocked", 92, 4},
    {"TxPending", 96, 4},        {"TxInProgress", 100, 4},
    {"RegConfigured", 104, 4},   {"RegDebug", 108, 4},
    {"RegAPMode", 112, 4},       {"CurrentMultiAddrCount", 116, 4},
    {"VxDLoaded", 124, 4},       {"ScanInProgress", 128, 1},
    {"ResetInProgress", 129, 1},
};
// The same place as the pci_stat row of the table; the two must stay equal, or the log and
// QXPCIStatusGet would tell different values.
constexpr unsigned PCI_STAT_OFFSET = 20;
// Four consecutive words at bytes 26, 28, 30 and 32. They have no row in PCI_FIELDS, so the log
// does not show them.
constexpr unsigned PCI_IDENTITY_OFFSET = 26;
constexpr unsigned PCI_RECORD_BYTES = 2 * (PCI_INFO_L - 1); // as the log states the size
// The last logged field is the single byte at offset 129, hence 130. A row added further on needs
// a larger bound here.
static_assert(sizeof(PciInfoRecord) >= 130, "every logged field lies inside the record");

// Any width other than 1 or 2 is read as four bytes. The caller keeps offset plus width inside the
// record; nothing is checked here.
uint32_t PciRead(unsigned offset, unsigned width) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(PciInfoCopy.Words);
    return width == 1   ? bytes[offset]
           : width == 2 ? LeRead16(bytes + offset)
                        : LeRead32(bytes + offset);
}

// Asks the driver for the record over the open channel and logs it field by field.
int ReadPciInfo() {
    // Clears what an earlier read left, so that after a failed request neither the log nor
    // PciInfo() shows old values as if they were new.
    PciInfoCopy = PciInfoRecord{};
    PciInfoCopy.Record.L = PCI_INFO_L;
    PciInfoCopy.Record.T = CFG_PCI_INFO_STRCT;
    PciInfoCopy.Record.Value[0] = 2;
    int retval = uil_get_info(&PciInfoCopy.Record);
    const uint8_t* base = reinterpret_cast<const uint8_t*>(PciInfoCopy.Words);
    QXLog("%s", "CFG_PCI_INFO_STRCT");
    QXLog(" at address %p has size %d\n", static_cast<const void*>(base),
          static_cast<int>(PCI_RECORD_BYTES));
    // The fields are logged whether or not the request succeeded, so a logged value alone does not
    // prove a good read; callers go by the returned code.
    for (const PciField& f : PCI_FIELDS)
        QXLog("%s at address %p offset %d has size %d and value 0x%04X\n", f.Name,
              static_cast<const void*>(base + f.Offset), static_cast<int>(f.Offset),
              static_cast<int>(f.Width), static_cast<unsigned>(PciRead(f.Offset, f.Width)));
    return retval;
}

} // namespace

// The reference is to the shared copy itself, so its contents change under the holder at the next
// ReadPciInfo.
const PciInfoRecord& PciInfo() {
    return PciInfoCopy;
}

extern "C" int WINAPI QXDownloadGet(DownloadBuffer* Val) {
    return Export(__func__, Val, QXDownloadBufferGet);
}
extern "C" int WINAPI QXCardProfileGet(CardProfileBuffer* Val) {
    return Export(__func__, Val, QXCardProfileBufferGet);
}
extern "C" int WINAPI QXCommunicationsQualityGet(CommunicationsQualityBuffer* Val) {
    return Export(__func__, Val, QXCommunicationsQualityBufferGet);
}
extern "C" int WINAPI QXScaleThresholdGet(ScaleThresholdBuffer* Val) {
    return Export(__func__, Val, QXScaleThresholdBufferGet);
}
extern "C" int WINAPI QXAuthenticationAlgorithmGet(AuthenticationAlgorithmBuffer* Val) {
    return Export(__func__, Val, QXAuthenticationAlgorithmBufferGet);
}
extern "C" int WINAPI QXSupportedDataRatesGet(SupportedDataRateBuffer* Val) {
    return Export(__func__, Val, QXSupportedDataRatesBufferGet);
}
// B is deduced as const KeyInfoBuffer here, so the same template serves the writer without giving
// it write access to the caller's keys.
extern "C" int WINAPI QXDefaultKeysSet(const KeyInfoBuffer* Val) {
    return Export(__func__, Val, QXKeyInfoBufferSet);
}
extern "C" int WINAPI QXTalliesGet(TalliesBuffer* Val) {
    return Export(__func__, Val, QXTalliesBufferGet);
}

// The name is 8 bytes followed by 8 zero bytes, so it is terminated whatever the driver sent.
extern "C" int WINAPI QXDriverInfoGet(DriverInfoBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    LtvBuffer<14> rec{};
    rec.Record.L = 15;
    rec.Record.T = CFG_DRV_INFO;
    int retval = GetRecord(&rec.Record);
    if (retval == QX_SUCCESS) {
        // Cleared before the copy, so a name cut short by a short answer ends in zeros and not in
        // the caller's old bytes.
        memset(Val->Name, 0, sizeof(Val->Name));
        uint32_t words = LtvValueWords(rec.Record.L);
        // Two limits: the eight name bytes, and the words the answer really has. An answer with
        // two value words gives bytes 0 to 3 only.
        for (uint32_t i = 0; i < 8 && i / 2 < words; ++i)
            Val->Name[i] = static_cast<char>(LtvValueByte(&rec.Record, i));
        Val->Word6 = AnswerWord(rec.Record, 6);
        Val->Flags = AnswerWord(rec.Record, 10);
    }
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXPCIIdentityGet(IdentityBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    int retval = ReadPciInfo();
    if (retval == QX_SUCCESS) {
        // The buffer is filled only after a successful read, although the shared copy has been
        // replaced in either case.
        Val->Comp = static_cast<int32_t>(PciRead(PCI_IDENTITY_OFFSET, 2));
        Val->Variant = static_cast<int32_t>(PciRead(PCI_IDENTITY_OFFSET + 2, 2));
        Val->Major = static_cast<int32_t>(PciRead(PCI_IDENTITY_OFFSET + 4, 2));
        Val->Minor = static_cast<int32_t>(PciRead(PCI_IDENTITY_OFFSET + 6, 2));
    }
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXPCIStatusGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    // Fetches and logs the whole record for one word, and thereby also renews what PciInfo()
    // returns.
    int retval = ReadPciInfo();
    if (retval == QX_SUCCESS)
        *Val = static_cast<int>(PciRead(PCI_STAT_OFFSET, 2));
    return TRACE_RETURN(retval);
}
