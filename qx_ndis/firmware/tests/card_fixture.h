// The driver's control layer over its USB transport, the emulated bus, the emulated controller
// and the radio card behind it, on the virtual clock: the path a card start and a firmware
// download take. Also used by the download benchmark.
#pragma once
#include "controller.h"
#include "firmware.h"
#include "ktl.h"
#include "radio_card.h"
#include "usb_transport.h"
#include "../../usb/tests/link_tick.h"

#include <kernel/kernel.h>
#include <sched/sched.h>
#include <usb/bus.h>

#include <memory>

#include "qx_settings.h"
#include "qx_status.h"

namespace fwtest {

constexpr uint64_t MS = 1000000;
constexpr ULONG DRIVER_TAG = 'Q' | 'X' << 8 | '5' << 16 | '1' << 24;

// One plugged adapter with its transport started and a control layer bound to it.
class CardRig {
public:
    // false when the device did not start.
    bool Start(const qxsim::CardSettings& settings = {}) {
        card_ = std::make_unique<qxsim::RadioCard>(settings);
        qxsim::ControllerSettings cs;
        cs.vendorId = QX_USB_VENDOR_ID;
        cs.productId = QX_USB_PRODUCT_ID;
        controller_ = std::make_unique<qxsim::UsbController>(cs, *card_);
        port_ = qxusb::Plug(controller_.get());
        PDEVICE_OBJECT pdo = qxusb::PortDeviceObject(port_);
        if (StartUsbDevice(this, pdo, pdo, &usb_) != STATUS_SUCCESS)
            return false;
        KtlInitialize(&ktl_, nullptr);
        KtlBindUsb(&ktl_, usb_);
        seam_ = {};
        seam_.Adapter = &ktl_;
        seam_.MailboxPut = [](void* a, USHORT type, const USHORT* value, USHORT l) {
            KtlMailboxPut(static_cast<KtlContext*>(a), type, value, l);
        };
        seam_.AddTallies = [](void* a, const USHORT* counts, ULONG n) {
            KtlAddTallies(static_cast<KtlContext*>(a), counts, n);
        };
        UsbAttachAdapter(usb_, &seam_);
        // The miniport core's 250 ms tick, which times out lost requests.
        tick_.Start(&usb_);
        return true;
    }
    void Stop() {
        tick_.Stop();
        if (usb_ != nullptr) {
            UsbDeviceContext* usb = usb_;
            usb_ = nullptr;
            FreeUsbDevice(usb);
        }
        if (port_ != 0) {
            qxusb::Unplug(port_);
            port_ = 0;
        }
    }
    ~CardRig() { Stop(); }

    // The driver's actor range against the primary firmware, as the card start reads it.
    void ReadDriverRange(LtvBuffer<63>* range) {
        *range = {};
        range->Record.L = 63;
        range->Record.T = 0x0828;
        KtlGetInfo(&ktl_, &range->Record);
    }

    KtlContext& Ktl() { return ktl_; }
    qxsim::RadioCard& Card() { return *card_; }
    qxsim::UsbController& Controller() { return *controller_; }

private:
    std::unique_ptr<qxsim::RadioCard> card_;
    std::unique_ptr<qxsim::UsbController> controller_;
    int port_ = 0;
    UsbDeviceContext* usb_ = nullptr;
    UsbAdapterSeam seam_{};
    KtlContext ktl_;
    LinkTick tick_;
};

} // namespace fwtest
