// The request channel of the status monitor: the adapter node's own connection (the one the
// adapter list opened), a provider of mailbox entries, and a sink of the timer's ticks, on
// which it reopens a connection that was lost and drains the mailbox while anyone listens.
//
// The last channel code is kept. Codes 5, 7, 63 (every code above 63 while a connection is
// held), 66 and 69 are fatal: the connection is closed and dropped from the node, every request
// answers E_FAIL until the next tick opens a new one, and that open clears the code.
#pragma once
#include <vector>

#include "items.h"
#include "monitor.h"

struct UilContext;

// Codes above this one are kept as it while a connection is held.
#define CHANNEL_CODE_CEILING 63
// Records whose answer may carry another type than the one asked for: the mailbox and 0x0823.
#define CHANNEL_ANY_TYPE_RECORD 0x0823
#define CHANNEL_MAILBOX_KEEP 5
#define CHANNEL_MAILBOX_L 1501
// Gets of one record while the driver answers another type.
#define CHANNEL_GET_ATTEMPTS 11
// Entries one drain takes at most: the driver's mailbox is a small ring, so a drain that never
// ends is a driver that misbehaves.
#define CHANNEL_DRAIN_LIMIT 64

class AdapterChannelItem final
    : public MonitorObject<MonitorChannel, MonitorProvider, MonitorSink> {
public:
    explicit AdapterChannelItem(AdapterNode* adapter);

    // MonitorChannel
    HRESULT Get(WORD type, void* buffer, size_t bytes) override;
    HRESULT TakeMailboxEntry(WORD type, void* buffer, size_t bytes, WORD match) override;
    HRESULT Action(int code) override;
    HRESULT Put(const void* record) override;
    HRESULT SendDiagFrame(const void* frame, unsigned count, int type) override;
    HRESULT LastError(int* code) override;

    // MonitorProvider
    HRESULT SendCurrent(MonitorSink*) override { return S_OK; }
    HRESULT Start(StatusMonitor* hub) override;
    HRESULT Stop() override;
    HRESULT Supports(int type, bool* supported) override;

    // MonitorSink: the ticks
    HRESULT OnEvent(MonitorItem* item) override;

    size_t KeptEntries() const { return kept_.size(); }
    static bool IsFatal(int code);

private:
    ~AdapterChannelItem() override;
    UilContext*& Connection();
    HRESULT Record(int code);
    bool FatalStored() const { return IsFatal(error_); }
    int Open();
    void Drain();
    void DropOldest(size_t keep);

    AdapterNode* adapter_;
    StatusMonitor* hub_ = nullptr;
    int error_ = 0;
    std::vector<MonitorRef<MailboxEntryItem>> kept_;
};
