// Whatever request block a program sends, the driver's request channel server answers it
// without a crash, without reading or writing outside the information buffer, and never with
// more bytes than the buffer holds. Input: [flags] [length low] [length high] then the block's
// bytes; the buffer is exactly `length` bytes (the block's bytes, zero-filled when shorter).
// Flags: bit 0 the request carries the adapter's handle, bit 1 radio off, bit 2 a base
// station, bit 3 an 802.11 request holds the card, bit 4 a reset is pending, bit 5 connected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "adapter.h"
#include "requests.h"
#include "wlan.h"

#include "qx_status.h"
#include "qx_uil.h"

namespace {

// The card: every get is answered with as many words as asked for (the production data area
// read fails, so no download runs), every put and command is taken.
int CardRequest(void*, USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
    if (type == CFG_PDA)
        return KTL_ERR_TIME_OUT;
    if (answer == nullptr)
        return KTL_SUCCESS;
    const USHORT room = answer->L;
    answer->T = type;
    if (type == CFG_CMD_NIC && count > 0) {
        for (ULONG i = 0; i + 1 < room && i < count; ++i)
            answer->Value[i] = value[i];
        if (room > 5)
            answer->Value[4] = 0; // the command's status: done
        return KTL_SUCCESS;
    }
    for (USHORT i = 0; i + 1 < room; ++i)
        answer->Value[i] = static_cast<USHORT>(type + i);
    return KTL_SUCCESS;
}

const UCHAR* NoRecords(void*, ULONG* bytes) {
    *bytes = 0;
    return nullptr;
}

struct Fixture {
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();
    std::unique_ptr<KtlContext> ktl = std::make_unique<KtlContext>();
    Fixture() {
        memset(adapter.get(), 0, sizeof(AdapterContext));
        KtlTransport transport{nullptr, CardRequest, NoRecords};
        KtlInitialize(ktl.get(), &transport);
        adapter->Ktl = ktl.get();
        adapter->Halting = TRUE; // no NDIS behind it: indications are dropped
        adapter->ChannelHandle = 0x51000001;
        adapter->IoBaseForKtl = KTL_IO_BASE_USB;
        BuildShadowRecords(adapter.get());
        adapter->Shadow.RadioEnable.Value[0] = 1;
        adapter->DriverInfo.Words[0] = 15;
        adapter->DriverInfo.Words[1] = CFG_DRV_INFO;
    }
    ~Fixture() { WlanDetach(adapter.get()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t flags = data[0];
    const ULONG length = static_cast<ULONG>(data[1] | data[2] << 8) % (UIL_REQUEST_SIZE + 64);
    data += 3;
    size -= 3;
    Fixture f;
    AdapterContext* a = f.adapter.get();
    a->Shadow.RadioEnable.Value[0] = (flags & 2) ? 0 : 1;
    a->Registry.ApMode = (flags & 4) ? 1 : 0;
    // As after initialisation, the adapter has its 802.11 state; the flag says whether that
    // state holds the card.
    if (!WlanAttach(a))
        return 0;
    a->Wlan->RequestInProgress = (flags & 8) != 0 ? 1 : 0;
    a->ResetPending = (flags & 16) != 0;
    a->ChannelConnected = (flags & 32) != 0;

    // The buffer is exactly `length` bytes on the heap (aligned as NDIS buffers are), so that
    // the address sanitizer sees any access beyond it.
    std::unique_ptr<UCHAR[]> exact(new UCHAR[length == 0 ? 1 : length]);
    memset(exact.get(), 0, length);
    memcpy(exact.get(), data, size < length ? size : length);
    if ((flags & 1) && length >= 4)
        LeWrite32(exact.get(), a->ChannelHandle);

    ULONG written = 0, needed = 0;
    NDIS_STATUS status = QueryOidWorker(a, OID_UIL_REQUEST, exact.get(), length, &written, &needed);
    if (written > length)
        abort();
    if (status == NDIS_STATUS_INVALID_LENGTH && needed <= length)
        abort();
    return 0;
}
