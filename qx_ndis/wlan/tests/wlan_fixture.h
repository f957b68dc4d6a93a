// An adapter with its 802.11 state over the real control layer and a stand-in card. The card
// keeps what is written, answers reads from its records, logs every request, and, like the USB
// transport, refuses to wait for an answer above PASSIVE_LEVEL. The core's side (indications,
// set completions, re-applies) is recorded.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <map>
#include <memory>
#include <vector>

#include "ktl.h"
#include "qx_keytext.h"
#include "qx_records.h"
#include "qx_status.h"
#include "wlan.h"

namespace wlantest {

// One request that reached the card. Requests refused for their IRQL are not logged, only counted.
struct LoggedRequest {
    USHORT Type;
    std::vector<USHORT> Value; // empty for a read
    bool Read;
};

// Records holds value words alone, without L and type, so a test can preset what a read returns or
// inspect what was written last. Log keeps the order of requests, which Records cannot show.
class StandInCard {
public:
    std::map<USHORT, std::vector<USHORT>> Records;
    std::vector<LoggedRequest> Log;
    int RefusedAtRaisedIrql = 0;

    // The lambda captures nothing so that it converts to a plain function pointer; the card is
    // found again through Context. The card must therefore stay at the same address while the
    // transport is in use.
    KtlTransport Transport() {
        KtlTransport t{};
        t.Context = this;
        t.RecordRequest = [](void* c, USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
            return static_cast<StandInCard*>(c)->Serve(type, value, count, answer);
        };
        return t;
    }

    // The writes of `type` in order (value words).
    std::vector<std::vector<USHORT>> Writes(USHORT type) const {
        std::vector<std::vector<USHORT>> out;
        for (const auto& r : Log) {
            if (!r.Read && r.Type == type)
                out.push_back(r.Value);
        }
        return out;
    }
    // The types written, in order, leaving out the command record.
    std::vector<USHORT> WrittenTypes() const {
        // Used to check the order in which records are written, where commands in between would
        // only get in the way.
        std::vector<USHORT> out;
        for (const auto& r : Log) {
            if (!r.Read && r.Type != 0x0860)
                out.push_back(r.Type);
        }
        return out;
    }
    int Reads(USHORT type) const {
        int n = 0;
        for (const auto& r : Log)
            n += r.Read && r.Type == type ? 1 : 0;
        return n;
    }

private:
    int Serve(USHORT type, const USHORT* value, ULONG count, Ltv* answer) {
        // A request with an answer buffer is a read, one without is a write. Writes pass at any
        // IRQL, while a read above PASSIVE_LEVEL returns before it is logged.
        if (answer != nullptr && KeGetCurrentIrql() > PASSIVE_LEVEL) {
            ++RefusedAtRaisedIrql; // the transport cannot wait for an answer up there
            return KTL_ERR_BUSY;
        }
        Log.push_back({type, std::vector<USHORT>(value, value + count), answer != nullptr});
        if (answer == nullptr) {
            // Commands are logged but not stored, so reading that type back does not return the
            // last command.
            if (type != 0x0860)
                Records[type].assign(value, value + count);
            return KTL_SUCCESS;
        }
        auto it = Records.find(type);
        if (it == Records.end()) {
            // A record the card does not have is still a success: L of 1 covers the type word
            // alone and says that no value follows.
            answer->L = 1;
            answer->T = type;
            return KTL_SUCCESS;
        }
        const std::vector<USHORT>& v = it->second;
        // On entry L is the room in words, type word included. A three-word record fits whole when
        // L is 4; with L of 3 only two words are copied, and L goes back as 3.
        const ULONG fit = v.size() + 1 <= answer->L ? v.size() : answer->L - 1u;
        answer->L = static_cast<USHORT>(fit + 1);
        answer->T = type;
        for (ULONG i = 0; i < fit; ++i)
            answer->Value[i] = v[i];
        return KTL_SUCCESS;
    }
};

// Data is a copy, because the buffer passed to the callback belongs to the caller and need not
// outlive the call.
struct Indication {
    NDIS_STATUS Status;
    std::vector<UCHAR> Data;
};

class WlanFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The callbacks are plain functions that receive only the adapter, so they reach the
        // running test through this pointer. It is set before anything that could call them
        // exists.
        current_ = this;
        card_ = StandInCard();
        media_.clear();
        status_.clear();
        completed_.clear();
        reapplied_ = 0;
        adapter_ = std::make_unique<AdapterContext>();
        memset(adapter_.get(), 0, sizeof(AdapterContext));
        AdapterContext* a = adapter_.get();
        KtlTransport t = card_.Transport();
        KtlInitialize(&ktl_, &t);
        a->Ktl = &ktl_;
        // Tests start disconnected; those that need a link call Connect().
        a->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_DISCONNECT);
        a->LinkSpeed = INITIAL_LINK_SPEED;
        ShadowRecords& s = a->Shadow;
        // L counts the type word and the value words but not itself, hence the + 1 here and the 2
        // in the single-word records below.
        s.DesiredSsid.L = NAME_RECORD_WORDS + 1;
        s.DesiredSsid.T = CFG_CNF_DESIRED_SSID;
        s.RtsThreshold = {2, CFG_CNF_RTS_THRESHOLD, {2347}};
        s.CreateIbss = {2, CFG_CNF_CREATE_IBSS, {0}};
        s.PmEnabled = {2, CFG_CNF_PM_ENABLED, {0}};
        s.OwnAtimWindow = {2, CFG_CNF_OWN_ATIM_WINDOW, {0}};
        s.RadioEnable = {2, CFG_RADIO_STATUS, {1}};
        // The current key text is set first and then copied, so every test begins with the saved
        // text equal to the current one.
        SetKeyText(KeyRecordEmpty());
        memcpy(s.SavedKeyText, s.KeyText.Value, KEY_TEXT_LENGTH);

        WlanCallbacks callbacks{};
        // Does the core's part besides recording: it stores the new state in the adapter and, on a
        // disconnect, has the link state cleared, so code that reads either one afterwards sees
        // the change.
        callbacks.IndicateMedia = [](AdapterContext* adapter, NDIS_STATUS status) {
            current_->media_.push_back(status);
            adapter->MediaState = static_cast<ULONG>(status);
            if (status == NDIS_STATUS_MEDIA_DISCONNECT)
                WlanClearLinkState(current_->wlan_);
        };
        callbacks.IndicateStatus = [](AdapterContext*, NDIS_STATUS status, PVOID buffer,
                                      ULONG bytes) {
            const UCHAR* p = static_cast<const UCHAR*>(buffer);
            current_->status_.push_back({status, std::vector<UCHAR>(p, p + bytes)});
        };
        callbacks.CompleteSet = [](AdapterContext*, NDIS_STATUS status) {
            current_->completed_.push_back(status);
        };
        callbacks.ReApply = [](AdapterContext*) { ++current_->reapplied_; };
        wlan_ = WlanCreate(a, &callbacks);
        ASSERT_NE(wlan_, nullptr);
        // Set once WlanCreate has returned, so these values replace whatever creation left: no
        // default key, no pairwise key, encryption disabled.
        wlan_->DefaultKeyIndex = KEY_INDEX_NONE;
        wlan_->PairwiseKeyIndex = KEY_INDEX_NONE;
        wlan_->EncryptionStatus = ENC_DISABLED;
    }
    void TearDown() override {
        // Freed while current_ still points here, so a callback made during the release would find
        // its test. The adapter, control layer and card are members and outlive this call.
        WlanFree(wlan_);
        current_ = nullptr;
    }

    AdapterContext* A() { return adapter_.get(); }

    void SetKeyText(const KeyRecord& key) {
        // The encoder needs room for a terminator, but the record holds exactly KEY_TEXT_LENGTH
        // characters without one.
        char text[KEY_TEXT_LENGTH + 1];
        ASSERT_EQ(KeyTextEncode(key, text, sizeof(text)), KEY_TEXT_LENGTH);
        A()->Shadow.KeyText.L = KEY_TEXT_RECORD_WORDS + 1;
        A()->Shadow.KeyText.T = CFG_ENCRYPTION_TEXT;
        memcpy(A()->Shadow.KeyText.Value, text, KEY_TEXT_LENGTH);
    }
    KeyRecord KeyText() {
        char text[KEY_TEXT_LENGTH + 1];
        memcpy(text, A()->Shadow.KeyText.Value, KEY_TEXT_LENGTH);
        // The record has no terminator, so one is added before decoding. A text that fails to
        // decode is reported, and the test goes on.
        text[KEY_TEXT_LENGTH] = '\0';
        KeyRecord key{};
        EXPECT_EQ(KeyTextDecode(text, &key), KEY_TEXT_OK) << "the key text no longer decodes";
        return key;
    }

    void Connect() { A()->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT); }

    NDIS_STATUS Set(NDIS_OID oid, const void* buffer, ULONG length, ULONG* read = nullptr,
                    ULONG* needed = nullptr) {
        // A deferred set writes its counts when it is carried out: they must outlive the call.
        return WlanSetOid(wlan_, oid, const_cast<void*>(buffer), length,
                          read != nullptr ? read : &scratchRead_,
                          needed != nullptr ? needed : &scratchNeeded_);
    }
    NDIS_STATUS SetUlong(NDIS_OID oid, ULONG value) { return Set(oid, &value, 4); }
    NDIS_STATUS Query(NDIS_OID oid, void* buffer, ULONG length, ULONG* written = nullptr,
                      ULONG* needed = nullptr) {
        // Both counts start at 0, so a query that leaves them alone reports 0 and not stale data.
        // Locals are enough here, unlike in Set, because they are read as soon as the call
        // returns.
        ULONG w = 0, n = 0;
        NDIS_STATUS s = WlanQueryOid(wlan_, oid, buffer, length, &w, &n);
        if (written != nullptr)
            *written = w;
        if (needed != nullptr)
            *needed = n;
        return s;
    }
    ULONG QueryUlong(NDIS_OID oid) {
        // A preset value that stands out if a query reports success without writing its answer.
        ULONG v = 0xDEADBEEF;
        EXPECT_EQ(Query(oid, &v, 4), NDIS_STATUS_SUCCESS);
        return v;
    }

    // Runs `f` at DISPATCH_LEVEL, as the timers and the receive path do.
    template <typename F> void AtDispatch(F f) {
        // Reads that `f` causes are refused by the card and counted in RefusedAtRaisedIrql, which
        // shows whether code waits for an answer at this level. The earlier IRQL is put back
        // afterwards.
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        f();
        KeLowerIrql(old);
    }

    // The card's BSSID record.
    void CardBssid(const std::vector<UCHAR>& b) {
        // Packs two bytes to a word, low byte first: 00 60 1D 00 00 01 becomes 0x6000, 0x001D,
        // 0x0100. It goes straight into Records and leaves no trace in Log.
        card_.Records[CFG_CURRENT_BSSID] = {static_cast<USHORT>(b[0] | b[1] << 8),
                                            static_cast<USHORT>(b[2] | b[3] << 8),
                                            static_cast<USHORT>(b[4] | b[5] << 8)};
    }
    std::vector<UCHAR> Bssid() { return std::vector<UCHAR>(wlan_->Bssid, wlan_->Bssid + 6); }

    static inline WlanFixture* current_ = nullptr;
    std::unique_ptr<AdapterContext> adapter_;
    StandInCard card_;
    KtlContext ktl_;
    WlanState* wlan_ = nullptr;
    std::vector<NDIS_STATUS> media_;
    std::vector<Indication> status_;
    std::vector<NDIS_STATUS> completed_;
    int reapplied_ = 0;
    // Default targets for the counts of Set; as members they last as long as the fixture.
    ULONG scratchRead_ = 0;
    ULONG scratchNeeded_ = 0;
};

// A scan-result record (0xF102) as the card sends it, built byte by byte: its L word, the type,
// the signal level at byte 6, the BSSID at 30, the fixed fields at 60 and the elements from 72.
inline std::vector<UCHAR> ScanRecord(const std::vector<UCHAR>& bssid, const std::string& ssid,
                                     UCHAR channel, UCHAR signal = 100, USHORT capability = 1,
                                     const std::vector<UCHAR>& extra = {}) {
    // The 72 bytes before the elements start as zero, so whatever is not filled in below reads as
    // 0.
    std::vector<UCHAR> r(72, 0);
    r[2] = 0x02;
    r[3] = 0xF1;
    r[6] = signal;
    for (int i = 0; i < 6; ++i)
        r[30 + i] = bssid[i];
    for (int i = 0; i < 8; ++i)
        r[60 + i] = static_cast<UCHAR>(0x10 + i); // timestamp
    r[68] = 100;                                  // beacon interval
    r[70] = static_cast<UCHAR>(capability);
    r[71] = static_cast<UCHAR>(capability >> 8);
    // Elements follow as id, length, data: the SSID under id 0, the rates under 1 and the channel
    // under 3. An empty SSID still takes its two header bytes.
    r.push_back(0);
    r.push_back(static_cast<UCHAR>(ssid.size()));
    r.insert(r.end(), ssid.begin(), ssid.end());
    const std::vector<UCHAR> rates = {1, 4, 0x82, 0x84, 0x8B, 0x96};
    r.insert(r.end(), rates.begin(), rates.end());
    r.push_back(3);
    r.push_back(1);
    r.push_back(channel);
    r.insert(r.end(), extra.begin(), extra.end());
    // L counts 16-bit words, so an odd size gets a zero byte to keep the last element byte inside
    // it.
    if (r.size() & 1)
        r.push_back(0);
    // Taken before the final word is added. For "office" 72 + 8 + 6 + 3 = 89 bytes are padded to
    // 90, L is 45 and the returned record has 92 bytes: 45 words and L itself.
    const USHORT l = static_cast<USHORT>(r.size() / 2); // the entry keeps 2L bytes
    r[0] = static_cast<UCHAR>(l);
    r[1] = static_cast<UCHAR>(l >> 8);
    r.push_back(0); // the word L counts beyond the entry
    r.push_back(0);
    return r;
}

} // namespace wlantest
