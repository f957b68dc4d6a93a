/*
 * Sends requests over the connection kept in the adapter node and turns the driver's waiting
 * mailbox entries into items for the hub. A stored fatal code refuses requests, and Record decides
 * from the driver's answer whether the connection survives. Start subscribes to the ticks; a tick
 * reopens a missing connection, then drains the mailbox if somebody listens. Drained entries also
 * stay in a short list, from which TakeMailboxEntry hands them out. The hub and this object hold
 * references to each other until Stop.
 */
#include "channel_item.h"

#include <string.h>

#include "adapter_node.h"
#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace {

// The room of one request's record: L, T and the largest value a request carries.
using ChannelBuffer = LtvBuffer<UIL_MAX_RECORD_L - 1>;

} // namespace

AdapterChannelItem::AdapterChannelItem(AdapterNode* adapter) : adapter_(adapter) {}

AdapterChannelItem::~AdapterChannelItem() {
    if (hub_ != nullptr)
        hub_->Release();
}

// The node's own pointer by reference, so a store or close through it changes the node itself.
// Without an adapter it refers to a static that is nulled on every call and so reads as no
// connection.
UilContext*& AdapterChannelItem::Connection() {
    static UilContext* none = nullptr;
    none = nullptr;
    return adapter_ != nullptr ? adapter_->Connection : none;
}

bool AdapterChannelItem::IsFatal(int code) {
    return code == UIL_ERR_NO_NIC || code == UIL_ERR_SEQ_BUG || code >= CHANNEL_CODE_CEILING;
}

HRESULT AdapterChannelItem::Record(int code) {
    if (code == UIL_SUCCESS) {
        error_ = 0;
        return S_OK;
    }
    // With a connection held, 69 is stored as 63; without one, a failed open keeps its own code.
    // Both are fatal.
    if (Connection() != nullptr && code > CHANNEL_CODE_CEILING)
        code = CHANNEL_CODE_CEILING;
    error_ = code;
    if (IsFatal(code) && Connection() != nullptr)
        UilSessionClose(&Connection());
    return E_FAIL;
}

// Opens into a local pointer, so the node receives a context only on success. The answer is
// returned unrecorded because OnEvent passes over one code.
int AdapterChannelItem::Open() {
    UilContext* context = nullptr;
    int answer = adapter_ != nullptr
                     ? UilSessionOpen(adapter_->AdapterKeyPath, QX_PRODUCT_CODE, &context)
                     : UIL_ERR_NO_NIC;
    if (answer == UIL_SUCCESS) {
        Connection() = context;
    } else if (context != nullptr) {
        UilSessionClose(&context);
    }
    return answer;
}

HRESULT AdapterChannelItem::Start(StatusMonitor* hub) {
    if (hub == nullptr)
        return E_INVALIDARG;
    if (hub_ != hub) {
        hub->AddRef();
        if (hub_ != nullptr)
            hub_->Release();
        hub_ = hub;
    }
    error_ = 0;
    if (Connection() == nullptr)
        Record(Open());
    hub_->Subscribe(this, MONITOR_TICK);
    return S_OK;
}

HRESULT AdapterChannelItem::Stop() {
    if (hub_ == nullptr)
        return S_OK;
    hub_->Unsubscribe(this, MONITOR_TICK);
    // Cleared before the release: if that destroys the hub, its destructor may call Stop again,
    // which then returns at once.
    StatusMonitor* hub = hub_;
    hub_ = nullptr;
    hub->Release();
    return S_OK;
}

HRESULT AdapterChannelItem::Supports(int type, bool* supported) {
    if (supported == nullptr)
        return E_INVALIDARG;
    *supported = type == MONITOR_MAILBOX_ENTRY;
    return S_OK;
}

HRESULT AdapterChannelItem::OnEvent(MonitorItem* item) {
    if (Connection() == nullptr) {
        int answer = Open();
        // A missing driver leaves the earlier code in place; any other answer, success included,
        // replaces it.
        if (answer != UIL_ERR_NO_DRV)
            Record(answer);
    }
    bool listening = false;
    if (hub_ != nullptr && hub_->HasSubscribers(MONITOR_MAILBOX_ENTRY, &listening) == S_OK &&
        listening)
        Drain();
    return S_OK;
}

HRESULT AdapterChannelItem::LastError(int* code) {
    if (code == nullptr)
        return E_INVALIDARG;
    *code = error_;
    return S_OK;
}

HRESULT AdapterChannelItem::Get(WORD type, void* buffer, size_t bytes) {
    if (buffer == nullptr || bytes < 4)
        return E_INVALIDARG;
    if (FatalStored())
        return E_FAIL;
    if (bytes > sizeof(ChannelBuffer))
        bytes = sizeof(ChannelBuffer);
    ChannelBuffer answer;
    for (int attempt = 1; attempt <= CHANNEL_GET_ATTEMPTS; ++attempt) {
        // Only what is handed back needs clearing: the answer never reaches past the L asked.
        memset(answer.Words, 0, bytes);
        // L counts the words after itself, the type included: 4 bytes give 1, the mailbox's 3004
        // give 1501.
        answer.Record.L = static_cast<WORD>(bytes / 2 - 1);
        answer.Record.T = type;
        int result = UilSessionGetInfo(Connection(), &answer.Record);
        if (result == UIL_SUCCESS) {
            // An answer of another type is asked for again, but the 11th is handed over whatever
            // its type, so the caller must compare the type it receives.
            if (type == CFG_MAILBOX || type == CHANNEL_ANY_TYPE_RECORD || answer.Record.T == type ||
                attempt == CHANNEL_GET_ATTEMPTS) {
                memcpy(buffer, answer.Words, bytes);
                return Record(UIL_SUCCESS);
            }
            continue; // another record came: ask again
        }
        if (result == KTL_ERR_DEFUNCT_CMD_SEQ) {
            // The card lost its command sequence: reset it, and let the next tick reconnect.
            UilSessionAction(Connection(), UIL_ACT_RESET);
        }
        return Record(result);
    }
    return E_FAIL;
}

HRESULT AdapterChannelItem::Put(const void* record) {
    if (record == nullptr)
        return E_INVALIDARG;
    if (FatalStored())
        return E_FAIL;
    ChannelBuffer copy{};
    const BYTE* p = static_cast<const BYTE*>(record);
    WORD l = static_cast<WORD>(p[0] | p[1] << 8);
    if (l > UIL_MAX_RECORD_L)
        l = UIL_MAX_RECORD_L;
    memcpy(copy.Words, record, LtvBlockBytes(l));
    // The copy brought the caller's L along, so the limited one is written back.
    copy.Record.L = l;
    return Record(UilSessionPutInfo(Connection(), &copy.Record));
}

HRESULT AdapterChannelItem::Action(int code) {
    // No request while the channel is broken, and no success either: the caller must not take
    // the scan or reset for done.
    if (FatalStored())
        return E_FAIL;
    return Record(UilSessionAction(Connection(), code));
}

HRESULT AdapterChannelItem::SendDiagFrame(const void* frame, unsigned count, int type) {
    if (FatalStored())
        return E_FAIL;
    return Record(UilSessionSendDiagMsg(Connection(), frame, count, type));
}

void AdapterChannelItem::Drain() {
    static_assert(sizeof(ChannelBuffer) >= 2 * (CHANNEL_MAILBOX_L + 1));
    ChannelBuffer entry;
    for (int i = 0; i < CHANNEL_DRAIN_LIMIT; ++i) {
        const size_t bytes = 2 * (CHANNEL_MAILBOX_L + 1);
        // A record still typed CFG_MAILBOX means that nothing was waiting.
        if (Get(CFG_MAILBOX, entry.Words, bytes) != S_OK || entry.Record.T == CFG_MAILBOX)
            break;
        MonitorRef<MailboxEntryItem> item(
            new MailboxEntryItem(reinterpret_cast<const BYTE*>(entry.Words), bytes));
        // Stored before the listeners hear of it, so one that calls TakeMailboxEntry from its
        // callback can find it. Such a callback may also stop the channel, hence the test of hub_
        // on each turn.
        kept_.push_back(item);
        if (hub_ != nullptr)
            hub_->Notify(item.Get());
    }
    DropOldest(2 * CHANNEL_MAILBOX_KEEP);
}

// The oldest stand in front: with 12 held and a limit of 10, the first 2 go.
void AdapterChannelItem::DropOldest(size_t keep) {
    if (kept_.size() > keep)
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(kept_.size() - keep));
}

// Presets the buffer to an empty mailbox record (L 1, type CFG_MAILBOX), drains, then hands out
// the oldest match. Entries already held can be taken even while a fatal code stops the drain. The
// list is cut to 5 only after the search.
HRESULT AdapterChannelItem::TakeMailboxEntry(WORD type, void* buffer, size_t bytes, WORD match) {
    if (buffer == nullptr || bytes < 4)
        return E_INVALIDARG;
    BYTE* out = static_cast<BYTE*>(buffer);
    const BYTE empty[4] = {1, 0, CFG_MAILBOX & 0xFF, CFG_MAILBOX >> 8};
    memcpy(out, empty, sizeof(empty));
    Drain();
    HRESULT found = E_FAIL;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        const std::vector<BYTE>& record = (*it)->Bytes();
        if ((*it)->RecordType() != type)
            continue;
        // A frame answers one request: its word at byte 73 carries the request's number.
        if (type == CFG_QMP_FRAME &&
            (record.size() < 75 || static_cast<WORD>(record[73] | record[74] << 8) != match))
            continue;
        memcpy(out, record.data(), bytes < record.size() ? bytes : record.size());
        // Erased after the copy, because record refers into the item.
        kept_.erase(it);
        found = S_OK;
        break;
    }
    DropOldest(CHANNEL_MAILBOX_KEEP);
    return found;
}
