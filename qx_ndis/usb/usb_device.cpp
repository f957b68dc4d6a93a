// Device start, configuration and pipes, the controller firmware load, resume and stop.
#include "usb_internal.h"

#include <usbdlib.h>

#include "qx_usbfw_image.h"

namespace {

// The controller firmware image and its build constants.
constexpr ULONG IMAGE_LENGTH = QX_USBFW_IMAGE_LENGTH;
constexpr ULONG MAX_LOAD_LENGTH = 6976;
// Image bytes 256 to 767 are left out of the load when the controller's window descriptor matches
// these two values.
constexpr ULONG WINDOW_START = 256;
constexpr ULONG WINDOW_LENGTH = 512;
constexpr ULONG CLEARED_BYTE = 4255; // loaded as 0
constexpr ULONG LOW_MEMORY = 8192;   // request 0xA0 writes below, 0xA3 above
// The 6976 bytes make 109 whole chunks; leaving out the window saves 8 of them.
constexpr ULONG CHUNK = 64;
constexpr int LOAD_ATTEMPTS = 5;
static_assert(IMAGE_LENGTH == 6976, "the controller image is 6976 bytes");

constexpr UCHAR VREQ_MEMORY = 0xA0;
constexpr UCHAR VREQ_MEMORY_HIGH = 0xA3;
constexpr UCHAR VREQ_START = 0xAA;
constexpr UCHAR VREQ_STOP = 0xAF;
// Writing 1 to this address holds the controller's CPU, and writing 0 lets it run.
constexpr USHORT CPUCS = 0x7F92;
constexpr UCHAR DESC_LOAD_WINDOW = 0x41;
constexpr UCHAR DESC_CONTROLLER_RECORDS = 0x42;

constexpr USHORT ALT1_VENDOR = 0x0547;
constexpr USHORT ALT1_PRODUCT = 0x0080;

// STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from finishing the IRP, so it still
// belongs to the waiter, which frees it. Nothing here may touch the request after the event is
// set, because the waiter can release its memory at once.
NTSTATUS SyncComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS GetDescriptor(UsbDeviceContext* usb, UCHAR type, PVOID buffer, ULONG length,
                       ULONG* transferred) {
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    UsbBuildGetDescriptorRequest(&urb, (USHORT)sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type,
                                 0, 0, buffer, nullptr, length, nullptr);
    NTSTATUS status = UsbSubmitUrbSync(usb, &urb);
    ULONG got = urb.UrbControlDescriptorRequest.TransferBufferLength;
    // The count is capped at the buffer's length, so callers can use it as a bound on what they
    // read. It is written on failure too and means something only when the status is a success.
    if (transferred != nullptr)
        *transferred = got < length ? got : length;
    return status;
}

// For the memory requests, value carries the target address. A plain command passes no data and a
// length of 0.
NTSTATUS VendorWrite(UsbDeviceContext* usb, UCHAR request, USHORT value, PVOID data, ULONG length) {
    URB urb;
    RtlZeroMemory(&urb, sizeof(urb));
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0, request, value, 0, data, nullptr, length,
                          nullptr);
    return UsbSubmitUrbSync(usb, &urb);
}

NTSTATUS SetCpuControl(UsbDeviceContext* usb, UCHAR value) {
    // The address of a parameter on the stack will do, because VendorWrite returns only after the
    // transfer has completed.
    return VendorWrite(usb, VREQ_MEMORY, CPUCS, &value, 1);
}

// Writes image bytes [from, to) in 64-byte chunks with `request` at address base + offset.
// Every chunk must arrive: one lost chunk leaves a hole in the controller's memory that the
// last chunk's success would not show.
NTSTATUS WriteImageRange(UsbDeviceContext* usb, UCHAR request, ULONG base, ULONG from, ULONG to) {
    UCHAR chunk[CHUNK];
    for (ULONG offset = from; offset < to; offset += CHUNK) {
        // The last chunk may be short: a range of 100 bytes would go as 64 and 36.
        ULONG n = to - offset < CHUNK ? to - offset : CHUNK;
        RtlCopyMemory(chunk, QX_USBFW_IMAGE + offset, n);
        // The byte is cleared in the copy, leaving the image itself untouched. Offset 4255 falls
        // in the chunk that starts at 4224, as its byte 31; the partial load, starting again at
        // 768, meets the same chunk boundary.
        if (CLEARED_BYTE >= offset && CLEARED_BYTE < offset + n)
            chunk[CLEARED_BYTE - offset] = 0;
        NTSTATUS status = VendorWrite(usb, request, (USHORT)(base + offset), chunk, n);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Nothing may still be using the context or its descriptors: a start that failed has queued no
// message yet, and FreeUsbDevice waits for the queues first.
void FreeContext(UsbDeviceContext* usb) {
    UsbFreePool(usb);
    ExFreePoolWithTag(usb, USB_POOL_TAG);
}

// Reads the configuration twice, first the fixed header for the total length and then the whole,
// picks an interface, selects it and keeps the two bulk pipe handles. It needs the vendor and
// product numbers, so ReadDeviceInformation must have run.
NTSTATUS SelectConfiguration(UsbDeviceContext* usb) {
    USB_CONFIGURATION_DESCRIPTOR header;
    ULONG got = 0;
    NTSTATUS status =
        GetDescriptor(usb, USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, sizeof(header), &got);
    if (!NT_SUCCESS(status))
        return status;
    if (got < sizeof(header) || header.wTotalLength < sizeof(header))
        return STATUS_PIPE_NOT_AVAILABLE;
    ULONG length = header.wTotalLength + 16u;
    auto* config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPool, length, USB_POOL_TAG));
    if (config == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(config, length);
    status = GetDescriptor(usb, USB_CONFIGURATION_DESCRIPTOR_TYPE, config, length, &got);
    // The second answer may differ from the first, so its own total is held against what arrived.
    // The parsers below trust wTotalLength: a total of 200 with 32 bytes received would send them
    // past the data.
    if (NT_SUCCESS(status) && (got < sizeof(header) || config->wTotalLength > got))
        status = STATUS_PIPE_NOT_AVAILABLE;
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(config, USB_POOL_TAG);
        return status;
    }
    // One vendor and product pair has its pipes taken from alternate setting 1; other devices use
    // setting 0.
    LONG alternate =
        usb->Info.VendorId == ALT1_VENDOR && usb->Info.ProductId == ALT1_PRODUCT ? 1 : 0;
    PUSB_INTERFACE_DESCRIPTOR interface =
        USBD_ParseConfigurationDescriptorEx(config, config, -1, alternate, -1, -1, -1);
    if (interface == nullptr) {
        ExFreePoolWithTag(config, USB_POOL_TAG);
        return STATUS_PIPE_NOT_AVAILABLE;
    }
    // The empty second entry ends the list. The call below fills in the first entry's Interface
    // with a pointer into the URB it allocates, so info is valid only until that URB is freed.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
    PURB urb = USBD_CreateConfigurationRequestEx(config, list);
    if (urb == nullptr) {
        ExFreePoolWithTag(config, USB_POOL_TAG);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Every pipe but an isochronous one may carry 4096 bytes a transfer.
    PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
    PUCHAR end = (PUCHAR)config + config->wTotalLength;
    // The walk steps through the endpoint descriptors alongside the pipes, each search starting
    // just past the descriptor found before. This has to happen before the URB is submitted, since
    // the transfer sizes go down with it.
    PUSB_COMMON_DESCRIPTOR walk = (PUSB_COMMON_DESCRIPTOR)interface;
    for (ULONG i = 0; i < info->NumberOfPipes; i++) {
        BOOLEAN iso = FALSE;
        walk = USBD_ParseDescriptors(config, config->wTotalLength, (PUCHAR)walk + walk->bLength,
                                     USB_ENDPOINT_DESCRIPTOR_TYPE);
        // The descriptor must lie wholly inside the configuration before its attributes are read.
        // If none is found, the pipe counts as not isochronous.
        if (walk != nullptr && (PUCHAR)walk + sizeof(USB_ENDPOINT_DESCRIPTOR) <= end)
            iso = (((PUSB_ENDPOINT_DESCRIPTOR)walk)->bmAttributes & USB_ENDPOINT_TYPE_MASK) ==
                  USB_ENDPOINT_TYPE_ISOCHRONOUS;
        if (!iso)
            info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Going back to the interface descriptor gives the next pass something to step from; a
        // null pointer would be dereferenced there.
        if (walk == nullptr)
            walk = (PUSB_COMMON_DESCRIPTOR)interface;
    }
    status = UsbSubmitUrbSync(usb, urb);
    if (NT_SUCCESS(status)) {
        usb->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        for (ULONG i = 0; i < info->NumberOfPipes; i++) {
            const USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
            if (pipe.PipeType != UsbdPipeTypeBulk)
                continue;
            // The top bit of an endpoint address marks the IN direction, so 0x82 and 0x02 are the
            // two directions of endpoint 2. The handles are copied out because the URB is freed
            // below.
            if (pipe.EndpointAddress == 0x82)
                usb->InPipe = pipe.PipeHandle;
            else if (pipe.EndpointAddress == 0x02)
                usb->OutPipe = pipe.PipeHandle;
        }
        // The transport needs both directions, so a configuration with only one of them fails the
        // start.
        if (usb->InPipe == nullptr || usb->OutPipe == nullptr)
            status = STATUS_PIPE_NOT_AVAILABLE;
    }
    // The USBD library allocated this block, so it is freed without the driver's own tag.
    ExFreePool(urb);
    ExFreePoolWithTag(config, USB_POOL_TAG);
    return status;
}

NTSTATUS ReadDeviceInformation(UsbDeviceContext* usb) {
    ULONG got = 0;
    NTSTATUS status = GetDescriptor(usb, USB_DEVICE_DESCRIPTOR_TYPE, &usb->Info.Device,
                                    sizeof(usb->Info.Device), &got);
    if (!NT_SUCCESS(status))
        return status;
    if (got < sizeof(usb->Info.Device))
        return STATUS_PIPE_NOT_AVAILABLE;
    usb->Info.VendorId = usb->Info.Device.idVendor;
    usb->Info.ProductId = usb->Info.Device.idProduct;
    usb->Info.Release = usb->Info.Device.bcdDevice;

    UCHAR records[254];
    RtlZeroMemory(records, sizeof(records));
    status = GetDescriptor(usb, DESC_CONTROLLER_RECORDS, records, sizeof(records), &got);
    if (!NT_SUCCESS(status))
        return status;
    // Its first byte counts the descriptor's bytes; believe it only as far as they arrived.
    ULONG bytes = got >= 2 && records[0] >= 2 ? records[0] - 2u : 0;
    // If 20 bytes arrived and the first byte says 100, the 98 worked out above is cut to 18, which
    // is what follows the two leading bytes. With fewer than two received it is already 0.
    if (bytes > got - (got >= 2 ? 2 : got))
        bytes = got >= 2 ? got - 2 : 0;
    // The destination is a fixed array in the context, so a longer list is cut to its size.
    if (bytes > sizeof(usb->Info.Records))
        bytes = sizeof(usb->Info.Records);
    RtlCopyMemory(usb->Info.Records, records + 2, bytes);
    usb->Info.RecordBytes = (USHORT)bytes;
    return STATUS_SUCCESS;
}

// PASSIVE_LEVEL: waits up to 500 ms for the controller's answer.
void SendStopRequest(UsbDeviceContext* usb) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    // The URB and the event share one allocation, so both stay valid until the completion routine
    // has run and are released together.
    struct StopRequest {
        URB Urb;
        KEVENT Done;
    };
    auto* request = static_cast<StopRequest*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(StopRequest), USB_POOL_TAG));
    // The stop request is a best effort: without memory it is not sent, and the caller is not
    // told.
    if (request == nullptr)
        return;
    PIRP irp = IoAllocateIrp(usb->NextDevice->StackSize, FALSE);
    if (irp == nullptr) {
        ExFreePoolWithTag(request, USB_POOL_TAG);
        return;
    }
    RtlZeroMemory(&request->Urb, sizeof(request->Urb));
    KeInitializeEvent(&request->Done, NotificationEvent, FALSE);
    UsbBuildVendorRequest(&request->Urb, URB_FUNCTION_VENDOR_DEVICE,
                          (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_OUT, 0, VREQ_STOP, 0, 0, nullptr, nullptr, 0,
                          nullptr);
    UsbPrepareUrbIrp(irp, &request->Urb, SyncComplete, &request->Done);
    InterlockedIncrement(&usb->OutstandingVendor);
    IoCallDriver(usb->NextDevice, irp);
    LARGE_INTEGER step;
    // A negative time is relative and counts units of 100 ns. Fifty waits of 10 ms make up the 500
    // ms.
    step.QuadPart = -10 * 10000; // 10 ms
    NTSTATUS wait = STATUS_TIMEOUT;
    for (int i = 0; i < 50 && wait == STATUS_TIMEOUT; i++)
        wait = KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, &step);
    if (wait == STATUS_TIMEOUT) {
        // Still with the bus: take it back before its memory goes.
        IoCancelIrp(irp);
        // Cancelling only asks for the IRP back. The bus may still complete it, so this wait has
        // no limit: freeing the block earlier would let the completion routine set an event in
        // released memory.
        KeWaitForSingleObject(&request->Done, Executive, KernelMode, FALSE, nullptr);
    }
    InterlockedDecrement(&usb->OutstandingVendor);
    IoFreeIrp(irp);
    ExFreePoolWithTag(request, USB_POOL_TAG);
}

} // namespace

// PASSIVE_LEVEL: waits for the bus to complete the URB. Every control transfer to the
// controller (descriptors, configuration, CPU control, firmware writes) goes through here.
NTSTATUS UsbSubmitUrbSync(UsbDeviceContext* usb, PURB urb) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    PIRP irp = IoAllocateIrp(usb->NextDevice->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    UsbPrepareUrbIrp(irp, urb, SyncComplete, &done);
    IoCallDriver(usb->NextDevice, irp);
    // The event lives on this stack, so the wait has no time-out and uses KernelMode, which keeps
    // the stack resident. The result of IoCallDriver is not needed, as the final status is read
    // from the IRP.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    // The IRP can succeed while the URB carries an error of its own, so both must be good for a
    // success.
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

// PASSIVE_LEVEL (initialization and the return to D0).
NTSTATUS LoadUsbControllerFirmware(UsbDeviceContext* usb) {
    ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    UCHAR window[20];
    RtlZeroMemory(window, sizeof(window));
    ULONG got = 0;
    NTSTATUS windowStatus = GetDescriptor(usb, DESC_LOAD_WINDOW, window, sizeof(window), &got);
    // Only a window that starts at exactly 256 and is at most 512 bytes long selects the partial
    // load. A failed or short descriptor means the whole image is written.
    BOOLEAN partial = NT_SUCCESS(windowStatus) && got >= 8 &&
                      UsbRead16(window + 4) == WINDOW_START &&
                      UsbRead16(window + 6) <= WINDOW_LENGTH;
    ULONG loadLength = IMAGE_LENGTH < MAX_LOAD_LENGTH ? IMAGE_LENGTH : MAX_LOAD_LENGTH;
    // With 6976 bytes, lowLength equals loadLength and the upper-memory step below is passed over.
    ULONG lowLength = loadLength < LOW_MEMORY ? loadLength : LOW_MEMORY;

    // A first byte of 0xFF marks an absent image. The window descriptor's status then decides the
    // result, and the start request is still sent.
    if (QX_USBFW_IMAGE[0] == 0xFF) {
        // No image: the controller runs what it has.
        if (!NT_SUCCESS(windowStatus))
            return windowStatus;
    } else {
        // The CPU is held while its memory is overwritten, so that it cannot run a half-written
        // program.
        NTSTATUS status = SetCpuControl(usb, 1);
        if (!NT_SUCCESS(status))
            return status;
        // A failed write starts the whole low range again, not just the lost chunk, and the fifth
        // failure is returned.
        for (int attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
            if (partial) {
                status = WriteImageRange(usb, VREQ_MEMORY, 0, 0, WINDOW_START);
                if (NT_SUCCESS(status))
                    status = WriteImageRange(usb, VREQ_MEMORY, 0, WINDOW_START + WINDOW_LENGTH,
                                             lowLength);
            } else {
                status = WriteImageRange(usb, VREQ_MEMORY, 0, 0, lowLength);
            }
            if (NT_SUCCESS(status))
                break;
        }
        if (!NT_SUCCESS(status))
            return status;
        status = SetCpuControl(usb, 0);
        if (!NT_SUCCESS(status))
            return status;
        if (loadLength > LOW_MEMORY) {
            for (int attempt = 0; attempt < LOAD_ATTEMPTS; attempt++) {
                // The base works out as 0x2000 - 8192 = 0, so each address equals its image
                // offset. Request 0xA3 is used only after the CPU has been released above.
                status = WriteImageRange(usb, VREQ_MEMORY_HIGH, 0x2000 - LOW_MEMORY, LOW_MEMORY,
                                         loadLength);
                if (NT_SUCCESS(status))
                    break;
            }
            if (!NT_SUCCESS(status))
                return status;
        }
    }
    VendorWrite(usb, VREQ_START, 0, nullptr, 0); // its result does not matter
    return STATUS_SUCCESS;
}

// Each step runs only if the one before succeeded, and a failure frees the context and leaves the
// caller's pointer null. On success the caller owns the context and must give it to FreeUsbDevice.
// No adapter seam is attached yet.
NTSTATUS StartUsbDevice(void* adapter, PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT nextDevice,
                        UsbDeviceContext** usbOut) {
    *usbOut = nullptr;
    auto* usb = static_cast<UsbDeviceContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(UsbDeviceContext), USB_POOL_TAG));
    if (usb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(usb, sizeof(*usb));
    usb->Adapter = adapter;
    usb->PhysicalDevice = physicalDevice;
    usb->NextDevice = nextDevice;
    UsbInitializeTransport(usb);

    NTSTATUS status = UsbAllocatePool(usb);
    if (NT_SUCCESS(status))
        status = ReadDeviceInformation(usb);
    if (NT_SUCCESS(status))
        status = SelectConfiguration(usb);
    if (NT_SUCCESS(status))
        status = LoadUsbControllerFirmware(usb);
    if (!NT_SUCCESS(status)) {
        usb->StartFailure = status;
        FreeContext(usb);
        return status;
    }
    // Both flags are set before the first keep-alive is queued, and the delay gives the controller
    // 250 ms after its start request.
    usb->Running = 1;
    usb->Usable = 1;
    UsbDelayMs(250);
    usb->ReEvaluate = 1;
    UsbQueueKeepAlive(usb);
    *usbOut = usb;
    return STATUS_SUCCESS;
}

// Brings back a stopped or silent device without a new configuration: the pipe handles from the
// start are used again, while the firmware, the sequence state and the flags are renewed.
NTSTATUS ResumeUsbDevice(UsbDeviceContext* usb) {
    NTSTATUS status = LoadUsbControllerFirmware(usb);
    UsbDelayMs(250);
    // A pipe may have halted before the power-down (or the stop that came with it): start from
    // clear ones.
    UsbResetPipes(usb);
    UsbSequenceReset(usb);
    // StopUsbDevice returns early while this is set, so a later stop would do nothing if it were
    // not cleared.
    usb->Stopping = 0;
    usb->Running = 1;
    usb->Usable = 1;
    // Time-outs from before the stop must not use up the retries of the first request after it.
    InterlockedExchange(&usb->RetryCounter, 0);
    UsbQueueKeepAlive(usb);
    // A resume can come before any adapter seam is attached, and the callback is optional.
    if (usb->SeamAttached && usb->Seam.ArmTickTimer != nullptr)
        usb->Seam.ArmTickTimer(usb->Seam.Adapter);
    PostUsbEvent(usb, USB_EVENT_READ);
    return status;
}

void StopUsbDevice(UsbDeviceContext* usb) {
    if (usb == nullptr || usb->Stopping)
        return;
    // The transport is stopped before the stop request goes out. That request has its own IRP and
    // does not depend on the message queues.
    UsbStopTransport(usb);
    SendStopRequest(usb);
}

void FreeUsbDevice(UsbDeviceContext* usb) {
    if (usb == nullptr)
        return;
    StopUsbDevice(usb);
    // Queued work may still hold the context, so it is freed only once the queues are idle.
    UsbWaitQueuesIdle(usb);
    FreeContext(usb);
}

const UCHAR* UsbControllerRecords(UsbDeviceContext* usb, ULONG* bytes) {
    *bytes = usb->Info.RecordBytes;
    // The pointer leads into the context and is valid only until FreeUsbDevice; the count may be
    // 0.
    return usb->Info.Records;
}

const USB_DEVICE_DESCRIPTOR* UsbDeviceDescriptor(UsbDeviceContext* usb) {
    // This too points into the context, so it must not be kept beyond FreeUsbDevice.
    return &usb->Info.Device;
}
