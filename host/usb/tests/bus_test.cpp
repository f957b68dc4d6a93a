// URB round trips through the bus against the loopback device, with exact virtual timings:
// 19 packets of 64 bytes per 1 ms frame, completions once, at DISPATCH_LEVEL, never inline.
#include <gtest/gtest.h>

#include "loopback_device.h"

#include <kernel/kernel.h>
#include <sched/sched.h>
#include <usb/bus.h>
#include <usbdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sends URBs through the emulated bus to a loopback device and checks the statuses, byte counts,
// packet costs and completion times that come back. A helper such as Bulk or Vendor builds the URB
// in a Request, Dispatch sends it to the port's device object, OnDone records the completion, and
// Wait blocks until that record can be read. The fixture owns the requests until TearDown, which
// unplugs the device first, then frees them and compares the pool block count with the one taken
// at the start. The last test instead runs a driver-style start sequence under injected failures
// and looks for leftover blocks.
constexpr uint64_t MS = 1000000;

// Per thread: a completion "inline" runs on the caller's thread inside its IoCallDriver.
thread_local bool g_insideCallDriver = false;

// Took `frames` whole frames. Exact on the virtual clock; on real time (live mode) the first
// frame may start anywhere, so only a lower bound holds.
#define EXPECT_FRAMES(took, frames)                                                                \
    do {                                                                                           \
        if (qxsched::CurrentMode() == qxsched::Mode::Live) {                                       \
            EXPECT_GE(took, ((frames)-1) * MS);                                                    \
        } else {                                                                                   \
            EXPECT_EQ(took, (frames)*MS);                                                          \
        }                                                                                          \
    } while (0)

// One request to the bus: an IRP of our own with a completion routine that keeps it.
struct Request {
    // Null until Dispatch allocates it. The destructor frees it, which is allowed only because
    // OnDone keeps the IRP from the I/O manager.
    PIRP irp = nullptr;
    URB urb{};
    ULONG portStatus = 0xFFFF;
    // The URB holds a raw pointer into this vector, so it must not be resized between building the
    // URB and its completion.
    std::vector<uint8_t> buffer;
    // A notification event stays signalled, so Wait also returns when the request completed before
    // it was called.
    KEVENT done;
    int completions = 0;
    bool completedInline = false;
    KIRQL irql = PASSIVE_LEVEL;
    uint64_t submittedAt = 0;
    uint64_t completedAt = 0;

    Request() { KeInitializeEvent(&done, NotificationEvent, FALSE); }
    ~Request() {
        if (irp != nullptr)
            IoFreeIrp(irp);
    }
    // Valid only after Dispatch has set the IRP, and meaningful only after Wait.
    NTSTATUS Status() const { return irp->IoStatus.Status; }
    // Reads the embedded URB. When a separate URB was passed to Send, as in Configure, the status
    // is in that one instead.
    USBD_STATUS UrbStatus() const { return urb.UrbHeader.Status; }
    uint64_t Took() const { return completedAt - submittedAt; }

    // Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so
    // the test can still read its status or cancel state and the Request can free it later.
    static NTSTATUS OnDone(PDEVICE_OBJECT, PIRP, PVOID context) {
        auto* r = static_cast<Request*>(context);
        r->completions++;
        // The flag is thread-local, so a completion on another thread reads that thread's own
        // false, even while the submitter is still inside IoCallDriver.
        r->completedInline = g_insideCallDriver;
        r->irql = KeGetCurrentIrql();
        r->completedAt = qxsched::NowNs();
        // Set after the fields above are written, because the waiting test may read them as soon
        // as the event is signalled.
        KeSetEvent(&r->done, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

// Plugs a fresh loopback device for each test and gives the tests helpers that build, send and
// await requests. SetUp aligns the clock to a frame, which the whole-frame timings depend on.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before Plug, so the comparison in TearDown covers the whole test. The start test
        // also compares against it while the device is plugged.
        poolBefore_ = qxkernel::CurrentPoolUsage().blocks;
        port_ = qxusb::Plug(&device_);
        pdo_ = qxusb::PortDeviceObject(port_);
        ASSERT_NE(pdo_, nullptr);
        // Start on a frame boundary so that timings read in whole frames.
        if (uint64_t into = qxsched::NowNs() % MS)
            qxsched::SleepNs(MS - into);
    }
    void TearDown() override {
        // The device goes before the requests, and whatever it failed has completed.
        qxusb::Unplug(port_);
        // Each IRP carries a raw pointer to its Request, so completions caused by the unplug get
        // this time to run before clear() frees the objects.
        qxsched::SleepNs(MS);
        // At most one rather than exactly one, since a request that was prepared but not sent has
        // none.
        for (auto& r : requests_)
            EXPECT_LE(r->completions, 1);
        // IRPs count as pool blocks, so they must be freed before the count is compared below.
        requests_.clear();
        // Disarms a fault that a test set, so that it cannot fire in the next one.
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::CurrentPoolUsage().blocks, poolBefore_) << qxkernel::PoolReport();
    }

    // Sends a request with the given control code and argument (nullptr: the request's URB).
    Request& Send(ULONG ioctl, PVOID argument) { return Dispatch(Prepare(), ioctl, argument); }
    // Allocates an IRP with as many stack locations as the port's device object needs and fills
    // the next one, which is the location the bus driver will see. The request goes out once;
    // calling this twice on one Request would lose the first IRP.
    Request& Dispatch(Request& r, ULONG ioctl, PVOID argument) {
        r.irp = IoAllocateIrp(pdo_->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(r.irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = ioctl;
        next->Parameters.Others.Argument1 = argument == nullptr ? &r.urb : argument;
        // The three TRUE values ask for the routine on success, error and cancel. Without the last
        // two, a failed or cancelled request would not signal its event and Wait would hang.
        IoSetCompletionRoutine(r.irp, Request::OnDone, &r, TRUE, TRUE, TRUE);
        r.submittedAt = qxsched::NowNs();
        // Raised only around the call, so OnDone can tell a completion made inside IoCallDriver
        // from a later one.
        g_insideCallDriver = true;
        NTSTATUS status = IoCallDriver(pdo_, r.irp);
        g_insideCallDriver = false;
        // Holds for bad requests and unplugged ports too, since the bus reports even immediate
        // errors through the completion.
        EXPECT_EQ(status, STATUS_PENDING);
        return r;
    }
    // Waits for the request and checks that it completed exactly once, at DISPATCH_LEVEL,
    // after IoCallDriver had returned.
    void Wait(Request& r) {
        // There is no time-out, so a request that the bus never completes hangs the test here
        // instead of failing it.
        KeWaitForSingleObject(&r.done, Executive, KernelMode, FALSE, nullptr);
        qxsched::SleepNs(0);
        EXPECT_EQ(r.completions, 1);
        EXPECT_EQ(r.irql, DISPATCH_LEVEL);
        EXPECT_FALSE(r.completedInline);
    }

    Request& GetDescriptor(UCHAR type, ULONG length) {
        Request& r = Prepare();
        // Sized before the URB is built, because the URB takes the address and length of the
        // buffer.
        r.buffer.assign(length, 0);
        UsbBuildGetDescriptorRequest(&r.urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), type,
                                     0, 0, r.buffer.data(), nullptr, length, nullptr);
        return Go(r);
    }
    // For an OUT transfer `data` is the payload; for an IN transfer only its size counts, as the
    // capacity, and its bytes are overwritten. On completion the URB's TransferBufferLength holds
    // the bytes moved, not the size asked for.
    Request& Bulk(USBD_PIPE_HANDLE pipe, std::vector<uint8_t> data, bool in = false) {
        Request& r = Prepare();
        r.buffer = std::move(data);
        // Direction OUT is the absence of the IN flag, hence 0. The short-transfer flag lets an IN
        // message smaller than the buffer count as success.
        UsbBuildInterruptOrBulkTransferRequest(
            &r.urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipe, r.buffer.data(), nullptr,
            ULONG(r.buffer.size()), in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0,
            nullptr);
        return Go(r);
    }
    // `value` travels as wValue, which the loopback device's memory requests use as the address;
    // the index is 0. The size of `data` becomes wLength in both directions.
    Request& Vendor(UCHAR request, USHORT value, std::vector<uint8_t> data, bool in = false) {
        Request& r = Prepare();
        r.buffer = std::move(data);
        UsbBuildVendorRequest(&r.urb, URB_FUNCTION_VENDOR_DEVICE,
                              sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              in ? USBD_TRANSFER_DIRECTION_IN : 0, 0, request, value, 0,
                              r.buffer.data(), nullptr, ULONG(r.buffer.size()), nullptr);
        return Go(r);
    }
    Request& PipeRequest(USHORT function, USBD_PIPE_HANDLE pipe) {
        Request& r = Prepare();
        r.urb.UrbHeader.Function = function;
        // Filled in by hand because no build macro is used here. The length has to match the
        // function, as the bus rejects a URB that is too short for it.
        r.urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
        r.urb.UrbPipeRequest.PipeHandle = pipe;
        return Go(r);
    }

    // Selects alternate setting `alternate` and returns its IN and OUT pipe handles.
    void Configure(UCHAR alternate) {
        // 255 is more than the 55 bytes the device has, so one read returns the whole
        // configuration, interfaces and endpoints included.
        Request& desc = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 255);
        Wait(desc);
        // The interface pointer found below points into this copy, so config_ must stay unchanged
        // until the select request is done.
        config_ = desc.buffer;
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config_.data());
        // One interface plus a zeroed entry, whose null descriptor ends the list.
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        // Looks for interface 0 with the given alternate setting; -1 accepts any class, subclass
        // and protocol.
        list[0].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(cd, cd, 0, alternate, -1, -1, -1);
        ASSERT_NE(list[0].InterfaceDescriptor, nullptr);
        // Allocates the URB from the pool, for the caller to free, and points list[0].Interface at
        // the interface information inside it.
        PURB select = USBD_CreateConfigurationRequestEx(cd, list);
        ASSERT_NE(select, nullptr);
        Request& r = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, select);
        Wait(r);
        EXPECT_EQ(select->UrbHeader.Status, USBD_STATUS_SUCCESS);
        EXPECT_NE(select->UrbSelectConfiguration.ConfigurationHandle, nullptr);
        // Lies inside `select`, so the pipe handles must be copied out before ExFreePool.
        PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
        ASSERT_EQ(info->NumberOfPipes, 2u);
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            EXPECT_EQ(info->Pipes[i].PipeType, UsbdPipeTypeBulk);
            EXPECT_EQ(info->Pipes[i].MaximumPacketSize, 64);
            EXPECT_NE(info->Pipes[i].PipeHandle, nullptr);
            if (USB_ENDPOINT_DIRECTION_IN(info->Pipes[i].EndpointAddress))
                in_ = info->Pipes[i].PipeHandle;
            else
                out_ = info->Pipes[i].PipeHandle;
            // Appends in descriptor order and does not clear, so a test that compares the list has
            // to empty it before calling Configure again.
            endpoints_.push_back(info->Pipes[i].EndpointAddress);
        }
        ExFreePool(select);
    }

    // Each Request has its own heap allocation because the IRP and URB hold addresses inside it.
    // References handed out earlier therefore stay valid as the vector grows.
    Request& Prepare() {
        requests_.push_back(std::make_unique<Request>());
        return *requests_.back();
    }
    // Sends a prepared request (its URB already built).
    Request& Go(Request& r) { return Dispatch(r, IOCTL_INTERNAL_USB_SUBMIT_URB, nullptr); }

    LoopbackDevice device_;
    int port_ = 0;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::vector<std::unique_ptr<Request>> requests_;
    std::vector<uint8_t> config_;
    // Both handles are null until Configure runs and then belong to the alternate setting selected
    // last.
    USBD_PIPE_HANDLE in_ = nullptr;
    USBD_PIPE_HANDLE out_ = nullptr;
    std::vector<UCHAR> endpoints_;
    size_t poolBefore_ = 0;
};

TEST_F(BusTest, DescriptorReads) {
    // `got` is the byte count the bus writes back: the third case asks for 255 bytes and succeeds
    // with 55, while the stalled type 0x43 moves none.
    struct Case {
        UCHAR type;
        ULONG length;
        USBD_STATUS usbd;
        ULONG got;
        UCHAR first;
    } cases[] = {
        {USB_DEVICE_DESCRIPTOR_TYPE, 18, USBD_STATUS_SUCCESS, 18, 18},
        {USB_CONFIGURATION_DESCRIPTOR_TYPE, 9, USBD_STATUS_SUCCESS, 9, 9},
        {USB_CONFIGURATION_DESCRIPTOR_TYPE, 255, USBD_STATUS_SUCCESS, 55, 9},
        {0x41, 20, USBD_STATUS_SUCCESS, 20, 0x41},
        {0x42, 254, USBD_STATUS_SUCCESS, 254, 0x42},
        {0x43, 16, USBD_STATUS_STALL_PID, 0, 0},
    };
    // Each read completes at the end of a frame, so the next one is again submitted on a frame
    // boundary and its timing stays whole.
    for (const Case& c : cases) {
        Request& r = GetDescriptor(c.type, c.length);
        Wait(r);
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
        EXPECT_EQ(r.UrbStatus(), c.usbd);
        EXPECT_EQ(r.Status(), c.usbd == USBD_STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
        EXPECT_EQ(r.urb.UrbControlDescriptorRequest.TransferBufferLength, c.got);
        if (c.got > 0) {
            EXPECT_EQ(r.buffer[0], c.first);
        }
        // Setup, at most four data packets and status fit in one frame.
        EXPECT_FRAMES(r.Took(), 1);
    }
    // The first case was the device descriptor, so requests_[0] holds it.
    auto* dd = reinterpret_cast<PUSB_DEVICE_DESCRIPTOR>(requests_[0]->buffer.data());
    EXPECT_EQ(dd->idVendor, LoopbackDevice::VENDOR_ID);
    EXPECT_EQ(dd->idProduct, LoopbackDevice::PRODUCT_ID);
    // The high byte is the descriptor type (1, device) and the low byte the index (0), giving
    // 0x0100.
    EXPECT_EQ(device_.controls[0].wValue, 0x0100);
    EXPECT_EQ(device_.controls[0].wLength, 18);
    // Bit 7 set means device to host; the remaining zero bits mean a standard request to the
    // device.
    EXPECT_EQ(device_.controls[0].bmRequestType, 0x80);
}

TEST_F(BusTest, SelectConfigurationFillsPipesForTheAlternateSetting) {
    struct Case {
        UCHAR alternate;
        std::vector<UCHAR> endpoints;
    } cases[] = {{0, {0x81, 0x01}}, {1, {0x82, 0x02}}};
    for (const Case& c : cases) {
        // Configure appends, so without this the second case would see four endpoints instead of
        // two.
        endpoints_.clear();
        Configure(c.alternate);
        EXPECT_EQ(endpoints_, c.endpoints);
        EXPECT_EQ(device_.configuration, 1);
        EXPECT_EQ(device_.alternate, c.alternate);
    }
    // Only the non-zero alternate setting was asked for with SET_INTERFACE.
    int setInterfaces = 0;
    // The device's log covers both passes of the loop, so the count below is for the two
    // selections together.
    for (auto& s : device_.controls)
        setInterfaces += s.bRequest == USB_REQUEST_SET_INTERFACE;
    EXPECT_EQ(setInterfaces, 1);
}

TEST_F(BusTest, SelectConfigurationOfAMissingInterfaceFails) {
    Request& desc = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 255);
    Wait(desc);
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(desc.buffer.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 1, -1, -1, -1);
    PURB select = USBD_CreateConfigurationRequestEx(cd, list);
    // The request is built from the existing alternate setting 1 and altered afterwards, because
    // the builder needs a real interface descriptor. The bus then looks for setting 5 and finds
    // none.
    list[0].Interface->AlternateSetting = 5;
    Request& r = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, select);
    Wait(r);
    EXPECT_EQ(select->UrbHeader.Status, USBD_STATUS_INTERFACE_NOT_FOUND);
    EXPECT_EQ(r.Status(), STATUS_INVALID_PARAMETER);
    ExFreePool(select);
}

TEST_F(BusTest, BulkOutTakesItsPacketsAtNineteenPerFrame) {
    Configure(1);
    // Packets are the bytes divided by 64, rounded up, with at least one for an empty transfer;
    // frames are the packets divided by 19, rounded up. So 1216 bytes make 19 packets and fit one
    // frame, 1217 make 20 and need two, and 4096 make 64 and need four.
    struct Case {
        size_t bytes;
        uint64_t packets;
        uint64_t frames;
    } cases[] = {{0, 1, 1},     {1, 1, 1},     {64, 1, 1},    {1216, 19, 1},
                 {1217, 20, 2}, {2432, 38, 2}, {4096, 64, 4}, {65, 2, 1}};
    for (const Case& c : cases) {
        // Moves to the next frame boundary. When the clock is already on one, this waits a whole
        // frame.
        qxsched::SleepNs(MS - qxsched::NowNs() % MS);
        // The port's counter is cumulative, so the cost of this OUT is a difference, taken before
        // the read-back adds its own packets.
        uint64_t before = qxusb::GetPortStats(port_).packets;
        Request& r = Bulk(out_, std::vector<uint8_t>(c.bytes, 0x5A));
        Wait(r);
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(r.UrbStatus(), USBD_STATUS_SUCCESS);
        EXPECT_EQ(r.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, c.bytes);
        EXPECT_FRAMES(r.Took(), c.frames);
        EXPECT_EQ(qxusb::GetPortStats(port_).packets - before, c.packets);
        // Read the looped-back message so that the next case starts empty.
        Request& back = Bulk(in_, std::vector<uint8_t>(4096), true);
        Wait(back);
    }
}

TEST_F(BusTest, TransfersShareTheFrameInSubmissionOrder) {
    Configure(1);
    // A 1200-byte OUT (19 packets) fills frame 0; a descriptor read waits for frame 1, and a
    // second OUT on the same pipe waits for the first.
    Request& first = Bulk(out_, std::vector<uint8_t>(1200));
    Request& control = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    Request& second = Bulk(out_, std::vector<uint8_t>(64));
    Wait(first);
    Wait(control);
    Wait(second);
    EXPECT_FRAMES(first.Took(), 1);
    // Submitted during frame 0, which is full, and served in frame 1: two frames in all. Its three
    // packets and the one of the second OUT share that frame.
    EXPECT_FRAMES(control.Took(), 2);
    EXPECT_FRAMES(second.Took(), 2);
}

TEST_F(BusTest, BulkInGetsOneMessagePerTransferWhenTheDeviceOffersIt) {
    Configure(1);
    Request& pending = Bulk(in_, std::vector<uint8_t>(2048), true);
    // With nothing looped back, the device NAKs the read for 50 frames and it must stay pending.
    qxsched::SleepNs(50 * MS);
    EXPECT_EQ(pending.completions, 0);
    // Two messages looped back: the pending read takes the first only.
    Request& a = Bulk(out_, std::vector<uint8_t>(100, 0xA1));
    Request& b = Bulk(out_, std::vector<uint8_t>(30, 0xB2));
    Wait(a);
    Wait(pending);
    // 50 frames asleep, one that carries the 100-byte OUT and one that carries the message back
    // make 52.
    EXPECT_FRAMES(pending.Took(), 52); // after the OUT's frame, in the next one
    EXPECT_EQ(pending.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
    // Byte 99 is the last of the first message; the fill value shows that it came from `a` and not
    // from `b`.
    EXPECT_EQ(pending.buffer[99], 0xA1);
    Wait(b);
    Request& next = Bulk(in_, std::vector<uint8_t>(2048), true);
    Wait(next);
    EXPECT_EQ(next.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 30u);
    EXPECT_EQ(next.buffer[0], 0xB2);
    // A message longer than the transfer is cut to it.
    device_.Offer(std::vector<uint8_t>(300, 7));
    // The device offers 300 bytes and the transfer takes 128; the other 172 are lost rather than
    // kept for a later read.
    Request& small = Bulk(in_, std::vector<uint8_t>(128), true);
    Wait(small);
    EXPECT_EQ(small.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 128u);
}

TEST_F(BusTest, AbortAndCancelCompletePendingReadsCancelled) {
    Configure(1);
    Request& read = Bulk(in_, std::vector<uint8_t>(64), true);
    // Gives the bus time to take up the read and find no data, so the abort meets a transfer that
    // is really waiting.
    qxsched::SleepNs(5 * MS);
    Request& abort = PipeRequest(URB_FUNCTION_ABORT_PIPE, in_);
    Wait(abort);
    Wait(read);
    EXPECT_EQ(read.Status(), STATUS_CANCELLED);
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_CANCELED);
    EXPECT_EQ(read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
    EXPECT_EQ(abort.UrbStatus(), USBD_STATUS_SUCCESS);
    // The abort must not complete before the read it cancels, so a driver that waits for the abort
    // knows the read is finished.
    EXPECT_LE(read.completedAt, abort.completedAt);

    Request& again = Bulk(in_, std::vector<uint8_t>(64), true);
    qxsched::SleepNs(5 * MS);
    // IoCancelIrp returns TRUE only if the IRP had a cancel routine, so this also checks that a
    // waiting read can be cancelled.
    EXPECT_TRUE(IoCancelIrp(again.irp));
    Wait(again);
    EXPECT_EQ(again.Status(), STATUS_CANCELLED);
    EXPECT_EQ(again.UrbStatus(), USBD_STATUS_CANCELED);
    // The pipe still works.
    Request& out = Bulk(out_, std::vector<uint8_t>(10));
    Request& in = Bulk(in_, std::vector<uint8_t>(64), true);
    Wait(out);
    Wait(in);
    EXPECT_EQ(in.urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 10u);
}

TEST_F(BusTest, StallHaltsThePipeUntilResetPipe) {
    Configure(1);
    // Makes the device refuse the next OUT. The pipe then stays halted on the bus, which is why
    // the transfer after it gets a different status, ENDPOINT_HALTED.
    device_.stallNextOut = true;
    Request& stalled = Bulk(out_, std::vector<uint8_t>(8));
    Wait(stalled);
    EXPECT_EQ(stalled.UrbStatus(), USBD_STATUS_STALL_PID);
    EXPECT_EQ(stalled.Status(), STATUS_UNSUCCESSFUL);
    Request& halted = Bulk(out_, std::vector<uint8_t>(8));
    Wait(halted);
    EXPECT_EQ(halted.UrbStatus(), USBD_STATUS_ENDPOINT_HALTED);
    Request& reset = PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, out_);
    Wait(reset);
    EXPECT_EQ(reset.UrbStatus(), USBD_STATUS_SUCCESS);
    // The reset reaches the device exactly once, with the OUT endpoint address of alternate
    // setting 1.
    EXPECT_EQ(device_.resets, std::vector<uint8_t>{0x02});
    Request& ok = Bulk(out_, std::vector<uint8_t>(8));
    Wait(ok);
    EXPECT_EQ(ok.UrbStatus(), USBD_STATUS_SUCCESS);
}

TEST_F(BusTest, DeviceFaultsAndBadRequests) {
    Configure(1);
    device_.nakOuts = 3;
    Request& naked = Bulk(out_, std::vector<uint8_t>(8));
    Wait(naked);
    EXPECT_EQ(naked.UrbStatus(), USBD_STATUS_SUCCESS);
    EXPECT_FRAMES(naked.Took(), 4); // three frames of NAKs, then taken
    // Takes the looped-back message so that it does not linger in the device.
    Request& in = Bulk(in_, std::vector<uint8_t>(64), true);
    Wait(in);

    // Each builder writes straight into the request's own URB. The table gives the URB status and
    // the IRP status separately, since several URB errors share STATUS_INVALID_PARAMETER.
    struct Case {
        const char* name;
        std::function<void(URB&)> build;
        USBD_STATUS usbd;
        NTSTATUS status;
    } cases[] = {
        {"bogus pipe handle",
         [&](URB& u) {
             // The URB's own address serves as a handle that is not null yet was not issued by the
             // bus. The length is 0, so the missing buffer is not an error of its own.
             UsbBuildInterruptOrBulkTransferRequest(
                 &u, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), (USBD_PIPE_HANDLE)&u, nullptr,
                 nullptr, 0, 0, nullptr);
         },
         USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER},
        {"unknown function",
         [](URB& u) {
             u.UrbHeader.Function = 0x7777;
             u.UrbHeader.Length = sizeof(struct _URB_HEADER);
         },
         USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER},
        {"request shorter than its function",
         [&](URB& u) {
             // The handle is good but the stated length covers only the header, so the bus must
             // check the length against the function.
             UsbBuildInterruptOrBulkTransferRequest(&u, sizeof(struct _URB_HEADER), out_, nullptr,
                                                    nullptr, 0, 0, nullptr);
         },
         USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {"buffer missing",
         [&](URB& u) {
             // Claims 64 bytes with neither a buffer nor an MDL.
             UsbBuildInterruptOrBulkTransferRequest(&u,
                                                    sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                                    out_, nullptr, nullptr, 64, 0, nullptr);
         },
         USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {"device does not answer",
         [&](URB& u) {
             // Set while the URB is being built and not reset, so this case has to stay last in
             // the table.
             device_.noResponse = true;
             // Static because the URB keeps its address after the builder has returned.
             static uint8_t byte;
             UsbBuildInterruptOrBulkTransferRequest(&u,
                                                    sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                                    out_, &byte, nullptr, 1, 0, nullptr);
         },
         USBD_STATUS_DEV_NOT_RESPONDING, STATUS_UNSUCCESSFUL},
    };
    for (const Case& c : cases) {
        Request& r = Prepare();
        c.build(r.urb);
        Go(r);
        Wait(r);
        EXPECT_EQ(r.UrbStatus(), c.usbd) << c.name;
        EXPECT_EQ(r.Status(), c.status) << c.name;
    }
}

TEST_F(BusTest, VendorRequestsWriteAndReadTheDeviceAtTheirControlCost) {
    // Seven 64-byte writes: three packets each, six fit in a frame.
    std::vector<Request*> writes;
    // Six writes use 18 of the 19 slots in the first frame, so the seventh, which needs three,
    // finishes in the second. Write i fills 64 bytes from address i * 64 with the value i + 1.
    for (int i = 0; i < 7; ++i)
        writes.push_back(&Vendor(LoopbackDevice::REQ_WRITE_MEMORY, USHORT(i * 64),
                                 std::vector<uint8_t>(64, uint8_t(i + 1))));
    for (Request* w : writes)
        Wait(*w);
    for (int i = 0; i < 6; ++i)
        EXPECT_FRAMES(writes[i]->Took(), 1);
    EXPECT_FRAMES(writes[6]->Took(), 2);
    EXPECT_EQ(device_.memory[6 * 64], 7);
    // This test does not call Configure, so the first logged control request is the first write.
    // 0x40 is a vendor request from host to device.
    EXPECT_EQ(device_.controls[0].bmRequestType, 0x40);
    EXPECT_EQ(device_.controls[0].bRequest, LoopbackDevice::REQ_WRITE_MEMORY);

    // The synchronous way: a built request and a wait at PASSIVE_LEVEL.
    std::vector<uint8_t> back(4);
    URB urb{};
    // Reads four bytes from address 62, across the boundary at 64: two from the first write (1, 1)
    // and two from the second (2, 2).
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          USBD_TRANSFER_DIRECTION_IN, 0, LoopbackDevice::REQ_READ_MEMORY, 62, 0,
                          back.data(), nullptr, 4, nullptr);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    // TRUE makes it an internal device control request. The I/O manager frees this IRP on
    // completion, so the code neither frees it nor touches it after IoCallDriver, and reads the
    // status from iosb.
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo_, nullptr, 0,
                                             nullptr, 0, TRUE, &event, &iosb);
    // The URB is not one of the builder's buffers, so it goes into the stack location by hand
    // before the IRP is sent.
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
    ASSERT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(urb.UrbControlVendorClassRequest.TransferBufferLength, 4u);
    EXPECT_EQ(back, (std::vector<uint8_t>{1, 1, 2, 2}));
    // Bit 7 for device to host, added to the vendor type 0x40.
    EXPECT_EQ(device_.controls.back().bmRequestType, 0xC0);
}

TEST_F(BusTest, UnplugFailsPendingAndLaterRequests) {
    Configure(1);
    ULONG status = 0;
    Request& before = Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
    Wait(before);
    EXPECT_EQ(status, ULONG(USBD_PORT_ENABLED | USBD_PORT_CONNECTED));
    Request& read = Bulk(in_, std::vector<uint8_t>(64), true);
    qxsched::SleepNs(3 * MS);
    qxusb::Unplug(port_);
    EXPECT_EQ(device_.port, nullptr);
    Wait(read);
    EXPECT_EQ(read.UrbStatus(), USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(read.Status(), STATUS_DEVICE_NOT_CONNECTED);
    Request& late = Bulk(out_, std::vector<uint8_t>(8));
    Wait(late);
    EXPECT_EQ(late.UrbStatus(), USBD_STATUS_DEVICE_GONE);
    // `status` still holds the connected flags from the first query, so reading 0 below proves
    // that the bus wrote it.
    Request& after = Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
    Wait(after);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(qxusb::PortDeviceObject(port_), pdo_);

    // Plugged in again, the device comes up on a new port with a new device object.
    int again = qxusb::Plug(&device_);
    EXPECT_NE(again, port_);
    EXPECT_EQ(device_.port != nullptr, true);
    // The helpers send through pdo_, so they now reach the new port. port_ keeps the old number,
    // which is why this test unplugs the new port itself.
    pdo_ = qxusb::PortDeviceObject(again);
    Request& desc = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 18);
    Wait(desc);
    EXPECT_EQ(desc.UrbStatus(), USBD_STATUS_SUCCESS);
    qxusb::Unplug(again);
}

TEST_F(BusTest, NthUrbFails) {
    Configure(1);
    // Armed after Configure, so that the count starts with the three OUTs below and the second of
    // them fails.
    qxkernel::FailNthCall(qxkernel::FAULT_URB, 2);
    Request& a = Bulk(out_, std::vector<uint8_t>(8));
    Request& b = Bulk(out_, std::vector<uint8_t>(8));
    Request& c = Bulk(out_, std::vector<uint8_t>(8));
    Wait(a);
    Wait(b);
    Wait(c);
    EXPECT_EQ(a.UrbStatus(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(b.UrbStatus(), USBD_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(b.Status(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(c.UrbStatus(), USBD_STATUS_SUCCESS);
    // The failed URB is counted too, and the fault fires once: the third URB goes through.
    EXPECT_EQ(qxkernel::CallsCounted(qxkernel::FAULT_URB), 3u);
}

// A start sequence written as a driver writes it: context, an IRP, descriptor reads and the
// select configuration, each failure undoing what came before. Failing each allocation and
// each URB in turn must leave nothing behind.
struct StartContext {
    // Allocated once and reused for the three URBs of the start.
    PIRP irp;
    KEVENT done;
    // Serves both descriptor reads in turn. The select request needs a URB of its own, sized by
    // the interface.
    URB urb;
    uint8_t device[18];
    uint8_t config[255];
};

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Keeps the IRP with the start sequence, which reads its status, reuses it and frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS SubmitAndWait(PDEVICE_OBJECT pdo, StartContext* ctx, PURB urb) {
    // Resets the status and the stack locations left by the previous request, so it must come
    // before they are filled in again.
    IoReuseIrp(ctx->irp, STATUS_SUCCESS);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(ctx->irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The event stays signalled after the previous request. Without clearing it before the send,
    // the wait would return while the new request is still pending.
    KeClearEvent(&ctx->done);
    IoSetCompletionRoutine(ctx->irp, SignalDone, &ctx->done, TRUE, TRUE, TRUE);
    IoCallDriver(pdo, ctx->irp);
    KeWaitForSingleObject(&ctx->done, Executive, KernelMode, FALSE, nullptr);
    return ctx->irp->IoStatus.Status;
}

// On success the caller owns the context through *out and must pass it to StopDevice. On failure
// *out is left alone and everything allocated here has been freed.
NTSTATUS StartDevice(PDEVICE_OBJECT pdo, StartContext** out) {
    auto* ctx = static_cast<StartContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(StartContext), qxkernel::PoolTag("QX51")));
    if (ctx == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(ctx, sizeof *ctx);
    KeInitializeEvent(&ctx->done, NotificationEvent, FALSE);
    // Covers a failed IRP allocation. It and `select` are declared ahead of the first goto because
    // C++ forbids jumping over an initialization.
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    PURB select = nullptr;
    ctx->irp = IoAllocateIrp(pdo->StackSize, FALSE);
    if (ctx->irp == nullptr)
        goto fail;
    UsbBuildGetDescriptorRequest(&ctx->urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, ctx->device, nullptr, 18,
                                 nullptr);
    if (!NT_SUCCESS(status = SubmitAndWait(pdo, ctx, &ctx->urb)))
        goto fail;
    UsbBuildGetDescriptorRequest(&ctx->urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, ctx->config, nullptr,
                                 sizeof ctx->config, nullptr);
    if (!NT_SUCCESS(status = SubmitAndWait(pdo, ctx, &ctx->urb)))
        goto fail;
    {
        // The inner scope keeps these initialized locals out of the path of the earlier jumps to
        // `fail`.
        auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ctx->config);
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 1, -1, -1, -1);
        select = USBD_CreateConfigurationRequestEx(cd, list);
        // The last read left STATUS_SUCCESS here, so without this line a failed allocation would
        // free the context and still report success.
        status = STATUS_INSUFFICIENT_RESOURCES;
        if (select == nullptr)
            goto fail;
        status = SubmitAndWait(pdo, ctx, select);
        // Freed before the status is checked, so both outcomes release it.
        ExFreePool(select);
        if (!NT_SUCCESS(status))
            goto fail;
    }
    *out = ctx;
    return STATUS_SUCCESS;
fail:
    // Null only when the IRP allocation itself failed. The IRP goes first, because the pointer to
    // it lives in the context.
    if (ctx->irp != nullptr)
        IoFreeIrp(ctx->irp);
    ExFreePool(ctx);
    return status;
}

// Needs a context from a successful StartDevice, whose requests have all completed.
void StopDevice(StartContext* ctx) {
    IoFreeIrp(ctx->irp);
    ExFreePool(ctx);
}

TEST_F(BusTest, EveryFailurePointOfAStartReleasesEverything) {
    // The pool calls are the context, the IRP and the select request; the URBs are the two
    // descriptor reads and the select configuration.
    struct Case {
        const char* point;
        uint64_t calls; // calls the start makes at the point
    } cases[] = {{qxkernel::FAULT_POOL, 3}, {qxkernel::FAULT_URB, 3}};
    for (const Case& c : cases) {
        uint64_t n = 1;
        // Fails the first call, then the second, and so on, until n is past the last call and the
        // start succeeds.
        for (;; ++n) {
            qxkernel::FailNthCall(c.point, n);
            StartContext* ctx = nullptr;
            NTSTATUS status = StartDevice(pdo_, &ctx);
            // A started device holds two blocks, the context and its IRP; a failed start must hold
            // none.
            EXPECT_EQ(qxkernel::CurrentPoolUsage().blocks, poolBefore_ + (ctx ? 2 : 0))
                << c.point << " " << n << "\n"
                << qxkernel::PoolReport();
            if (NT_SUCCESS(status)) {
                StopDevice(ctx);
                break;
            }
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << c.point << " " << n;
        }
        // With three calls the start first succeeds at n = 4. An allocation or URB added to the
        // start sequence changes this number, so the table must follow.
        EXPECT_EQ(n, c.calls + 1) << c.point;
        // The fault armed for the successful pass has not fired, so it is removed before the next
        // point is tried.
        qxkernel::ClearFailures();
    }
}

} // namespace
