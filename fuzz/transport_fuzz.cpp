// Whatever the adapter sends must be dropped or taken without a crash or an overrun: each input
// is a sequence of bulk IN transfers fed to the driver's receive path, with a record request
// outstanding when the first byte asks for one. Input: [flags] then transfers, each
// [length low, length high, bytes...] (a length past the end takes what is left).
#include <cstddef>
#include <cstdint>

#include <wdm.h>

#include "usb_transport.h"

namespace {

struct Sink {
    size_t bytes = 0;
};

BOOLEAN Accept(void* a, UsbMessageDescriptor*, const Ltv* record) {
    // Touch every word the record claims: an overrun shows under the address sanitizer.
    auto* sink = static_cast<Sink*>(a);
    for (uint16_t i = 0; i + 1 < record->L; i++)
        sink->bytes += record->Value[i];
    return FALSE;
}
void Mailbox(void* a, USHORT, const USHORT* value, USHORT l) {
    for (uint16_t i = 0; i + 1 < l; i++)
        static_cast<Sink*>(a)->bytes += value[i];
}
void Scan(void* a, const Ltv* record, ULONG bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(record);
    for (ULONG i = 0; i < bytes; i++)
        static_cast<Sink*>(a)->bytes += p[i];
}
void Tallies(void* a, const USHORT* counts, ULONG n) {
    for (ULONG i = 0; i < n; i++)
        static_cast<Sink*>(a)->bytes += counts[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    Sink sink;
    UsbAdapterSeam seam{};
    seam.Adapter = &sink;
    seam.AcceptReceivedFrame = Accept;
    seam.MailboxPut = Mailbox;
    seam.ScanResult = Scan;
    seam.AddTallies = Tallies;
    UsbDeviceContext* usb = UsbCreateDetachedContext(&sink);
    if (usb == nullptr)
        return 0;
    if (data[0] & 2)
        UsbAttachAdapter(usb, &seam);
    if ((data[0] & 1) && size >= 3) {
        // A request without a waiter, as from raised IRQL: the answer path and the
        // acknowledgement of the sequenced message it sent are both live.
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        USHORT type = (USHORT)(data[1] | data[2] << 8);
        USHORT put = 0x1234;
        UsbRecordRequest(usb, type, &put, 1, nullptr);
        KeLowerIrql(old);
    }
    size_t at = 1;
    while (at < size) {
        size_t length = size - at >= 2 ? (size_t)(data[at] | data[at + 1] << 8) : 0;
        at += 2;
        if (at > size)
            break;
        if (length > size - at)
            length = size - at;
        UsbFeedReceived(usb, data + at, (ULONG)length);
        at += length;
    }
    UsbFreeDetachedContext(usb);
    return 0;
}
