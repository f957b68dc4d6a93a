/*
 * Holds the data that the monitor hands to its sinks and decodes it on request. Link, network name
 * and mailbox items copy their stored values into the caller's buffer after checking it. Scan
 * entries take another path: the result list sorts each raw entry into a group by network name,
 * and the group either refreshes the item with the same BSSID or adds a new one. The scan items
 * keep the raw entry and read their fields from it at fixed offsets.
 */
#include "items.h"

#include <stdio.h>

namespace {

// Low byte first and free of alignment: bytes 34 12 give 0x1234. The caller must make sure that at
// + 1 lies inside the entry.
WORD EntryWord(const BYTE* entry, size_t at) {
    return static_cast<WORD>(entry[at] | (entry[at + 1] << 8));
}

} // namespace

HRESULT LinkStatusItem::DriverName(char* buffer, size_t size) const {
    if (buffer == nullptr || size < 9)
        return E_INVALIDARG;
    // Two characters are packed in each word, the low byte first: 0x4241 gives "AB". Eight of them
    // and the terminator make the 9 bytes required.
    for (size_t i = 0; i < 8; ++i)
        buffer[i] = static_cast<char>(i % 2 ? info_[i / 2] >> 8 : info_[i / 2] & 0xFF);
    buffer[8] = '\0';
    return S_OK;
}

HRESULT LinkStatusItem::OwnMac(BYTE* mac, size_t size) const {
    if (mac == nullptr)
        return E_INVALIDARG;
    // A shorter buffer receives the first bytes only, and the answer is still S_OK.
    for (size_t i = 0; i < size && i < 6; ++i)
        mac[i] = static_cast<BYTE>(i % 2 ? mac_[i / 2] >> 8 : mac_[i / 2] & 0xFF);
    return S_OK;
}

HRESULT CurrentSsidItem::Name(char* buffer, size_t size) const {
    if (buffer == nullptr || size == 0)
        return E_INVALIDARG;
    // Emptied before the checks that follow, so a pending item or a buffer too small for the name
    // leaves an empty string.
    buffer[0] = '\0';
    if (State() != ITEM_VALID)
        return E_PENDING;
    if (size < length_ + 1)
        return E_INVALIDARG;
    memcpy(buffer, name_, length_);
    buffer[length_] = '\0';
    return S_OK;
}

HRESULT CurrentBssidItem::Bssid(BYTE* out, size_t size) const {
    if (out == nullptr || size < sizeof(bssid_))
        return E_INVALIDARG;
    memcpy(out, bssid_, sizeof(bssid_));
    return S_OK;
}

MailboxEntryItem::MailboxEntryItem(const BYTE* record, size_t bytes)
    : MonitorItemBase(MONITOR_MAILBOX_ENTRY) {
    // Set before the record is looked at, so an item made from a short record is valid too, but
    // holds no bytes.
    Change(ITEM_VALID);
    MarkPublished();
    if (record == nullptr || bytes < 4)
        return;
    // Only as much as the record says it holds, and never more than was received.
    size_t l = EntryWord(record, 0);
    // The L word itself plus L words: L 3 gives 8 bytes.
    size_t size = 2 + 2 * l;
    if (size > bytes)
        size = bytes;
    bytes_.assign(record, record + size);
    type_ = EntryWord(record, 2);
}

HRESULT MailboxEntryItem::Record(void* buffer, size_t size) const {
    if (buffer == nullptr)
        return E_INVALIDARG;
    if (type_ == 0x0820 || bytes_.empty())
        return E_FAIL;
    // Copies the smaller of the two sizes; the rest of a larger buffer is left untouched.
    memcpy(buffer, bytes_.data(), size < bytes_.size() ? size : bytes_.size());
    return S_OK;
}

ScanBssItem::ScanBssItem(const BYTE entry[SCAN_ENTRY_BYTES]) {
    memcpy(entry_, entry, SCAN_ENTRY_BYTES);
}

HRESULT ScanBssItem::QueryType(int, MonitorItem** out) {
    if (out != nullptr)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ScanBssItem::GetName(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0)
        buffer[0] = '\0';
    return E_NOTIMPL;
}

// The type -1 lies outside the hub's range: these items are reached through their group and not
// through Notify.
HRESULT ScanBssItem::GetType(int* type) {
    return type == nullptr ? E_INVALIDARG : (*type = -1, S_OK);
}

HRESULT ScanBssItem::GetState(int* state) {
    return state == nullptr ? E_INVALIDARG : (*state = ITEM_VALID, S_OK);
}

// The fields of an entry by byte offset: channel 0, noise 2, signal 4, BSSID 6 to 11, beacon
// interval 12, capability 14, name length 16, name from 18.
WORD ScanBssItem::Channel() const {
    return EntryWord(entry_, 0);
}

WORD ScanBssItem::Noise() const {
    return EntryWord(entry_, 2);
}

WORD ScanBssItem::Signal() const {
    return EntryWord(entry_, 4);
}

HRESULT ScanBssItem::Bssid(BYTE* out, size_t size) const {
    if (out == nullptr)
        return E_INVALIDARG;
    memcpy(out, entry_ + 6, size < 6 ? size : 6);
    return S_OK;
}

WORD ScanBssItem::BeaconInterval() const {
    return EntryWord(entry_, 12);
}

WORD ScanBssItem::Capability() const {
    return EntryWord(entry_, 14);
}

// The length comes from the entry itself, so it is limited to the room of the name before anyone
// copies by it.
size_t ScanBssItem::NameLength() const {
    size_t n = EntryWord(entry_, 16);
    return n < MONITOR_SSID_CHARS ? n : MONITOR_SSID_CHARS;
}

HRESULT ScanBssItem::NetworkName(char* buffer, size_t size) const {
    size_t n = NameLength();
    if (buffer == nullptr || size < n + 1)
        return E_INVALIDARG;
    memcpy(buffer, NameBytes(), n);
    buffer[n] = '\0';
    return S_OK;
}

HRESULT ScanBssItem::BssidText(char* buffer, size_t size) const {
    // Six pairs of digits, five dashes and the terminator make 18.
    if (buffer == nullptr || size < 18)
        return E_INVALIDARG;
    const BYTE* b = BssidBytes();
    snprintf(buffer, size, "%02X-%02X-%02X-%02X-%02X-%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return S_OK;
}

void ScanBssItem::Heard(const BYTE entry[SCAN_ENTRY_BYTES]) {
    memcpy(entry_, entry, SCAN_ENTRY_BYTES);
    ++heard_;
}

ScanNetworkGroup::ScanNetworkGroup(const BYTE* name, size_t length)
    : length_(length < MONITOR_SSID_CHARS ? length : MONITOR_SSID_CHARS) {
    memcpy(name_, name, length_);
}

HRESULT ScanNetworkGroup::QueryType(int, MonitorItem** out) {
    if (out != nullptr)
        *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT ScanNetworkGroup::GetName(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return E_INVALIDARG;
    // Shortens a long name where NetworkName refuses: a size of 5 gives at most 4 characters and
    // the terminator.
    size_t n = length_ < size - 1 ? length_ : size - 1;
    memcpy(buffer, name_, n);
    buffer[n] = '\0';
    return S_OK;
}

HRESULT ScanNetworkGroup::GetType(int* type) {
    return type == nullptr ? E_INVALIDARG : (*type = -1, S_OK);
}

HRESULT ScanNetworkGroup::GetState(int* state) {
    return state == nullptr ? E_INVALIDARG : (*state = ITEM_VALID, S_OK);
}

// A BSSID already in the group gets the newer entry in place of its old one and counts as heard
// once more, so the group holds one item for each BSSID.
void ScanNetworkGroup::Merge(const BYTE entry[SCAN_ENTRY_BYTES]) {
    for (MonitorRef<ScanBssItem>& item : bss_.items) {
        if (memcmp(item->BssidBytes(), entry + 6, 6) == 0) {
            item->Heard(entry);
            return;
        }
    }
    bss_.items.emplace_back(new ScanBssItem(entry));
}

void ScanResultList::Merge(const BYTE entry[SCAN_ENTRY_BYTES]) {
    size_t length = EntryWord(entry, 16);
    // The same limit as in the group's constructor, so that an entry with an overlong length is
    // compared by the length the group stored.
    if (length > MONITOR_SSID_CHARS)
        length = MONITOR_SSID_CHARS;
    for (MonitorRef<ScanNetworkGroup>& group : groups_.items) {
        if (group->Named(entry + 18, length)) {
            group->Merge(entry);
            return;
        }
    }
    // The first entry with a new name founds its group, so groups stand in the order in which
    // their names were first heard. One BSSID sent under two names appears in both groups.
    MonitorRef<ScanNetworkGroup> group(new ScanNetworkGroup(entry + 18, length));
    group->Merge(entry);
    groups_.items.push_back(group);
}
