// The driver's USB side against the emulated controller on the emulated bus, on the virtual
// clock: a stand-in for the miniport core (its tick timer, its adapter seam) and helpers.
#pragma once
#include <gtest/gtest.h>

#include "controller.h"
#include "stored_card.h"
#include "usb_transport.h"
#include "link_tick.h"

#include <kernel/kernel.h>
#include <sched/sched.h>
#include <usb/bus.h>

#include <functional>
#include <memory>
#include <vector>

#include "qx_settings.h"
#include "qx_status.h"

namespace usbtest {

constexpr uint64_t MS = 1000000;
// The first character sits in the low byte, so the tag reads QX51 in memory. TearDown counts the
// pool blocks under it to find leaks.
constexpr ULONG DRIVER_TAG = 'Q' | 'X' << 8 | '5' << 16 | '1' << 24;

inline void SleepMs(uint64_t ms) {
    qxsched::SleepNs(ms * MS);
}

// What the adapter seam was handed.
struct SeamLog {
    struct Entry {
        USHORT Type;
        std::vector<USHORT> Value;
    };
    std::vector<Entry> Mailbox;
    std::vector<USHORT> LinkStatus;
    std::vector<std::vector<USHORT>> Tallies;
    std::vector<std::vector<USHORT>> Frames;
    LONG PendingAdjust = 0;
    int TickTimerArmed = 0;
    // May be empty. When set, it runs inside the seam's LinkTickWork callback, so a test can make
    // requests from there.
    std::function<void()> OnLinkTick;
};

// The callbacks capture nothing: the log reaches them through Adapter, so it must outlive the
// seam.
inline UsbAdapterSeam MakeSeam(SeamLog* log) {
    UsbAdapterSeam seam{};
    seam.Adapter = log;
    seam.AcceptReceivedFrame = [](void* a, UsbMessageDescriptor*, const Ltv* r) -> BOOLEAN {
        // L counts the type word too, so the value is L - 1 words: L = 3 copies two. Copying keeps
        // the log free of pointers into the received record.
        static_cast<SeamLog*>(a)->Frames.emplace_back(r->Value, r->Value + (r->L - 1));
        return FALSE;
    };
    seam.MailboxPut = [](void* a, USHORT type, const USHORT* value, USHORT l) {
        static_cast<SeamLog*>(a)->Mailbox.push_back({type, {value, value + (l - 1)}});
    };
    seam.LinkStatus = [](void* a, USHORT s) { static_cast<SeamLog*>(a)->LinkStatus.push_back(s); };
    seam.AddTallies = [](void* a, const USHORT* c, ULONG n) {
        static_cast<SeamLog*>(a)->Tallies.emplace_back(c, c + n);
    };
    seam.AdjustPendingSends = [](void* a, LONG n) {
        // Only decreases are summed; an increase leaves PendingAdjust as it is.
        if (n < 0)
            static_cast<SeamLog*>(a)->PendingAdjust += n;
    };
    seam.LinkTickWork = [](void* a) {
        auto* log = static_cast<SeamLog*>(a);
        if (log->OnLinkTick)
            log->OnLinkTick();
    };
    seam.ArmTickTimer = [](void* a) { static_cast<SeamLog*>(a)->TickTimerArmed++; };
    return seam;
}

inline qxsim::ControllerSettings DefaultSettings() {
    qxsim::ControllerSettings s;
    s.vendorId = QX_USB_VENDOR_ID;
    s.productId = QX_USB_PRODUCT_ID;
    return s;
}

// The device plugged in and (by Start) started, with the miniport core's 250 ms tick.
class UsbDeviceTest : public ::testing::Test {
protected:
    void Plug(const qxsim::ControllerSettings& settings = DefaultSettings()) {
        controller_ = std::make_unique<qxsim::UsbController>(settings, card_);
        port_ = qxusb::Plug(controller_.get());
    }
    // The port's device object serves as both the physical and the next lower device, so requests
    // go straight to the emulated bus.
    NTSTATUS StartDevice() {
        PDEVICE_OBJECT pdo = qxusb::PortDeviceObject(port_);
        return StartUsbDevice(&seamLog_, pdo, pdo, &usb_);
    }
    void Start(const qxsim::ControllerSettings& settings = DefaultSettings()) {
        Plug(settings);
        ASSERT_EQ(StartDevice(), STATUS_SUCCESS);
        seam_ = MakeSeam(&seamLog_);
        UsbAttachAdapter(usb_, &seam_);
        StartTick();
    }
    void StartTick() { tick_.Start(&usb_); }
    void TearDown() override {
        // The tick goes first because its routine reads usb_, which is then cleared before the
        // context is freed. Unplug has to come while controller_ still exists, since the port was
        // given a bare pointer to it.
        tick_.Stop();
        if (usb_ != nullptr) {
            UsbDeviceContext* usb = usb_;
            usb_ = nullptr;
            FreeUsbDevice(usb);
        }
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(DRIVER_TAG), 0u) << qxkernel::PoolReport();
        if (port_ != 0)
            qxusb::Unplug(port_);
    }
    UsbTransportState State() {
        UsbTransportState s;
        UsbQueryTransportState(usb_, &s);
        return s;
    }
    int Get(USHORT type, std::vector<USHORT>* value, USHORT capacity = 64) {
        // One word for L, then capacity words for the type and the value: a capacity of 3 leaves
        // room for two value words.
        std::vector<USHORT> buffer(capacity + 1);
        auto* ltv = reinterpret_cast<Ltv*>(buffer.data());
        ltv->L = capacity;
        ltv->T = type;
        int r = UsbRecordRequest(usb_, type, nullptr, 0, ltv);
        // After these two results L may still be the capacity set above and not an answer's
        // length, so the caller's vector is left alone. A KTL_ERR_LEN answer is still copied, cut
        // to what fitted.
        if (value != nullptr && r != KTL_ERR_TIME_OUT && r != KTL_ERR_NO_NIC)
            value->assign(ltv->Value, ltv->Value + (ltv->L - 1));
        return r;
    }
    int Put(USHORT type, const std::vector<USHORT>& value) {
        return UsbRecordRequest(usb_, type, value.data(), (ULONG)value.size(), nullptr);
    }

    // Declared before controller_, which is built with it, and so destroyed after it.
    qxsim::StoredRecordCard card_;
    std::unique_ptr<qxsim::UsbController> controller_;
    int port_ = 0;
    UsbDeviceContext* usb_ = nullptr;
    SeamLog seamLog_;
    UsbAdapterSeam seam_{};
    LinkTick tick_;
};

} // namespace usbtest
