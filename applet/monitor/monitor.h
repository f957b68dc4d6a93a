// The status monitor: a small in-process publish-and-subscribe model that watches the adapter
// while a dialog waits (the wizard's network page, the IP-renewal dialog). A hub
// (StatusMonitor) holds providers, which poll the driver over the request channel and publish
// items, and subscribers (MonitorSink), which receive the items that changed. A hidden-window
// timer drives the polling. Everything runs on the dialog's user-interface thread.
//
// Every object counts its references (a new one starts at 0 and belongs to whoever takes the
// first), and its first three operations are AddRef, Release and a reserved one answering
// E_NOTIMPL. Results are COM-style codes; E_PENDING answers an operation on a hub that is not
// started.
//
// How a dialog uses it:
//   MonitorRef<StatusMonitor> hub(new StatusMonitor(SelectedAdapter()));
//   MonitorRef<PollTimer> timer(new PollTimer(1500));
//   MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
//   hub->AddProvider(timer.Get()); hub->AddProvider(link.Get());
//   hub->Subscribe(&sink, MONITOR_PORT_INFO);  // the dialog's sink answers 1 to AddRef/Release
//   hub->Start();   ... messages ...   hub->Stop();   (then the refs go)
#pragma once
#include <stddef.h>
#include <windows.h>

#include <vector>

// Item types; the type is also the index of the hub's subscriber list.
enum MonitorItemType {
    MONITOR_TICK = 0,
    MONITOR_LINK_STATUS = 2,
    MONITOR_PORT_INFO = 3,
    MONITOR_CURRENT_SSID = 7,
    MONITOR_SCAN_LIST = 9,
    MONITOR_CURRENT_BSSID = 10,
    MONITOR_MAILBOX_ENTRY = 12,
};
#define MONITOR_TYPE_COUNT 50
#define MONITOR_ALL_TYPES (-1)

// Item states: valid, not available, no connection to the driver; a new item's previous state.
enum MonitorItemState {
    ITEM_VALID = 0,
    ITEM_NOT_AVAILABLE = 1,
    ITEM_NO_DRIVER = 2,
    ITEM_NEVER = 99,
};

#define MONITOR_UNKNOWN_FACE                                                                       \
    virtual ULONG AddRef() = 0;                                                                    \
    virtual ULONG Release() = 0;                                                                   \
    virtual HRESULT Reserved() = 0;

// The three operations every object of the model begins with.
class MonitorUnknown {
public:
    MONITOR_UNKNOWN_FACE

protected:
    virtual ~MonitorUnknown() = default;
};

class MonitorItem {
public:
    MONITOR_UNKNOWN_FACE
    // The item itself (with a reference) when `type` is its own; a null out only tests.
    virtual HRESULT QueryType(int type, MonitorItem** out) = 0;
    // No item names itself: an empty text and E_NOTIMPL.
    virtual HRESULT GetName(char* buffer, size_t size) = 0;
    virtual HRESULT GetType(int* type) = 0;
    virtual HRESULT GetState(int* state) = 0;

protected:
    virtual ~MonitorItem() = default;
};

class MonitorSink {
public:
    MONITOR_UNKNOWN_FACE
    virtual HRESULT OnEvent(MonitorItem* item) = 0;

protected:
    virtual ~MonitorSink() = default;
};

class StatusMonitor;

class MonitorProvider {
public:
    MONITOR_UNKNOWN_FACE
    // Delivers the provider's current items to one sink.
    virtual HRESULT SendCurrent(MonitorSink* sink) = 0;
    // Keeps the hub, makes the items, subscribes to what the provider needs.
    virtual HRESULT Start(StatusMonitor* hub) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Supports(int type, bool* supported) = 0;

protected:
    virtual ~MonitorProvider() = default;
};

// The request channel as the providers see it (AdapterChannelItem). Buffers are byte buffers
// of the given length that receive an LTV record.
class MonitorChannel {
public:
    MONITOR_UNKNOWN_FACE
    virtual HRESULT Get(WORD type, void* buffer, size_t bytes) = 0;
    virtual HRESULT TakeMailboxEntry(WORD type, void* buffer, size_t bytes, WORD match) = 0;
    virtual HRESULT Action(int code) = 0;
    virtual HRESULT Put(const void* record) = 0;
    virtual HRESULT SendDiagFrame(const void* frame, unsigned count, int type) = 0;
    virtual HRESULT LastError(int* code) = 0;

protected:
    virtual ~MonitorChannel() = default;
};

// The reference counting every object of the model shares, for any set of faces.
template <typename... Faces> class MonitorObject : public Faces... {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT Reserved() override { return E_NOTIMPL; }
    ULONG References() const { return refs_; }

protected:
    virtual ~MonitorObject() = default;

private:
    ULONG refs_ = 0;
};

// Holds one reference.
template <typename T> class MonitorRef {
public:
    MonitorRef() = default;
    explicit MonitorRef(T* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    MonitorRef(const MonitorRef& o) : MonitorRef(o.p_) {}
    MonitorRef& operator=(const MonitorRef& o) {
        Reset(o.p_);
        return *this;
    }
    ~MonitorRef() { Reset(nullptr); }
    void Reset(T* p) {
        if (p)
            p->AddRef();
        T* old = p_;
        p_ = p;
        if (old)
            old->Release();
    }
    // Takes a reference handed out with AddRef already done.
    void Adopt(T* p) {
        Reset(nullptr);
        p_ = p;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

struct AdapterNode;
class AdapterChannelItem;

class StatusMonitor final : public MonitorObject<MonitorUnknown> {
public:
    // The adapter whose connection the channel uses.
    explicit StatusMonitor(AdapterNode* adapter);

    HRESULT Subscribe(MonitorSink* sink, int type);
    HRESULT Unsubscribe(MonitorSink* sink, int type);
    HRESULT AddProvider(MonitorProvider* provider);
    HRESULT RemoveProvider(MonitorProvider* provider);
    HRESULT Notify(MonitorItem* item);
    HRESULT GetChannel(MonitorChannel** channel);
    HRESULT HasSubscribers(int type, bool* has);
    HRESULT Start();
    HRESULT Stop();

    AdapterNode* Adapter() const { return adapter_; }
    bool Started() const { return started_; }

private:
    ~StatusMonitor() override;
    void ApplyQueues();
    void RemoveFromList(int type, MonitorSink* sink);
    struct Dispatch; // counts nested dispatches while alive

    AdapterNode* adapter_;
    std::vector<MonitorProvider*> providers_;
    std::vector<MonitorSink*> lists_[MONITOR_TYPE_COUNT];
    bool listMade_[MONITOR_TYPE_COUNT] = {};
    std::vector<std::pair<MonitorSink*, int>> unsubscribeQueue_;
    std::vector<MonitorProvider*> removeQueue_;
    bool started_ = false;
    // How deep the hub is in its own dispatches: a notify from inside a sink must not end the
    // outer dispatch and let the lists change under it.
    int dispatching_ = 0;
    AdapterChannelItem* channel_ = nullptr;
};
