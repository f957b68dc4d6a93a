/*
 * Drives the monitor's polling and turns driver records into published items. A hidden window's
 * timer gives the hub a tick item; on it one provider reads link and port status, and the port
 * item it publishes makes the scan and network providers act, which also use the ticks themselves.
 * Scan records arrive as mailbox entries and leave merged into one list. The providers meet
 * through the hub, hold a reference to it from Start until Stop, and ask it for the channel at
 * each event. A sink may stop the hub while it is being notified, so handlers hold extra
 * references and test the hub again.
 */
#include "providers.h"

#include <string.h>

#include "instance.h"
#include "qx_ltv.h"
#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace {

const char TIMER_CLASS[] = "QxMonitorTimer";

// The user data is null until PollTimer::Start has stored the timer there, so a tick before that
// is swallowed. Messages sent while the window is being created take the default path.
LRESULT CALLBACK TimerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == POLL_TIMER_ID) {
        auto* timer = reinterpret_cast<PollTimer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (timer != nullptr)
            timer->OnTimer();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A get of a record of `l` into a buffer of value words; false when the channel refused it.
template <size_t N> bool GetRecord(MonitorChannel* channel, WORD type, WORD l, LtvBuffer<N>* b) {
    static_assert(N >= 1);
    // Cleared before each get, so words the channel does not fill read as zero and a reused buffer
    // shows nothing of the record read before.
    memset(b, 0, sizeof(*b));
    if (l > N + 1)
        l = static_cast<WORD>(N + 1);
    // L counts the type word and the value words but not itself. For N = 14 the limit is 15, and 2
    // * (15 + 1) asks for 32 bytes: L, T and 14 values.
    return channel->Get(type, b->Words, 2u * (l + 1u)) == S_OK;
}

template <size_t N, size_t M> void CopyWords(const LtvBuffer<N>& b, WORD (&out)[M]) {
    for (size_t i = 0; i < M && i < N; ++i)
        out[i] = b.Record.Value[i];
}

// The empty scan name: any network.
HRESULT PutAnyScanName(MonitorChannel* channel) {
    // L of 18 covers T and 17 value words, a length word and 32 name bytes. The braces zero them
    // all, so the length is 0.
    LtvBuffer<17> name{};
    name.Record.L = 18;
    name.Record.T = CFG_CNF_SCAN_SSID;
    return channel->Put(name.Words);
}

// The hub's channel with a reference, or nothing.
MonitorRef<MonitorChannel> ChannelOf(StatusMonitor* hub) {
    MonitorRef<MonitorChannel> channel;
    MonitorChannel* c = nullptr;
    // GetChannel hands the channel out with its reference counted, so Adopt takes it over without
    // a second AddRef.
    if (hub != nullptr && hub->GetChannel(&c) == S_OK)
        channel.Adopt(c);
    return channel;
}

} // namespace

// ---- HubHold ---------------------------------------------------------------------------------

void HubHold::Take(StatusMonitor* hub) {
    // A repeated Start with the same hub must not add a reference, since Drop gives back just one.
    if (hub == hub_)
        return;
    if (hub != nullptr)
        hub->AddRef();
    Drop();
    hub_ = hub;
}

void HubHold::Drop() {
    // The member is cleared before Release, so whatever runs during the hub's destruction finds no
    // hub here.
    StatusMonitor* hub = hub_;
    hub_ = nullptr;
    if (hub != nullptr)
        hub->Release();
}

// ---- PollTimer -------------------------------------------------------------------------------

PollTimer::PollTimer(UINT intervalMs, int eventType)
    : interval_(intervalMs), eventType_(eventType) {}

// The window keeps a raw pointer to this object, so it must not outlive it when Stop was not
// called.
PollTimer::~PollTimer() {
    if (window_ != nullptr)
        DestroyWindow(window_);
}

HRESULT PollTimer::SendCurrent(MonitorSink* sink) {
    if (sink == nullptr || !tick_)
        return E_FAIL;
    return sink->OnEvent(tick_.Get());
}

// Can run again without a Stop between: the tick item and the window are made once and kept.
HRESULT PollTimer::Start(StatusMonitor* hub) {
    if (hub == nullptr)
        return E_INVALIDARG;
    hub_.Take(hub);
    if (!tick_)
        tick_.Reset(new TickItem(eventType_));
    if (window_ == nullptr) {
        HINSTANCE instance = AppletInstance();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = TimerWindowProc;
        wc.hInstance = instance;
        wc.lpszClassName = TIMER_CLASS;
        RegisterClassA(&wc); // already there from another timer: fine
        window_ = CreateWindowExA(0, TIMER_CLASS, "", WS_BORDER, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
        if (window_ == nullptr)
            return E_FAIL;
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // Setting the same id on the same window replaces the running timer, so a second Start
    // restarts the interval and adds no second timer.
    SetTimer(window_, POLL_TIMER_ID, interval_, nullptr);
    return S_OK;
}

HRESULT PollTimer::Stop() {
    if (window_ != nullptr) {
        // The window must go before the class, because Windows refuses to unregister a class that
        // still has windows. For the same reason the call has no effect while another timer's
        // window exists.
        KillTimer(window_, POLL_TIMER_ID);
        DestroyWindow(window_);
        window_ = nullptr;
        // The class goes with the last timer window; the applet may be unloaded next.
        UnregisterClassA(TIMER_CLASS, AppletInstance());
    }
    tick_.Reset(nullptr);
    hub_.Drop();
    return S_OK;
}

HRESULT PollTimer::Supports(int type, bool* supported) {
    if (supported == nullptr)
        return E_INVALIDARG;
    *supported = type == eventType_;
    return S_OK;
}

void PollTimer::OnTimer() {
    MonitorRef<PollTimer> self(this); // a sink may stop the hub and let the timer go
    if (hub_.Hub() != nullptr && tick_)
        hub_.Hub()->Notify(tick_.Get());
    // Stop may have run inside Notify. With a null window PeekMessageA would take the timer
    // messages of all the thread's windows.
    if (window_ == nullptr)
        return;
    // Ticks that fell due while the sinks were working are thrown away and counted, so a slow poll
    // is not followed at once by another.
    MSG msg;
    while (PeekMessageA(&msg, window_, WM_TIMER, WM_TIMER, PM_REMOVE))
        ++dropped_;
}

// ---- LinkStatusProvider ----------------------------------------------------------------------

HRESULT LinkStatusProvider::SendCurrent(MonitorSink* sink) {
    // Both items exist between Start and Stop; the sink gets them as the last poll left them, link
    // first.
    if (sink == nullptr || !link_ || !port_)
        return E_FAIL;
    sink->OnEvent(link_.Get());
    sink->OnEvent(port_.Get());
    return S_OK;
}

HRESULT LinkStatusProvider::Start(StatusMonitor* hub) {
    if (hub == nullptr)
        return E_INVALIDARG;
    hub_.Take(hub);
    if (!link_)
        link_.Reset(new LinkStatusItem);
    if (!port_)
        port_.Reset(new PortInfoItem);
    // Both items begin as no driver, so a first tick without a channel goes from no driver to no
    // driver and publishes nothing.
    link_->Change(ITEM_NO_DRIVER);
    port_->Change(ITEM_NO_DRIVER);
    hub->Subscribe(this, MONITOR_TICK);
    return S_OK;
}

HRESULT LinkStatusProvider::Stop() {
    // Unsubscribing needs the hub, so it comes before Drop.
    if (hub_.Hub() != nullptr)
        hub_.Hub()->Unsubscribe(this, MONITOR_TICK);
    link_.Reset(nullptr);
    port_.Reset(nullptr);
    hub_.Drop();
    return S_OK;
}

HRESULT LinkStatusProvider::Supports(int type, bool* supported) {
    if (supported == nullptr)
        return E_INVALIDARG;
    *supported = type == MONITOR_LINK_STATUS || type == MONITOR_PORT_INFO;
    return S_OK;
}

// Reads the driver information and derives the link state from it; OnEvent publishes the item if
// that state moved. New words under an unchanged state are stored but not announced.
void LinkStatusProvider::Poll(MonitorChannel* channel) {
    LinkStatusItem& link = *link_;
    LtvBuffer<14> info;
    bool ok = GetRecord(channel, CFG_DRV_INFO, 15, &info);
    int code = 0;
    // Asked before the further gets, so the code belongs to the driver-information read.
    channel->LastError(&code);
    link.result_ = ok ? 0 : code;
    if (ok) {
        CopyWords(info, link.info_);
        WORD flags = info.Record.Value[10];
        // Tested before 0x4000, so flags of 0x5000 count as incompatible although the 0x4000 bit
        // is set.
        if (flags & 0x3000) {
            link.result_ = UIL_ERR_INCOMP_DRV;
            link.Change(ITEM_NOT_AVAILABLE);
        } else if (flags & 0x4000) {
            link.Change(ITEM_VALID);
            // One buffer serves three reads; GetRecord clears it each time, so one identity cannot
            // pass for the next. The other branches leave the identities of the last valid poll in
            // place.
            LtvBuffer<4> b4;
            GetRecord(channel, CFG_DRV_IDENTITY, 5, &b4);
            CopyWords(b4, link.driver_);
            GetRecord(channel, CFG_PRI_IDENTITY, 5, &b4);
            CopyWords(b4, link.primary_);
            GetRecord(channel, CFG_STA_IDENTITY, 5, &b4);
            CopyWords(b4, link.station_);
            LtvBuffer<3> mac;
            GetRecord(channel, CFG_CNF_OWN_MAC_ADDR, 4, &mac);
            CopyWords(mac, link.mac_);
            LtvBuffer<5> profile;
            GetRecord(channel, CFG_CARD_PROFILE, 6, &profile);
            CopyWords(profile, link.cardProfile_);
        } else {
            link.Change(ITEM_NOT_AVAILABLE); // the radio is off
        }
    } else if (code == UIL_ERR_NO_NIC || code == UIL_ERR_BUSY || code == UIL_ERR_NO_DRV) {
        link.Change(ITEM_NOT_AVAILABLE);
    } else {
        link.Change(ITEM_NO_DRIVER);
    }
}

// Works through the item's state pair: OnEvent publishes only when state and previous state
// differ, so a change of values alone has to be turned into a change of state here.
void LinkStatusProvider::PollPort(MonitorChannel* channel) {
    PortInfoItem& port = *port_;
    WORD old = port.status_;
    LtvBuffer<1> b;
    if (!GetRecord(channel, CFG_PORT_STAT, 2, &b)) {
        port.Change(ITEM_NOT_AVAILABLE);
        return;
    }
    WORD status = b.Record.Value[0];
    // Values above 6 are stored as 1, so a reading of 9 becomes 1 and a later 12 is no change.
    if (status > 6)
        status = 1;
    port.status_ = status;
    if (status == 0) {
        if (old != 0) {
            // Passing through valid makes the previous state valid, so falling to status 0 is
            // published even if the item was already not available. A status that stays 0 changes
            // nothing.
            port.Change(ITEM_VALID);
            port.Change(ITEM_NOT_AVAILABLE);
        }
        return;
    }
    bool changed = status != old;
    struct {
        WORD type;
        WORD* field;
    } reads[] = {{CFG_CURRENT_CHANNEL, &port.channel_},
                 {CFG_CNF_ENCRYPTION, &port.encryption_},
                 {CFG_CNF_PM_ENABLED, &port.pm_}};
    for (auto& r : reads) {
        // A refused read keeps the old value and does not count as a change.
        if (GetRecord(channel, r.type, 2, &b)) {
            changed = changed || *r.field != b.Record.Value[0];
            *r.field = b.Record.Value[0];
        }
    }
    // Going from status 3 to 4, a valid item steps to not available and back to valid, so the two
    // states differ and it is published. Without a change, valid follows valid and nothing goes
    // out.
    if (changed)
        port.Change(ITEM_NOT_AVAILABLE);
    port.Change(ITEM_VALID);
}

HRESULT LinkStatusProvider::OnEvent(MonitorItem* item) {
    if (!link_ || !port_)
        return E_FAIL;
    // The provider subscribes to ticks alone, so the item is not looked at. This reference keeps
    // the provider alive if a sink lets it go.
    MonitorRef<LinkStatusProvider> self(this);
    MonitorRef<MonitorChannel> channel = ChannelOf(hub_.Hub());
    if (!channel) {
        link_->Change(ITEM_NO_DRIVER);
        port_->Change(ITEM_NO_DRIVER);
    } else {
        Poll(channel.Get());
        PollPort(channel.Get());
    }
    // A sink stopping the hub resets the members, so the loop works on its own references.
    MonitorRef<LinkStatusItem> link = link_;
    MonitorRef<PortInfoItem> port = port_;
    for (MonitorItemBase<>* i : {static_cast<MonitorItemBase<>*>(link.Get()),
                                 static_cast<MonitorItemBase<>*>(port.Get())}) {
        // The hub is tested for each item, since notifying the link item may have stopped it.
        // Marking comes before Notify, so a nested event does not find the same change still
        // pending.
        if (i->Moved() && hub_.Hub() != nullptr) {
            i->MarkPublished();
            hub_.Hub()->Notify(i);
        }
    }
    return S_OK;
}

// ---- ScanProvider ----------------------------------------------------------------------------

HRESULT ScanProvider::SendCurrent(MonitorSink* sink) {
    // Until a scan record has arrived, an empty list would look like a scan that found nothing.
    if (sink == nullptr || !list_ || !arrived_)
        return E_FAIL;
    return sink->OnEvent(list_.Get());
}

HRESULT ScanProvider::Start(StatusMonitor* hub) {
    if (hub == nullptr)
        return E_INVALIDARG;
    hub_.Take(hub);
    if (!list_)
        list_.Reset(new ScanResultList);
    for (int type : {MONITOR_PORT_INFO, MONITOR_MAILBOX_ENTRY, MONITOR_TICK})
        hub->Subscribe(this, type);
    return S_OK;
}

HRESULT ScanProvider::Stop() {
    if (hub_.Hub() != nullptr)
        for (int type : {MONITOR_PORT_INFO, MONITOR_MAILBOX_ENTRY, MONITOR_TICK})
            hub_.Hub()->Unsubscribe(this, type);
    // The list stays, so networks found earlier are still there after another Start.
    hub_.Drop();
    return S_OK;
}

HRESULT ScanProvider::Supports(int type, bool* supported) {
    if (supported == nullptr)
        return E_INVALIDARG;
    *supported = type == MONITOR_SCAN_LIST;
    return S_OK;
}

HRESULT ScanProvider::StartScan(MonitorChannel* channel, bool withName) {
    if (withName)
        PutAnyScanName(channel);
    return channel->Action(UIL_ACT_SCAN);
}

// Adds a record's entries to the list, publishes it even when the record held none, and starts the
// next scan at once.
void ScanProvider::Merge(MonitorChannel* channel, MailboxEntryItem* entry) {
    arrived_ = true;
    const std::vector<BYTE>& record = entry->Bytes();
    // As many entries as the record's L announces and as were received, whichever is less.
    size_t announced = 0;
    if (record.size() >= 4) {
        // L includes the type word, so L = 51 means 2 * 51 - 2 = 100 bytes, two entries. If only
        // 54 bytes came in, (54 - 4) / 50 leaves one. An L of 0 is kept out because the
        // subtraction would wrap.
        size_t l = static_cast<size_t>(record[0] | record[1] << 8);
        announced = l >= 1 ? (2 * l - 2) / SCAN_ENTRY_BYTES : 0;
    }
    size_t received = record.size() >= 4 ? (record.size() - 4) / SCAN_ENTRY_BYTES : 0;
    size_t count = announced < received ? announced : received;
    for (size_t i = 0; i < count; ++i)
        list_->Merge(record.data() + 4 + i * SCAN_ENTRY_BYTES);
    MonitorRef<ScanResultList> list = list_;
    if (hub_.Hub() != nullptr)
        hub_.Hub()->Notify(list.Get());
    // The tick count starts over because a new scan begins here.
    ticks_ = 0;
    StartScan(channel, true);
}

HRESULT ScanProvider::OnEvent(MonitorItem* item) {
    MonitorRef<ScanProvider> self(this);
    MonitorRef<MonitorChannel> channel = ChannelOf(hub_.Hub());
    if (!channel || item == nullptr || !list_)
        return S_OK;
    int type = -1;
    item->GetType(&type);
    if (type == MONITOR_MAILBOX_ENTRY) {
        auto* entry = static_cast<MailboxEntryItem*>(item);
        if (entry->RecordType() == CFG_SCAN_RESULT)
            Merge(channel.Get(), entry);
    } else if (type == MONITOR_PORT_INFO) {
        // Starts as no driver, so a state that cannot be read starts no scan.
        int state = ITEM_NO_DRIVER;
        item->GetState(&state);
        if (state == ITEM_NOT_AVAILABLE || state == ITEM_NO_DRIVER)
            return E_FAIL;
        StartScan(channel.Get(), true);
    } else if (type == MONITOR_TICK) {
        // Two ticks are counted and the third scans, without writing the name again: 0 to 1, 1 to
        // 2, then 2 > 1 holds.
        if (ticks_ > 1) {
            ticks_ = 0;
            StartScan(channel.Get(), false);
        } else {
            ++ticks_;
        }
    }
    return S_OK;
}

// ---- NetworkProvider -------------------------------------------------------------------------

HRESULT NetworkProvider::SendCurrent(MonitorSink* sink) {
    if (sink == nullptr || !name_ || !bssid_)
        return E_FAIL;
    sink->OnEvent(bssid_.Get());
    sink->OnEvent(name_.Get());
    return S_OK;
}

HRESULT NetworkProvider::Start(StatusMonitor* hub) {
    if (hub == nullptr)
        return E_INVALIDARG;
    hub_.Take(hub);
    // The hub starts every provider twice; the second start keeps what the first one found.
    if (!name_ || !bssid_) {
        name_.Reset(new CurrentSsidItem);
        bssid_.Reset(new CurrentBssidItem);
        lastStatus_ = 0;
    }
    hub->Subscribe(this, MONITOR_TICK);
    hub->Subscribe(this, MONITOR_PORT_INFO);
    return S_OK;
}

HRESULT NetworkProvider::Stop() {
    if (hub_.Hub() != nullptr) {
        hub_.Hub()->Unsubscribe(this, MONITOR_TICK);
        hub_.Hub()->Unsubscribe(this, MONITOR_PORT_INFO);
    }
    name_.Reset(nullptr);
    bssid_.Reset(nullptr);
    hub_.Drop();
    return S_OK;
}

HRESULT NetworkProvider::Supports(int type, bool* supported) {
    if (supported == nullptr)
        return E_INVALIDARG;
    *supported = type == MONITOR_CURRENT_BSSID || type == MONITOR_CURRENT_SSID;
    return S_OK;
}

void NetworkProvider::Publish(MonitorItem* item) {
    if (hub_.Hub() != nullptr)
        hub_.Hub()->Notify(item);
}

// Needs a caller that holds references to both items, because publishing can reset the members
// while the local reference is still in use.
void NetworkProvider::ReadBssid(MonitorChannel* channel) {
    CurrentBssidItem& item = *bssid_;
    LtvBuffer<3> b;
    bool changed = false;
    if (!GetRecord(channel, CFG_CURRENT_BSSID, 4, &b)) {
        item.Change(ITEM_NOT_AVAILABLE);
    } else {
        item.Change(ITEM_VALID);
        BYTE bssid[6];
        LtvGetBytes(&b.Record, 0, bssid, sizeof(bssid));
        // Compared before the copy, so a move to another station is published although the state
        // stays valid.
        changed = memcmp(bssid, item.bssid_, sizeof(bssid)) != 0;
        memcpy(item.bssid_, bssid, sizeof(bssid));
    }
    if (item.Moved() || changed) {
        // The name is refreshed first, so a sink told of the new BSSID already finds the name that
        // goes with it.
        ReadName(channel);
        item.MarkPublished();
        Publish(&item);
    }
}

void NetworkProvider::ReadName(MonitorChannel* channel) {
    CurrentSsidItem& item = *name_;
    LtvBuffer<17> b;
    bool changed = false;
    // A refused read or a zero length leaves state and name alone; on a tick the last name then
    // stays valid, and after a port event the item keeps the not-available state set there.
    if (GetRecord(channel, CFG_CNF_CURRENT_SSID, 18, &b) && b.Record.Value[0] != 0) {
        item.Change(ITEM_VALID);
        // The count comes from the card: never more than the record holds.
        size_t length = b.Record.Value[0];
        if (length > MONITOR_SSID_CHARS)
            length = MONITOR_SSID_CHARS;
        char name[MONITOR_SSID_CHARS];
        // The name bytes follow the length word, hence offset 2. A length of 40 was cut to 32
        // above, which is all the local array takes.
        LtvGetBytes(&b.Record, 2, reinterpret_cast<uint8_t*>(name), length);
        changed = length != item.length_ || memcmp(name, item.name_, length) != 0;
        memcpy(item.name_, name, length);
        item.length_ = length;
    }
    if (item.Moved() || changed) {
        item.MarkPublished();
        Publish(&item);
    }
}

HRESULT NetworkProvider::OnEvent(MonitorItem* item) {
    MonitorRef<NetworkProvider> self(this);
    MonitorRef<MonitorChannel> channel = ChannelOf(hub_.Hub());
    if (!channel || item == nullptr || !name_ || !bssid_)
        return S_OK;
    // These references keep both items alive if a sink stops the hub and the members are reset.
    MonitorRef<CurrentSsidItem> name = name_;
    MonitorRef<CurrentBssidItem> bssid = bssid_;
    int type = -1;
    item->GetType(&type);
    if (type == MONITOR_PORT_INFO) {
        auto* port = static_cast<PortInfoItem*>(item);
        // Stepping through not available makes a successful read below count as moved, so a port
        // event publishes the name again even if it is the same.
        bssid->Change(ITEM_NOT_AVAILABLE);
        name->Change(ITEM_NOT_AVAILABLE);
        if (port->State() == ITEM_VALID) {
            lastStatus_ = port->PortStatus();
            if (lastStatus_ == 3) {
                memset(bssid->bssid_, 0, sizeof(bssid->bssid_));
                ReadName(channel.Get());
            } else if (lastStatus_ == 4 || lastStatus_ == 6) {
                ReadBssid(channel.Get());
                // ReadBssid reads the name only when the BSSID item moved or its address changed,
                // so this call covers the remaining cases. A name just published is no longer
                // moved and does not go out twice.
                ReadName(channel.Get());
            } else {
                memset(bssid->bssid_, 0, sizeof(bssid->bssid_));
                name->length_ = 0;
            }
        }
        // Publishes what the reads have not, such as items that have just become not available.
        for (MonitorItemBase<>* i : {static_cast<MonitorItemBase<>*>(bssid.Get()),
                                     static_cast<MonitorItemBase<>*>(name.Get())}) {
            if (i->Moved()) {
                i->MarkPublished();
                Publish(i);
            }
        }
    }
    // Reached after ticks and port events alike, using the status of the last valid port item. For
    // 4 and 6 the name is read again only if the BSSID moved.
    if (lastStatus_ == 3)
        ReadName(channel.Get());
    else if (lastStatus_ == 4 || lastStatus_ == 6)
        ReadBssid(channel.Get());
    return S_OK;
}
