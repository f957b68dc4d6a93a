// The 802.11 OIDs: admission and deferral, the sets' effects and the queries' answers.
#include <string.h>

#include <string>
#include <vector>

#include "wlan_fixture.h"

namespace {

using wlantest::WlanFixture;

// Sends the 802.11 OIDs through Set and Query and checks the return codes, the shadow, the card's
// log and the indications. Admission comes first: while Blocked is set requests succeed without
// effect, and while RequestInProgress is held most are refused as busy. A scan or an added key can
// instead wait in the single Deferred slot as pending, until WlanLinkTickWork carries it out or
// WlanAbortDeferred ends it, and completed_ records that completion. Later tests follow single
// sets into the shadow and the card, and queries out of the card or the cache.
class Oids : public WlanFixture {
protected:
    // Builds an ADD_WEP request with a 5-byte key made of the fill byte: 12 bytes of header and
    // the key, 17 in all.
    std::vector<UCHAR> WepBuffer(ULONG index, UCHAR fill) {
        std::vector<UCHAR> b(12 + 5, fill);
        NDIS_802_11_WEP w{};
        w.Length = 17;
        w.KeyIndex = index;
        w.KeyLength = 5;
        memcpy(b.data(), &w, 12);
        return b;
    }
    // Builds a 64-byte ADD_KEY request for a TKIP key addressed to broadcast, so it does not
    // depend on the link's BSSID. The material is all 0x42 and reads as 0x4242 in the card's
    // words.
    std::vector<UCHAR> TkipBuffer(ULONG index) {
        std::vector<UCHAR> b(64, 0x42);
        NDIS_802_11_KEY k{};
        k.Length = 64;
        k.KeyIndex = index;
        k.KeyLength = 32;
        memset(k.BSSID, 0xFF, 6);
        memcpy(b.data(), &k, 32);
        return b;
    }
    // Fills the fixed-size structure, so name may have at most 32 bytes. The rest of Ssid stays
    // zero, and SsidLength alone marks the end.
    NDIS_802_11_SSID Ssid(const std::string& name) {
        NDIS_802_11_SSID s{};
        s.SsidLength = static_cast<ULONG>(name.size());
        memcpy(s.Ssid, name.data(), name.size());
        return s;
    }
};

// ---- admission -------------------------------------------------------------------------------

TEST_F(Oids, WhileBlockedTheSetsSucceedWithoutEffect) {
    A()->Blocked = TRUE;
    Connect();
    const NDIS_OID sets[] = {OID_802_11_SSID,
                             OID_802_11_INFRASTRUCTURE_MODE,
                             OID_802_11_ADD_WEP,
                             OID_802_11_REMOVE_WEP,
                             OID_802_11_DISASSOCIATE,
                             OID_802_11_AUTHENTICATION_MODE,
                             OID_802_11_BSSID_LIST_SCAN,
                             OID_802_11_WEP_STATUS,
                             OID_802_11_RELOAD_DEFAULTS,
                             OID_802_11_ADD_KEY,
                             OID_802_11_REMOVE_KEY,
                             OID_802_11_ASSOCIATION_INFORMATION,
                             OID_802_11_TEST,
                             OID_802_11_RTS_THRESHOLD,
                             OID_802_11_POWER_MODE};
    // One buffer serves every set, though its content and size fit few of them. Success for all
    // shows that a blocked adapter answers before it looks at the buffer.
    std::vector<UCHAR> junk(64, 0x01);
    for (NDIS_OID oid : sets)
        EXPECT_EQ(Set(oid, junk.data(), static_cast<ULONG>(junk.size())), NDIS_STATUS_SUCCESS)
            << std::hex << oid;
    EXPECT_TRUE(card_.Log.empty());
    EXPECT_TRUE(media_.empty());
    EXPECT_EQ(reapplied_, 0);
    UCHAR out[64] = {};
    // Starts at a value no answer has, so the 0 checked below must have been written by the query.
    ULONG written = 99;
    for (NDIS_OID oid :
         {OID_802_11_BSSID, OID_802_11_ASSOCIATION_INFORMATION, OID_802_11_SUPPORTED_RATES}) {
        EXPECT_EQ(Query(oid, out, sizeof(out), &written), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_TRUE(card_.Log.empty());
}

TEST_F(Oids, WhileInProgressSetsAreRefusedOrDeferred) {
    // The exchange returns the old value, so this also checks that the flag was free before the
    // test took it.
    ASSERT_EQ(InterlockedExchange(&wlan_->RequestInProgress, 1), 0);
    struct Case {
        NDIS_OID Oid;
        NDIS_STATUS Status;
    };
    // Four bytes are too short for the SSID and REMOVE_KEY sets, yet they answer busy and not
    // "invalid length": the flag is tried before the buffer is checked.
    const Case refused[] = {
        {OID_802_11_SSID, WLAN_STATUS_BUSY},
        {OID_802_11_AUTHENTICATION_MODE, WLAN_STATUS_BUSY},
        {OID_802_11_WEP_STATUS, WLAN_STATUS_BUSY},
        {OID_802_11_RTS_THRESHOLD, WLAN_STATUS_BUSY},
        {OID_802_11_REMOVE_KEY, WLAN_STATUS_BUSY},
        {OID_802_11_RSSI_TRIGGER, NDIS_STATUS_SUCCESS}, // does not take the flag
    };
    ULONG four = 1;
    for (const Case& c : refused)
        EXPECT_EQ(Set(c.Oid, &four, 4), c.Status) << std::hex << c.Oid;
    UCHAR out[8];
    // Without a link the BSSID query answers "adapter not ready", so the test connects first to
    // get at the busy answer.
    Connect();
    EXPECT_EQ(Query(OID_802_11_BSSID, out, sizeof(out)), WLAN_STATUS_BUSY);

    // A scan already asked for answers at once; otherwise the scan waits.
    wlan_->ScanRequested = TRUE;
    EXPECT_EQ(Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0), NDIS_STATUS_SUCCESS);
    // With no scan under way the request has to wait for the flag, and it takes the Deferred slot.
    wlan_->ScanRequested = FALSE;
    EXPECT_EQ(Set(OID_802_11_BSSID_LIST_SCAN, nullptr, 0), NDIS_STATUS_PENDING);
    // Only one set waits: a second one is refused, never put in its place.
    std::vector<UCHAR> wep = WepBuffer(0, 0x11);
    EXPECT_EQ(Set(OID_802_11_ADD_WEP, wep.data(), static_cast<ULONG>(wep.size())),
              WLAN_STATUS_BUSY);
    // The refused key has left the waiting scan in place.
    EXPECT_EQ(wlan_->Deferred.Oid, static_cast<NDIS_OID>(OID_802_11_BSSID_LIST_SCAN));

    // The tick carries nothing out while the flag is held, then the scan once it is free.
    WlanLinkTickWork(wlan_);
    EXPECT_TRUE(completed_.empty());
    InterlockedExchange(&wlan_->RequestInProgress, 0);
    WlanLinkTickWork(wlan_);
    EXPECT_EQ(completed_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
    EXPECT_TRUE(wlan_->ScanRequested);
    EXPECT_EQ(card_.Writes(CFG_CNF_SCAN_CHANNELS), (std::vector<std::vector<USHORT>>{{0x3FFF}}));
    // The tick takes the flag to carry out the deferred set and must give it back, or later
    // requests would stay busy.
    EXPECT_EQ(wlan_->RequestInProgress, 0);
}

// A deferred key used to share its slot with the RSSI refresh, which took its place: the key
// never reached the card and NDIS waited for the set forever.
TEST_F(Oids, DeferredKeySurvivesAnRssiQueryAndIsCompleted) {
    // In WPA mode a 32-byte key goes to the card as a TKIP record, which is checked below.
    wlan_->AuthenticationMode = AUTH_WPA_PSK;
    InterlockedExchange(&wlan_->RequestInProgress, 1);
    std::vector<UCHAR> key = TkipBuffer(0x20000001);
    // Unlike the key buffer, read is still in use after the pending answer. The completion stores
    // 32 in it during the tick, so it must live until then.
    ULONG read = 0, needed = 0;
    ASSERT_EQ(Set(OID_802_11_ADD_KEY, key.data(), static_cast<ULONG>(key.size()), &read, &needed),
              NDIS_STATUS_PENDING);
    // The caller's buffer is not needed any more once the set is pending.
    memset(key.data(), 0, key.size());
    card_.Records[CFG_COMMS_QUALITY] = {0, 100, 0};
    LONG rssi = 0;
    // This query does not need the flag. It answers from the cache and asks for a refresh, which
    // the tick carries out beside the deferred key.
    EXPECT_EQ(Query(OID_802_11_RSSI, &rssi, 4), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rssi, -10) << "nothing read yet";
    InterlockedExchange(&wlan_->RequestInProgress, 0);
    WlanLinkTickWork(wlan_);

    const auto writes = card_.Writes(CFG_CNF_TKIP_KEY);
    ASSERT_EQ(writes.size(), 1u);
    // Word 0 is the key id 1 without the transmit bit, and word 5 is the first of the key
    // material. It is still 0x4242 although the caller's buffer was zeroed, so the set kept its
    // own copy.
    EXPECT_EQ(writes[0][0], 1);
    EXPECT_EQ(writes[0][5], 0x4242);
    EXPECT_EQ(completed_, (std::vector<NDIS_STATUS>{NDIS_STATUS_SUCCESS}));
    EXPECT_EQ(read, 32u);
    EXPECT_TRUE(WlanKeyInstalled(wlan_));
    EXPECT_EQ(Query(OID_802_11_RSSI, &rssi, 4), NDIS_STATUS_SUCCESS);
    // The card's level less 149: 100 gives -49.
    EXPECT_EQ(rssi, 100 - 149);
}

// Reset and power-down used to drop the deferred set with no completion.
TEST_F(Oids, AbortCompletesTheDeferredSet) {
    InterlockedExchange(&wlan_->RequestInProgress, 1);
    std::vector<UCHAR> wep = WepBuffer(0, 0x11);
    ASSERT_EQ(Set(OID_802_11_ADD_WEP, wep.data(), static_cast<ULONG>(wep.size())),
              NDIS_STATUS_PENDING);
    // Called while the flag is still held, so the abort does not wait for the running request to
    // finish.
    WlanAbortDeferred(wlan_);
    EXPECT_EQ(completed_, (std::vector<NDIS_STATUS>{NDIS_STATUS_REQUEST_ABORTED}));
    InterlockedExchange(&wlan_->RequestInProgress, 0);
    // The flag is free now, so a set left in the slot would be carried out here and write the key.
    WlanLinkTickWork(wlan_);
    EXPECT_EQ(completed_.size(), 1u) << "completed once";
    EXPECT_TRUE(card_.Writes(CFG_CNF_DEFAULT_KEYS).empty());
    // With an empty slot the abort completes nothing.
    WlanAbortDeferred(wlan_);
    EXPECT_EQ(completed_.size(), 1u);
}

// ---- sets ------------------------------------------------------------------------------------

TEST_F(Oids, UlongSets) {
    struct Case {
        NDIS_OID Oid;
        ULONG Value;
        NDIS_STATUS Status;
    };
    // Values that are refused, and one network type that is accepted. The two key-absent states
    // can be read but not set.
    const Case cases[] = {
        {OID_802_11_AUTHENTICATION_MODE, AUTH_WPA_NONE, NDIS_STATUS_NOT_SUPPORTED},
        {OID_802_11_AUTHENTICATION_MODE, 9, NDIS_STATUS_INVALID_DATA},
        {OID_802_11_WEP_STATUS, ENC_AES_ENABLED, NDIS_STATUS_NOT_SUPPORTED},
        {OID_802_11_WEP_STATUS, ENC_WEP_KEY_ABSENT, NDIS_STATUS_NOT_ACCEPTED},
        {OID_802_11_WEP_STATUS, 3, NDIS_STATUS_NOT_ACCEPTED},
        {OID_802_11_WEP_STATUS, ENC_TKIP_KEY_ABSENT, NDIS_STATUS_NOT_ACCEPTED},
        {OID_802_11_WEP_STATUS, 7, NDIS_STATUS_NOT_ACCEPTED},
        {OID_802_11_NETWORK_TYPE_IN_USE, 1, NDIS_STATUS_SUCCESS},
        {OID_802_11_NETWORK_TYPE_IN_USE, 0, NDIS_STATUS_INVALID_DATA},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetUlong(c.Oid, c.Value), c.Status) << std::hex << c.Oid << " " << c.Value;
    // None of these sets reached the point where settings are applied to the card again.
    EXPECT_EQ(reapplied_, 0);
    ULONG needed = 0;
    // Two bytes cannot hold a ULONG, so the set is refused and asks for 4.
    EXPECT_EQ(Set(OID_802_11_POWER_MODE, "ab", 2, nullptr, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 4u);

    // Each effect, and the answer read back.
    EXPECT_EQ(SetUlong(OID_802_11_AUTHENTICATION_MODE, AUTH_SHARED), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(A()->Shadow.Authentication.Value[0], 2);
    EXPECT_EQ(SetUlong(OID_802_11_AUTHENTICATION_MODE, AUTH_WPA), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(A()->Shadow.WpaAuthentication.Value[0], 1);
    EXPECT_EQ(QueryUlong(OID_802_11_AUTHENTICATION_MODE), AUTH_WPA);
    // Two changes of mode, to shared and then to WPA, with one reapply for each.
    EXPECT_EQ(reapplied_, 2);
    EXPECT_EQ(SetUlong(OID_802_11_AUTHENTICATION_MODE, AUTH_WPA), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reapplied_, 2) << "the same mode again changes nothing";

    // Turning WEP on or off shows in the key text, whose Enabled word follows the status.
    EXPECT_EQ(SetUlong(OID_802_11_WEP_STATUS, ENC_WEP_ENABLED), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KeyText().Enabled, 1);
    EXPECT_EQ(SetUlong(OID_802_11_WEP_STATUS, ENC_DISABLED), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KeyText().Enabled, 0);

    EXPECT_EQ(SetUlong(OID_802_11_INFRASTRUCTURE_MODE, Ndis802_11IBSS), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(QueryUlong(OID_802_11_INFRASTRUCTURE_MODE), static_cast<ULONG>(Ndis802_11IBSS));
    // An unknown mode is not refused, and CreateIbss is 1 after it.
    EXPECT_EQ(SetUlong(OID_802_11_INFRASTRUCTURE_MODE, 7), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(A()->Shadow.CreateIbss.Value[0], 1);
    // The count so far includes the sets above, so only the difference made by this one is
    // checked.
    const int before = reapplied_;
    EXPECT_EQ(SetUlong(OID_802_11_INFRASTRUCTURE_MODE, Ndis802_11Infrastructure),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reapplied_, before + 1);

    // The first number is the OID's mode and the second the shadow's value, and 1 and 2 change
    // places between them. An unknown mode such as 9 turns power saving off and reads back as 0.
    const std::pair<ULONG, USHORT> power[] = {{1, 2}, {2, 1}, {0, 0}, {9, 0}};
    for (auto [mode, pm] : power) {
        EXPECT_EQ(SetUlong(OID_802_11_POWER_MODE, mode), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(A()->Shadow.PmEnabled.Value[0], pm) << mode;
        EXPECT_EQ(QueryUlong(OID_802_11_POWER_MODE), mode == 9 ? 0 : mode);
    }

    EXPECT_EQ(SetUlong(OID_802_11_RTS_THRESHOLD, 1000), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(card_.Writes(CFG_CNF_RTS_THRESHOLD), (std::vector<std::vector<USHORT>>{{1000}}));
    EXPECT_EQ(QueryUlong(OID_802_11_RTS_THRESHOLD), 1000u);
    // The trigger is a signed level carried in a ULONG: 0xFFFFFFC0 is -64 and comes back
    // unchanged.
    EXPECT_EQ(SetUlong(OID_802_11_RSSI_TRIGGER, 0xFFFFFFC0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(QueryUlong(OID_802_11_RSSI_TRIGGER), 0xFFFFFFC0);
}

// Only the empty name asks for any network; the word ANY in any case or length is a name.
TEST_F(Oids, SsidSetTakesEveryNameButTheEmptyOneAsItCame) {
    for (const std::string name : {"any", "ANY", "ANY ", "AN", ""}) {
        SCOPED_TRACE(name);
        NDIS_802_11_SSID s = Ssid(name);
        // Starts at 99 so that the empty name, which reads 0 bytes, must still store its count.
        ULONG read = 99;
        EXPECT_EQ(Set(OID_802_11_SSID, &s, sizeof(s), &read), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(read, name.size());
        const NameRecord& desired = A()->Shadow.DesiredSsid;
        EXPECT_EQ(desired.T, CFG_CNF_DESIRED_SSID);
        ASSERT_EQ(desired.Value[0], name.size());
        char stored[32] = {};
        // Offset 2 skips the count word, and the whole 32-byte field is read so that its tail can
        // be checked too.
        LtvGetBytes(&desired, 2, reinterpret_cast<UCHAR*>(stored), sizeof(stored));
        EXPECT_EQ(std::string(stored, name.size()), name);
        // The order of the names matters here: "AN" follows "ANY ", so a set that copied only the
        // new bytes would leave "Y " behind it.
        EXPECT_EQ(std::string(stored + name.size()), "") << "nothing of an earlier name stays";
    }
}

TEST_F(Oids, SsidSetAndQuery) {
    NDIS_802_11_SSID s = Ssid("office");
    ULONG read = 0;
    EXPECT_EQ(Set(OID_802_11_SSID, &s, sizeof(s), &read), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(A()->Shadow.DesiredSsid.Value[0], 6);
    EXPECT_EQ(memcmp(&A()->Shadow.DesiredSsid.Value[1], "office", 6), 0);
    EXPECT_EQ(reapplied_, 1);

    // The same name while connected changes nothing; another one drops the link first.
    Connect();
    EXPECT_EQ(Set(OID_802_11_SSID, &s, sizeof(s)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reapplied_, 1);
    EXPECT_TRUE(media_.empty());
    // Set by hand to show that a set with a new name ends the disassociated state.
    wlan_->Disassociated = TRUE;
    NDIS_802_11_SSID any = Ssid("Any");
    EXPECT_EQ(Set(OID_802_11_SSID, &any, sizeof(any)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}));
    EXPECT_EQ(A()->Shadow.DesiredSsid.Value[0], 3) << "a name, as the system gave it";
    EXPECT_FALSE(wlan_->Disassociated);

    NDIS_802_11_SSID bad = Ssid("x");
    // One more than the 32 bytes a name can have.
    bad.SsidLength = 33;
    EXPECT_EQ(Set(OID_802_11_SSID, &bad, sizeof(bad)), NDIS_STATUS_INVALID_LENGTH);
    bad.SsidLength = 20;
    // A length of 20 is valid in itself, but ten bytes cannot hold the length field and 20
    // characters.
    EXPECT_EQ(Set(OID_802_11_SSID, &bad, 10), NDIS_STATUS_INVALID_LENGTH);

    // Query: from the card's current name while the cache is empty, then from the cache.
    Connect();
    // The first word is the count, and each further word holds two characters, the first one in
    // the low byte.
    card_.Records[CFG_CNF_CURRENT_SSID] = {4, 'e' | 'd' << 8, 'g' | 'e' << 8};
    NDIS_802_11_SSID out{};
    ULONG written = 0, needed = 0;
    // The query wants room for the whole structure, 4 + 32 bytes, even for a short name.
    EXPECT_EQ(Query(OID_802_11_SSID, &out, 35, &written, &needed), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 36u);
    EXPECT_EQ(Query(OID_802_11_SSID, &out, sizeof(out), &written), NDIS_STATUS_SUCCESS);
    // Only the used part counts as written: the 4-byte length and four characters.
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.Ssid), out.SsidLength), "edge");
    card_.Records[CFG_CNF_CURRENT_SSID] = {200, 0x4141};
    EXPECT_EQ(Query(OID_802_11_SSID, &out, sizeof(out), &written), NDIS_STATUS_SUCCESS);
    // The record was changed after the first query, so a single read and the old length of 4 show
    // that the second answer came from the cache.
    EXPECT_EQ(card_.Reads(CFG_CNF_CURRENT_SSID), 1);
    EXPECT_EQ(out.SsidLength, 4u);

    // A card name whose count claims more than its record holds is cut to the record.
    WlanClearLinkState(wlan_);
    // Clearing the link state emptied the cached name, so the next query reads the card again. Its
    // record claims 200 bytes but has one word after the count, which leaves 2.
    Connect();
    EXPECT_EQ(Query(OID_802_11_SSID, &out, sizeof(out), &written), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out.SsidLength, 2u);

    A()->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_DISCONNECT);
    EXPECT_EQ(Query(OID_802_11_SSID, &out, sizeof(out), &written), NDIS_STATUS_SUCCESS);
    // Without a link the query still succeeds. It returns just the length field, set to 0.
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(out.SsidLength, 0u);
}

TEST_F(Oids, DisassociateDropsTheLinkAndTheTable) {
    // With no link to drop the set reports "not ready", but it still marks the adapter as
    // disassociated. The flag is cleared afterwards so that the second call has to set it again.
    EXPECT_EQ(Set(OID_802_11_DISASSOCIATE, nullptr, 0), NDIS_STATUS_ADAPTER_NOT_READY);
    EXPECT_TRUE(wlan_->Disassociated);
    wlan_->Disassociated = FALSE;
    Connect();
    std::vector<UCHAR> r = wlantest::ScanRecord({1, 2, 3, 4, 5, 6}, "a", 1);
    ScanTableEnter(&wlan_->Scan, r.data(), r.size());
    EXPECT_EQ(Set(OID_802_11_DISASSOCIATE, nullptr, 0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(media_, (std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}));
    EXPECT_EQ(A()->HardwareStatus, HW_NOT_READY);
    EXPECT_TRUE(wlan_->Disassociated);
    EXPECT_EQ(wlan_->Scan.Count, 0u);
    bool disabled = false;
    for (const auto& request : card_.Log)
        disabled |= request.Type == 0x0860 && !request.Value.empty() &&
                    (request.Value[0] & 0xFF) == KTL_CMD_DISABLE;
    EXPECT_TRUE(disabled) << "the card's port is disabled";
}

TEST_F(Oids, TestIndicationsAndAssociationInformationSet) {
    UCHAR test[28] = {};
    // The type lies at offset 4, after the length, and the event's data starts at offset 8. Each
    // data byte holds its own offset, so a copy from the wrong place shows.
    test[4] = 1; // authentication event
    for (int i = 8; i < 28; ++i)
        test[i] = static_cast<UCHAR>(i);
    EXPECT_EQ(Set(OID_802_11_TEST, test, sizeof(test)), NDIS_STATUS_SUCCESS);
    // An authentication event needs all 20 bytes after the 8-byte header, and the RSSI event below
    // needs only 4, so 12 bytes are enough for it.
    EXPECT_EQ(Set(OID_802_11_TEST, test, 27), NDIS_STATUS_INVALID_LENGTH);
    test[4] = 2; // RSSI
    EXPECT_EQ(Set(OID_802_11_TEST, test, 12), NDIS_STATUS_SUCCESS);
    test[4] = 3;
    EXPECT_EQ(Set(OID_802_11_TEST, test, sizeof(test)), NDIS_STATUS_INVALID_DATA);
    // The short buffer and the unknown type indicate nothing, which leaves one status for each
    // accepted set.
    ASSERT_EQ(status_.size(), 2u);
    EXPECT_EQ(status_[0].Status, NDIS_STATUS_MEDIA_SPECIFIC_INDICATION);
    EXPECT_EQ(status_[0].Data, std::vector<UCHAR>(test + 8, test + 28));
    EXPECT_EQ(status_[1].Data, std::vector<UCHAR>(test + 8, test + 12));

    NDIS_802_11_ASSOCIATION_INFORMATION info{};
    info.AvailableRequestFixedIEs = 3;
    info.RequestFixedIEs.Capabilities = 0x31;
    info.RequestFixedIEs.ListenInterval = 10;
    ULONG read = 0, needed = 0;
    // One byte short of the structure: the set answers success and reports 40 as needed, but
    // leaves the template as it was.
    EXPECT_EQ(Set(OID_802_11_ASSOCIATION_INFORMATION, &info, 39, &read, &needed),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(needed, 40u);
    EXPECT_EQ(wlan_->AssociationTemplate.AvailableRequestFixedIEs, 0);
    EXPECT_EQ(Set(OID_802_11_ASSOCIATION_INFORMATION, &info, 40, &read), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(read, 40u);
    EXPECT_EQ(wlan_->AssociationTemplate.AvailableRequestFixedIEs, 3);
    EXPECT_EQ(wlan_->RequestInProgress, 0) << "released after the association set too";
}

// ---- queries ---------------------------------------------------------------------------------

TEST_F(Oids, ConstantAndDerivedAnswers) {
    struct Case {
        NDIS_OID Oid;
        ULONG Value;
    };
    const Case cases[] = {
        {OID_802_11_NETWORK_TYPE_IN_USE, 1},          {OID_802_11_TX_POWER_LEVEL, 100},
        {OID_802_11_NUMBER_OF_ANTENNAS, 1},           {OID_802_11_RX_ANTENNA_SELECTED, 0xFFFFFFFF},
        {OID_802_11_TX_ANTENNA_SELECTED, 0xFFFFFFFF}, {OID_802_11_INFRASTRUCTURE_MODE, 1},
        {OID_802_11_WEP_STATUS, ENC_DISABLED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryUlong(c.Oid), c.Value) << std::hex << c.Oid;
    ULONG types[2] = {};
    ULONG written = 0, needed = 0;
    // A count and a single type, two ULONGs, which is why seven bytes are refused below.
    EXPECT_EQ(Query(OID_802_11_NETWORK_TYPES_SUPPORTED, types, 8, &written), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(types[0], 1u);
    EXPECT_EQ(types[1], 1u);
    EXPECT_EQ(Query(OID_802_11_NETWORK_TYPES_SUPPORTED, types, 7, &written, &needed),
              NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(needed, 8u);

    A()->Shadow.OwnAtimWindow.Value[0] = 7;
    wlan_->Channel = 11;
    NDIS_802_11_CONFIGURATION c{};
    EXPECT_EQ(Query(OID_802_11_CONFIGURATION, &c, sizeof(c), &written), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(c.Length, 32u);
    EXPECT_EQ(c.BeaconPeriod, 100u);
    EXPECT_EQ(c.ATIMWindow, 7u);
    // The answer is in kHz: channel 1 is 2412 MHz and each step adds 5, so channel 11 is 2412 + 10
    // * 5 = 2462 MHz.
    EXPECT_EQ(c.DSConfig, 2462000u);
    EXPECT_EQ(c.FHConfig.Length, 16u);
    EXPECT_EQ(Query(OID_802_11_STATISTICS, &c, sizeof(c)), NDIS_STATUS_NOT_SUPPORTED);
}

// Card reads at raised IRQL used to be refused by the transport, leaving the answer empty; the
// rates now come from the cache the link work refreshes in a passive context.
TEST_F(Oids, SupportedRatesAtDispatchComeFromTheCache) {
    // The first word holds no rate. Each later word holds two, the low byte first, so 0x8482 is
    // answered as 0x82, 0x84.
    card_.Records[CFG_SUPPORTED_DATA_RATES] = {0, 0x8482, 0x968B, 0, 0};
    UCHAR rates[8] = {};
    ULONG written = 0;
    AtDispatch([&] {
        EXPECT_EQ(Query(OID_802_11_SUPPORTED_RATES, rates, 8, &written), NDIS_STATUS_SUCCESS);
    });
    EXPECT_EQ(card_.RefusedAtRaisedIrql, 0);
    // The cache has not been filled yet, but the answer already has its full eight bytes.
    EXPECT_EQ(written, 8u);
    // Reads the rates at passive level into the cache, from which the next query at DISPATCH_LEVEL
    // is answered.
    WlanLinkTickWork(wlan_);
    AtDispatch([&] { Query(OID_802_11_SUPPORTED_RATES, rates, 8, &written); });
    EXPECT_EQ(std::vector<UCHAR>(rates, rates + 8),
              (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96, 0, 0, 0, 0}));
    EXPECT_EQ(card_.RefusedAtRaisedIrql, 0);
    // At passive the card answers directly.
    card_.Records[CFG_SUPPORTED_DATA_RATES] = {0, 0x0402, 0, 0, 0};
    // No tick lies between the new record and this query, so 0x02 in place of the cached 0x82
    // shows that the card was read.
    Query(OID_802_11_SUPPORTED_RATES, rates, 8, &written);
    EXPECT_EQ(rates[0], 0x02);
}

TEST_F(Oids, AssociationInformationCarriesTheVendorElement) {
    struct Case {
        const char* Name;
        std::vector<USHORT> Record;
        std::vector<UCHAR> Element;
        bool ApAddress;
    };
    // Words 1 and 2 are the capabilities and the listen interval. In the first case the AP's
    // address fills words 3 to 5, and the elements follow it; in the others they start at word 3.
    // The second case reads 00 01 41, a one-letter SSID, then DD 01 07, which is the answer. In
    // the third, DD claims 16 bytes where 2 are left, so no element is returned.
    const Case cases[] = {
        {"reassociation with an element",
         {0x20, 0x0431, 10, 0x0200, 0x0403, 0x0605, 0x0000, 0x02DD, 0x0201},
         {0xDD, 2, 1, 2},
         true},
        {"association, element after the SSID",
         {0x00, 0x0011, 5, 0x0100, 0xDD41, 0x0701},
         {0xDD, 1, 7},
         false},
        {"element cut by the record's end", {0x00, 0x0011, 5, 0x10DD, 0x0101}, {}, false},
        {"no record", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        // An empty Record stands for a card answer of two zero words, too short to hold any of the
        // fixed fields.
        if (!c.Record.empty())
            card_.Records[CFG_ASSOCIATION_REQUEST_INFO] = c.Record;
        else
            card_.Records[CFG_ASSOCIATION_REQUEST_INFO] = {0, 0};
        std::vector<UCHAR> out(128, 0xEE);
        ULONG written = 0, needed = 0;
        EXPECT_EQ(Query(OID_802_11_ASSOCIATION_INFORMATION, out.data(), 39, &written, &needed),
                  NDIS_STATUS_INVALID_LENGTH);
        // The needed size is 44 bytes and the element, which itself starts at offset 40. The first
        // case, with a 4-byte element, needs 48.
        EXPECT_EQ(needed, 44u + c.Element.size());
        ASSERT_EQ(Query(OID_802_11_ASSOCIATION_INFORMATION, out.data(), 128, &written),
                  NDIS_STATUS_SUCCESS);
        EXPECT_EQ(written, 44u + c.Element.size());
        NDIS_802_11_ASSOCIATION_INFORMATION info;
        memcpy(&info, out.data(), sizeof(info));
        EXPECT_EQ(info.Length, 40u);
        EXPECT_EQ(info.OffsetRequestIEs, 40u);
        EXPECT_EQ(info.RequestIELength, c.Element.size());
        EXPECT_EQ(std::vector<UCHAR>(out.begin() + 40, out.begin() + 40 + c.Element.size()),
                  c.Element);
        // Shorter records carry no complete fixed part, so there is nothing to compare with.
        if (c.Record.size() > 3) {
            EXPECT_EQ(info.RequestFixedIEs.Capabilities, c.Record[1]);
            EXPECT_EQ(info.RequestFixedIEs.ListenInterval, c.Record[2]);
        }
        EXPECT_EQ(info.RequestFixedIEs.CurrentAPAddress[0], c.ApAddress ? 0x00 : 0);
        // Byte 0 of the address is 0 in every case, so this byte is the one that tells whether the
        // address was taken over.
        EXPECT_EQ(info.RequestFixedIEs.CurrentAPAddress[1], c.ApAddress ? 0x02 : 0);
        EXPECT_EQ(info.ResponseIELength, 0u);
        // The flag must be free after the refused query and the successful one, or the next
        // request would answer busy.
        EXPECT_EQ(wlan_->RequestInProgress, 0);
    }
}

TEST_F(Oids, BssidQueryMovesTheAssociatedBssIntoEntryZeroOrScansForIt) {
    UCHAR out[6];
    ULONG written = 0;
    EXPECT_EQ(Query(OID_802_11_BSSID, out, 6, &written), NDIS_STATUS_ADAPTER_NOT_READY);
    EXPECT_EQ(written, 0u);
    Connect();
    const std::vector<UCHAR> ap = {0x02, 0x7A, 0x65, 1, 2, 3};
    CardBssid(ap);
    std::vector<UCHAR> r = wlantest::ScanRecord(ap, "home", 6);
    // With no associated BSS placed yet the record goes into entry 1. The query finds its address
    // to be the card's and moves it to entry 0, which leaves entry 1 empty.
    ScanTableEnter(&wlan_->Scan, r.data(), r.size());
    EXPECT_EQ(Query(OID_802_11_BSSID, out, 6, &written), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(out, out + 6), ap);
    EXPECT_EQ(memcmp(ScanEntryBssid(wlan_->Scan.Entries[0]), ap.data(), 6), 0);
    EXPECT_EQ(ScanEntryLength(wlan_->Scan.Entries[1]), 0);

    // Unknown to the table: a scan for the desired network alone.
    ScanTableClear(&wlan_->Scan);
    A()->Shadow.DesiredSsid.Value[0] = 4;
    memcpy(&A()->Shadow.DesiredSsid.Value[1], "home", 4);
    // The address is known from the card, so the query succeeds even with an empty table. The scan
    // it starts is there to fill the entry, and it carries the desired name of four bytes.
    EXPECT_EQ(Query(OID_802_11_BSSID, out, 6, &written), NDIS_STATUS_SUCCESS);
    const auto names = card_.Writes(CFG_CNF_SCAN_SSID);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0], 4);
    EXPECT_TRUE(wlan_->ScanRequested);
    EXPECT_EQ(Query(OID_802_11_BSSID, out, 5), NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(Oids, BssidListAnswerAndItsSizeCheck) {
    std::vector<UCHAR> r = wlantest::ScanRecord({1, 2, 3, 4, 5, 6}, "a", 1);
    ScanTableEnter(&wlan_->Scan, r.data(), r.size());
    // Set by hand to show which query ends the scan request: the refused one leaves it set, and
    // the successful one clears it.
    wlan_->ScanRequested = TRUE;
    const ULONG needed = BssidListNeeded(wlan_->Scan);
    std::vector<UCHAR> out(needed);
    ULONG written = 0, want = 0;
    // One byte too few, so the query must refuse and report the full size.
    EXPECT_EQ(Query(OID_802_11_BSSID_LIST, out.data(), needed - 1, &written, &want),
              NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(want, needed);
    EXPECT_TRUE(wlan_->ScanRequested);
    EXPECT_EQ(Query(OID_802_11_BSSID_LIST, out.data(), needed, &written), NDIS_STATUS_SUCCESS);
    // The answer begins with the number of entries, and its low byte is 1 for the single BSS.
    EXPECT_EQ(out[0], 1);
    // More than the 4-byte count was written, so the entry itself is in the answer.
    EXPECT_GT(written, 4u);
    EXPECT_FALSE(wlan_->ScanRequested);
}

} // namespace
