// The hub: providers in the order they were added, one subscriber list per item type (the
// latest subscriber first), and the queues that hold changes the sinks and providers ask for
// while the hub is calling them.
#include <algorithm>

#include "channel_item.h"
#include "monitor.h"

// Passes items from providers to the sinks subscribed to their type, and owns the request channel
// for the length of a run. Notify calls the sinks, while Subscribe and AddProvider have providers
// send their current items to sinks that would otherwise have missed them. This guard counts the
// calls in progress: while one is open, unsubscribing and removing a provider are only queued, and
// the outermost guard applies them when it ends. Both lists hold a reference to each member, and
// loops that call out run over copies.
struct StatusMonitor::Dispatch {
    explicit Dispatch(StatusMonitor* hub) : hub_(hub) {
        hub_->AddRef(); // a sink may let go of the hub while it is being called
        ++hub_->dispatching_;
    }
    ~Dispatch() {
        // A nested guard, as when a sink notifies from its callback, only lowers the count. The
        // release comes last because it may destroy the hub that the queues belong to.
        if (--hub_->dispatching_ == 0)
            hub_->ApplyQueues();
        hub_->Release();
    }
    StatusMonitor* hub_;
};

StatusMonitor::StatusMonitor(AdapterNode* adapter) : adapter_(adapter) {}

StatusMonitor::~StatusMonitor() {
    for (MonitorProvider* p : providers_) {
        p->Stop();
        p->Release();
    }
    for (auto& list : lists_)
        for (MonitorSink* s : list)
            s->Release();
    // This reference is separate from the one the provider list held and released above.
    if (channel_ != nullptr)
        channel_->Release();
}

void StatusMonitor::RemoveFromList(int type, MonitorSink* sink) {
    auto& list = lists_[type];
    auto it = std::find(list.begin(), list.end(), sink);
    if (it != list.end()) {
        list.erase(it);
        sink->Release();
    }
}

HRESULT StatusMonitor::Subscribe(MonitorSink* sink, int type) {
    if (sink == nullptr || type < 0 || type >= MONITOR_TYPE_COUNT)
        return E_INVALIDARG;
    listMade_[type] = true;
    // Subscribing again moves the sink to the front instead of having it called twice. The old
    // reference is released before the new one is taken, so the caller must hold its own.
    RemoveFromList(type, sink);
    sink->AddRef();
    lists_[type].insert(lists_[type].begin(), sink);
    // The subscription stands; E_PENDING only says that no current items were sent yet.
    if (!started_)
        return E_PENDING;
    std::vector<MonitorRef<MonitorProvider>> providers(providers_.begin(), providers_.end());
    for (auto& p : providers) {
        bool supported = false;
        if (p->Supports(type, &supported) == S_OK && supported)
            p->SendCurrent(sink);
    }
    return S_OK;
}

HRESULT StatusMonitor::Unsubscribe(MonitorSink* sink, int type) {
    if (sink == nullptr || type < MONITOR_ALL_TYPES || type >= MONITOR_TYPE_COUNT)
        return E_INVALIDARG;
    if (dispatching_ > 0) {
        // S_OK here means accepted, not done: the sink stays in its list, and referenced by it,
        // until the outermost guard ends.
        unsubscribeQueue_.push_back({sink, type});
        return S_OK;
    }
    if (type == MONITOR_ALL_TYPES) {
        for (int t = 0; t < MONITOR_TYPE_COUNT; ++t)
            RemoveFromList(t, sink);
    } else {
        RemoveFromList(type, sink);
    }
    return S_OK;
}

HRESULT StatusMonitor::AddProvider(MonitorProvider* provider) {
    if (provider == nullptr)
        return E_INVALIDARG;
    provider->AddRef();
    providers_.push_back(provider);
    // Stored only; the hub's Start will start it.
    if (!started_)
        return E_PENDING;
    Dispatch d(this);
    provider->Start(this);
    for (int type = 0; type < MONITOR_TYPE_COUNT; ++type) {
        bool supported = false;
        if (!listMade_[type] || provider->Supports(type, &supported) != S_OK || !supported)
            continue;
        std::vector<MonitorRef<MonitorSink>> sinks(lists_[type].begin(), lists_[type].end());
        for (auto& s : sinks)
            provider->SendCurrent(s.Get());
    }
    return S_OK;
}

HRESULT StatusMonitor::RemoveProvider(MonitorProvider* provider) {
    if (provider == nullptr)
        return E_INVALIDARG;
    if (dispatching_ > 0) {
        removeQueue_.push_back(provider);
        return S_OK;
    }
    auto it = std::find(providers_.begin(), providers_.end(), provider);
    if (it == providers_.end())
        return E_FAIL;
    // Taken out of the list before Stop runs, while the list's reference is kept until Stop has
    // returned.
    providers_.erase(it);
    provider->Stop();
    provider->Release();
    return S_OK;
}

HRESULT StatusMonitor::Notify(MonitorItem* item) {
    if (item == nullptr)
        return E_INVALIDARG;
    if (!started_)
        return E_PENDING;
    int type = -1;
    // The type indexes lists_, so it must be in range. Items that report -1, such as the scan
    // items, are refused here.
    if (item->GetType(&type) != S_OK || type < 0 || type >= MONITOR_TYPE_COUNT)
        return E_INVALIDARG;
    Dispatch d(this);
    MonitorRef<MonitorItem> hold(item);
    // The sinks as they stand now: a sink that unsubscribes meanwhile still hears this item.
    std::vector<MonitorRef<MonitorSink>> sinks(lists_[type].begin(), lists_[type].end());
    for (auto& s : sinks)
        s->OnEvent(item);
    return S_OK;
}

HRESULT StatusMonitor::GetChannel(MonitorChannel** channel) {
    if (channel == nullptr)
        return E_INVALIDARG;
    *channel = channel_;
    if (channel_ == nullptr)
        return E_FAIL;
    channel_->AddRef();
    return S_OK;
}

HRESULT StatusMonitor::HasSubscribers(int type, bool* has) {
    if (has == nullptr || type < 0 || type >= MONITOR_TYPE_COUNT)
        return E_INVALIDARG;
    *has = listMade_[type] && !lists_[type].empty();
    return S_OK;
}

HRESULT StatusMonitor::Start() {
    if (channel_ == nullptr) {
        channel_ = new AdapterChannelItem(adapter_);
        channel_->AddRef();
        // The hub is not started at this point, so this only stores the channel and takes the
        // list's reference; the passes below start it.
        AddProvider(channel_);
    }
    if (started_)
        return E_PENDING;
    Dispatch d(this);
    std::vector<MonitorRef<MonitorProvider>> providers(providers_.begin(), providers_.end());
    for (auto& p : providers)
        p->Start(this);
    // Providers are started once before this and once after, so their Start must bear a second
    // call. In the first pass Subscribe delivers nothing and AddProvider merely stores, which is
    // why the list is copied anew for the second.
    started_ = true;
    // Now every subscription the providers make also delivers the current items.
    providers = std::vector<MonitorRef<MonitorProvider>>(providers_.begin(), providers_.end());
    for (auto& p : providers)
        p->Start(this);
    return S_OK;
}

HRESULT StatusMonitor::Stop() {
    if (!started_)
        return E_PENDING;
    {
        // The block ends the guard before the channel is dropped, so that in an outermost call the
        // unsubscriptions queued by the providers are applied first. The caller needs its own
        // reference, as members are used after the guard has released its one.
        Dispatch d(this);
        std::vector<MonitorRef<MonitorProvider>> providers(providers_.begin(), providers_.end());
        for (auto& p : providers)
            p->Stop();
        started_ = false;
    }
    // The channel goes with the run; the next start makes a new one.
    if (channel_ != nullptr) {
        // The channel may already have been removed as a provider; then only channel_'s own
        // reference is left to release.
        auto it = std::find(providers_.begin(), providers_.end(), channel_);
        if (it != providers_.end()) {
            providers_.erase(it);
            channel_->Release();
        }
        channel_->Release();
        channel_ = nullptr;
    }
    return S_OK;
}

void StatusMonitor::ApplyQueues() {
    if (dispatching_ > 0)
        return;
    // Each queue is swapped into a local first, since the calls below can open and close a guard
    // and so enter this method again. A provider queued twice is removed once: the second attempt
    // no longer finds it.
    std::vector<std::pair<MonitorSink*, int>> unsubscribe;
    unsubscribe.swap(unsubscribeQueue_);
    for (auto& [sink, type] : unsubscribe)
        Unsubscribe(sink, type);
    std::vector<MonitorProvider*> remove;
    remove.swap(removeQueue_);
    for (MonitorProvider* p : remove)
        RemoveProvider(p);
}
