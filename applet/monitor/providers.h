// The status monitor's providers: the poll timer, the link status, the scan and the network in
// use. Each holds the hub from Start to Stop.
#pragma once
#include "items.h"
#include "monitor.h"

#define POLL_TIMER_ID 1
#define POLL_TIMER_DEFAULT_MS 1700

// Holds one hub reference between Start and Stop.
class HubHold {
public:
    void Take(StatusMonitor* hub);
    void Drop();
    StatusMonitor* Hub() const { return hub_; }
    ~HubHold() { Drop(); }

private:
    StatusMonitor* hub_ = nullptr;
};

// Ticks from a hidden window's timer. After each notification the timer messages that piled up
// meanwhile are dropped, so a slow poll is never caught up in a burst.
class PollTimer final : public MonitorObject<MonitorProvider> {
public:
    explicit PollTimer(UINT intervalMs = POLL_TIMER_DEFAULT_MS, int eventType = MONITOR_TICK);
    HRESULT SendCurrent(MonitorSink* sink) override;
    HRESULT Start(StatusMonitor* hub) override;
    HRESULT Stop() override;
    HRESULT Supports(int type, bool* supported) override;

    HWND Window() const { return window_; }
    // Timer messages found waiting after a tick and dropped, since the start.
    unsigned Dropped() const { return dropped_; }
    void OnTimer();

private:
    ~PollTimer() override;
    UINT interval_;
    int eventType_;
    HWND window_ = nullptr;
    MonitorRef<TickItem> tick_;
    HubHold hub_;
    unsigned dropped_ = 0;
};

// Driver information and port state on every tick: types 2 (link status) and 3 (port
// information).
class LinkStatusProvider final : public MonitorObject<MonitorProvider, MonitorSink> {
public:
    HRESULT SendCurrent(MonitorSink* sink) override;
    HRESULT Start(StatusMonitor* hub) override;
    HRESULT Stop() override;
    HRESULT Supports(int type, bool* supported) override;
    HRESULT OnEvent(MonitorItem* item) override;

    LinkStatusItem* Link() const { return link_.Get(); }
    PortInfoItem* Port() const { return port_.Get(); }

private:
    void Poll(MonitorChannel* channel);
    void PollPort(MonitorChannel* channel);
    MonitorRef<LinkStatusItem> link_;
    MonitorRef<PortInfoItem> port_;
    HubHold hub_;
};

// The networks scans find (type 9). Every scan result starts the next scan; every third tick
// without one asks again.
class ScanProvider final : public MonitorObject<MonitorProvider, MonitorSink> {
public:
    HRESULT SendCurrent(MonitorSink* sink) override;
    HRESULT Start(StatusMonitor* hub) override;
    HRESULT Stop() override;
    HRESULT Supports(int type, bool* supported) override;
    HRESULT OnEvent(MonitorItem* item) override;

    ScanResultList* List() const { return list_.Get(); }

private:
    HRESULT StartScan(MonitorChannel* channel, bool withName);
    void Merge(MonitorChannel* channel, MailboxEntryItem* entry);
    MonitorRef<ScanResultList> list_;
    HubHold hub_;
    bool arrived_ = false;
    int ticks_ = 0;
};

// The network in use: its BSSID (type 10) and name (type 7).
class NetworkProvider final : public MonitorObject<MonitorProvider, MonitorSink> {
public:
    HRESULT SendCurrent(MonitorSink* sink) override;
    HRESULT Start(StatusMonitor* hub) override;
    HRESULT Stop() override;
    HRESULT Supports(int type, bool* supported) override;
    HRESULT OnEvent(MonitorItem* item) override;

    CurrentSsidItem* Name() const { return name_.Get(); }
    CurrentBssidItem* Bssid() const { return bssid_.Get(); }

private:
    void ReadBssid(MonitorChannel* channel);
    void ReadName(MonitorChannel* channel);
    void Publish(MonitorItem* item);
    MonitorRef<CurrentSsidItem> name_;
    MonitorRef<CurrentBssidItem> bssid_;
    HubHold hub_;
    WORD lastStatus_ = 0;
};
