// The miniport core's 250 ms tick, for tests and benchmarks that run the USB transport without
// the core: every 250 ms it posts the transport's link tick, which times out lost requests.
#pragma once
#include <wdm.h>

#include <sched/sched.h>

#include "usb_transport.h"

class LinkTick {
public:
    // `usb` is where the owner keeps its context: read at every tick, so once the owner clears it
    // (before freeing the context) the tick posts nothing.
    void Start(UsbDeviceContext* const* usb) {
        usb_ = usb;
        KeInitializeTimerEx(&timer_, NotificationTimer);
        KeInitializeDpc(&dpc_, Routine, this);
        LARGE_INTEGER due;
        due.QuadPart = -250LL * 10000;
        KeSetTimerEx(&timer_, due, 250, &dpc_);
        running_ = true;
    }
    // Stops it and lets a routine already running finish.
    void Stop() {
        if (!running_)
            return;
        KeCancelTimer(&timer_);
        KeRemoveQueueDpc(&dpc_);
        qxsched::SleepNs(1000000);
        running_ = false;
    }

private:
    static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<LinkTick*>(context);
        if (*self->usb_ != nullptr)
            PostUsbEvent(*self->usb_, USB_EVENT_LINK_TICK);
    }
    UsbDeviceContext* const* usb_ = nullptr;
    KTIMER timer_;
    KDPC dpc_;
    bool running_ = false;
};
