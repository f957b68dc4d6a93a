// The items the status monitor publishes, and the scan list's groups and access points.
#pragma once
#include <string.h>

#include <vector>

#include "monitor.h"

// What every item shares: its type, its state and the state it had before the last change.
template <typename... Faces> class MonitorItemBase : public MonitorObject<MonitorItem, Faces...> {
public:
    explicit MonitorItemBase(int type) : type_(type) {}
    HRESULT QueryType(int type, MonitorItem** out) override {
        if (type != type_) {
            if (out != nullptr)
                *out = nullptr;
            return E_NOINTERFACE;
        }
        if (out != nullptr) {
            this->AddRef();
            *out = this;
        }
        return S_OK;
    }
    HRESULT GetName(char* buffer, size_t size) override {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return E_NOTIMPL;
    }
    HRESULT GetType(int* type) override {
        if (type == nullptr)
            return E_INVALIDARG;
        *type = type_;
        return S_OK;
    }
    HRESULT GetState(int* state) override {
        if (state == nullptr)
            return E_INVALIDARG;
        *state = state_;
        return S_OK;
    }

    int State() const { return state_; }
    // A provider's change: the state moves into the previous state first.
    void Change(int state) {
        previous_ = state_;
        state_ = state;
    }
    // Published after a poll when the state moved; the provider then records it.
    bool Moved() const { return state_ != previous_; }
    void MarkPublished() { previous_ = state_; }

private:
    int type_;
    int state_ = ITEM_NOT_AVAILABLE;
    int previous_ = ITEM_NEVER;
};

class TickItem final : public MonitorItemBase<> {
public:
    explicit TickItem(int type) : MonitorItemBase(type) { Change(ITEM_VALID); }
};

// The records of one driver-information poll, as their value words.
class LinkStatusItem final : public MonitorItemBase<> {
public:
    LinkStatusItem() : MonitorItemBase(MONITOR_LINK_STATUS) {}
    int Result() const { return result_; }
    // The 8 name bytes of the driver information into a buffer of at least 9 characters.
    HRESULT DriverName(char* buffer, size_t size) const;
    WORD DriverInfoWord(size_t i) const { return i < 14 ? info_[i] : 0; }
    DWORD DriverInfoLong() const { return info_[12] | static_cast<DWORD>(info_[13]) << 16; }
    WORD CardProfile(size_t i) const { return i < 5 ? cardProfile_[i] : 0; }
    WORD DriverMajor() const { return driver_[2]; }
    WORD DriverMinor() const { return driver_[3]; }
    WORD PrimaryMajor() const { return primary_[2]; }
    WORD PrimaryMinor() const { return primary_[3]; }
    WORD StationMajor() const { return station_[2]; }
    WORD StationMinor() const { return station_[3]; }
    HRESULT OwnMac(BYTE* mac, size_t size) const;

    // Filled by the link provider.
    int result_ = 0;
    WORD info_[14] = {};
    WORD driver_[4] = {}, primary_[4] = {}, station_[4] = {};
    WORD mac_[3] = {};
    WORD cardProfile_[5] = {};
};

class PortInfoItem final : public MonitorItemBase<> {
public:
    PortInfoItem() : MonitorItemBase(MONITOR_PORT_INFO) {}
    WORD PortStatus() const { return status_; }
    WORD Channel() const { return channel_; }
    WORD Encryption() const { return encryption_; }
    WORD PowerManagement() const { return pm_; }

    WORD status_ = 0, channel_ = 0xFFFF, encryption_ = 0, pm_ = 0;
};

#define MONITOR_SSID_CHARS 32

class CurrentSsidItem final : public MonitorItemBase<> {
public:
    CurrentSsidItem() : MonitorItemBase(MONITOR_CURRENT_SSID) {}
    // The name and its terminator (at least 33 characters); E_PENDING with an empty text while
    // the item is not valid.
    HRESULT Name(char* buffer, size_t size) const;

    char name_[MONITOR_SSID_CHARS] = {};
    size_t length_ = 0;
};

class CurrentBssidItem final : public MonitorItemBase<> {
public:
    CurrentBssidItem() : MonitorItemBase(MONITOR_CURRENT_BSSID) {}
    HRESULT Bssid(BYTE* out, size_t size) const;

    BYTE bssid_[6] = {};
};

class MailboxEntryItem final : public MonitorItemBase<> {
public:
    // A copy of the entry: L, T and as many value words as `bytes` holds.
    MailboxEntryItem(const BYTE* record, size_t bytes);
    WORD RecordType() const { return type_; }
    // The LTV record as it came (E_FAIL for the empty-mailbox record).
    HRESULT Record(void* buffer, size_t size) const;
    HRESULT Final() const { return S_OK; }
    const std::vector<BYTE>& Bytes() const { return bytes_; }

private:
    WORD type_ = 0;
    std::vector<BYTE> bytes_;
};

// One 50-byte entry of the scan results (0xF101): channel, noise, signal, BSSID, beacon
// interval, capability, name length, name.
#define SCAN_ENTRY_BYTES 50

class ScanBssItem final : public MonitorObject<MonitorItem> {
public:
    explicit ScanBssItem(const BYTE entry[SCAN_ENTRY_BYTES]);
    HRESULT QueryType(int, MonitorItem** out) override;
    HRESULT GetName(char* buffer, size_t size) override;
    HRESULT GetType(int* type) override;
    HRESULT GetState(int* state) override;

    WORD Channel() const;
    WORD Noise() const;
    WORD Signal() const;
    HRESULT Bssid(BYTE* out, size_t size) const;
    WORD BeaconInterval() const;
    WORD Capability() const;
    // The network name and its terminator: a buffer of at least length + 1.
    HRESULT NetworkName(char* buffer, size_t size) const;
    // "XX-XX-XX-XX-XX-XX" (a buffer of at least 18).
    HRESULT BssidText(char* buffer, size_t size) const;
    DWORD TimesHeard() const { return heard_; }
    void ClearTimesHeard() { heard_ = 0; }

    // The name as the entry gives it, its length clamped to the 32 characters it holds.
    size_t NameLength() const;
    const BYTE* NameBytes() const { return entry_ + 18; }
    const BYTE* BssidBytes() const { return entry_ + 6; }
    // A later hearing of the same station.
    void Heard(const BYTE entry[SCAN_ENTRY_BYTES]);

private:
    BYTE entry_[SCAN_ENTRY_BYTES];
    DWORD heard_ = 0;
};

// The cursor of a group or of the list: Reset hands out the first element (as Next would)
// and Next the one at the cursor; E_FAIL at the end.
template <typename T> class MonitorCursor {
public:
    std::vector<MonitorRef<T>> items;
    HRESULT Reset(T** out) {
        at_ = 0;
        return Next(out);
    }
    HRESULT Next(T** out) {
        if (out == nullptr)
            return E_INVALIDARG;
        *out = nullptr;
        if (at_ >= items.size())
            return E_FAIL;
        *out = items[at_++].Get();
        (*out)->AddRef();
        return S_OK;
    }

private:
    size_t at_ = 0;
};

class ScanNetworkGroup final : public MonitorObject<MonitorItem> {
public:
    ScanNetworkGroup(const BYTE* name, size_t length);
    HRESULT QueryType(int, MonitorItem** out) override;
    HRESULT GetName(char* buffer, size_t size) override;
    HRESULT GetType(int* type) override;
    HRESULT GetState(int* state) override;
    HRESULT Reset(ScanBssItem** out) { return bss_.Reset(out); }
    HRESULT Next(ScanBssItem** out) { return bss_.Next(out); }

    bool Named(const BYTE* name, size_t length) const {
        return length == length_ && memcmp(name, name_, length) == 0;
    }
    // The item heard under this name, updated, or a new one appended.
    void Merge(const BYTE entry[SCAN_ENTRY_BYTES]);
    size_t Count() const { return bss_.items.size(); }

private:
    BYTE name_[MONITOR_SSID_CHARS] = {};
    size_t length_ = 0;
    MonitorCursor<ScanBssItem> bss_;
};

class ScanResultList final : public MonitorItemBase<> {
public:
    ScanResultList() : MonitorItemBase(MONITOR_SCAN_LIST) {}
    HRESULT GetState(int* state) override {
        if (state == nullptr)
            return E_INVALIDARG;
        *state = ITEM_VALID;
        return S_OK;
    }
    HRESULT Reset(ScanNetworkGroup** out) { return groups_.Reset(out); }
    HRESULT Next(ScanNetworkGroup** out) { return groups_.Next(out); }
    void Merge(const BYTE entry[SCAN_ENTRY_BYTES]);
    size_t Groups() const { return groups_.items.size(); }

private:
    MonitorCursor<ScanNetworkGroup> groups_;
};
