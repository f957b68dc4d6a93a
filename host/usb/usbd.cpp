// The helpers a USB function driver links with: walking configuration descriptors (bounded by
// their own lengths, so a malformed descriptor from a device is never read past its end) and
// building the select-configuration request.
#include <kernel/kernel.h>
#include <usbdlib.h>

#include <cstring>

namespace {

// Descriptor lookup walks one raw byte block: Parse steps by each descriptor's length byte to the
// first one of the wanted type, and both exported parsers rest on it. The interface search resumes
// that walk after each interface descriptor it rejects. Results point into the caller's buffer and
// live only as long as it does. The request builder takes a list ended by a null
// InterfaceDescriptor, sizes one pool block for all its entries, then fills it and stores in each
// entry where its interface information lies.
PUSB_COMMON_DESCRIPTOR Parse(const uint8_t* begin, const uint8_t* end, const uint8_t* start,
                             LONG type) {
    const uint8_t* p = start < begin ? begin : start;
    // A length byte smaller than the common header ends the walk; a zero would otherwise leave p
    // in place forever.
    while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end && p[0] >= sizeof(USB_COMMON_DESCRIPTOR) &&
           p + p[0] <= end) {
        if (p[1] == type)
            return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<uint8_t*>(p));
        p += p[0];
    }
    return nullptr;
}

} // namespace

extern "C" {

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID buffer, ULONG totalLength, PVOID start,
                                             LONG type) {
    auto* begin = static_cast<const uint8_t*>(buffer);
    return Parse(begin, begin + totalLength, static_cast<const uint8_t*>(start), type);
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR config, PVOID start, LONG interfaceNumber, LONG alternateSetting,
    LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
    auto* begin = reinterpret_cast<const uint8_t*>(config);
    // The descriptor's own total sets the limit, so the caller's buffer must hold wTotalLength
    // bytes.
    const uint8_t* end = begin + config->wTotalLength;
    auto* p = static_cast<const uint8_t*>(start);
    while (PUSB_COMMON_DESCRIPTOR d = Parse(begin, end, p, USB_INTERFACE_DESCRIPTOR_TYPE)) {
        // Step on before any test, so that both a skipped and a mismatched descriptor lead to the
        // next one.
        p = reinterpret_cast<const uint8_t*>(d) + d->bLength;
        if (d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            continue;
        auto* id = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
        // -1 matches anything; it cannot clash with a real value, since a UCHAR is 0 to 255.
        auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
        if (matches(interfaceNumber, id->bInterfaceNumber) &&
            matches(alternateSetting, id->bAlternateSetting) &&
            matches(interfaceClass, id->bInterfaceClass) &&
            matches(interfaceSubClass, id->bInterfaceSubClass) &&
            matches(interfaceProtocol, id->bInterfaceProtocol))
            return id;
    }
    return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                       PUSBD_INTERFACE_LIST_ENTRY list) {
    // The structure already contains one interface record; it is taken off here because the loop
    // adds a full record for each entry.
    size_t size = sizeof(struct _URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (auto* entry = list; entry->InterfaceDescriptor != nullptr; ++entry)
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    // The URB's length field is a USHORT, so a larger size would be cut short.
    if (size > 0xFFFF)
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePool(NonPagedPool, size));
    if (urb == nullptr)
        return nullptr;
    memset(urb, 0, size);
    UsbBuildSelectConfigurationRequest(urb, USHORT(size), config);
    auto* p = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = list; entry->InterfaceDescriptor != nullptr; ++entry) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        UCHAR pipes = entry->InterfaceDescriptor->bNumEndpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes));
        info->InterfaceNumber = entry->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = entry->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (UCHAR i = 0; i < pipes; ++i)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        entry->Interface = info;
        // Records vary with their pipe count: after an interface with 2 endpoints, the next starts
        // GET_USBD_INTERFACE_SIZE(2) bytes on, matching the sizing loop.
        p += info->Length;
    }
    return urb;
}

} // extern "C"
