// The operating system's OIDs through NDIS to the running driver: the supported lists, the
// handlers' own answers and the workers', the packet filter, the multicast list, the machine
// name, and the power transitions.
#include "datapath.h"
#include "miniport_fixture.h"
#include "os_oids.h"
#include "wlan.h"

#include <usb_transport.h>

namespace {

using minitest::SleepMs;
using Bytes = std::vector<uint8_t>;

// The fixture binds the request helpers to the running adapter. Tests put values straight into the
// adapter context and then read them back through NDIS, so a wrong answer points at the handler
// and not at the traffic that would normally feed it.
class OsOidTest : public minitest::MiniportTest {
protected:
    qxndis::RequestResult Query(NDIS_OID oid, void* buffer, ULONG length) {
        return qxndis::Query(adapter_, oid, buffer, length);
    }
    qxndis::RequestResult Set(NDIS_OID oid, const void* buffer, ULONG length) {
        // The same kind of buffer pointer serves queries and sets, hence the cast that lets tests
        // pass constant lists.
        return qxndis::Set(adapter_, oid, const_cast<void*>(buffer), length);
    }
    // The answer bytes of a query with room for `room` bytes (status and counts in *result).
    Bytes Answer(NDIS_OID oid, ULONG room, qxndis::RequestResult* result) {
        // One byte more than the driver is told about: it keeps 0xCC unless an answer runs over
        // its room, and it also gives a query with no room a valid pointer.
        Bytes buffer(room + 1, 0xCC);
        *result = Query(oid, buffer.data(), room);
        EXPECT_EQ(buffer[room], 0xCC) << "wrote past the buffer";
        // Cut to the count the driver reported, so comparing the result checks content and length
        // at once. A refused query that reports 0 bytes gives an empty vector.
        buffer.resize(result->bytes);
        return buffer;
    }
    // Low byte first, as the driver stores a ULONG: 1514 is 0x05EA and becomes EA 05 00 00.
    static Bytes U32(ULONG v) {
        return {Bytes::value_type(v), Bytes::value_type(v >> 8), Bytes::value_type(v >> 16),
                Bytes::value_type(v >> 24)};
    }
    // The low half goes first, so 0x100000005 becomes 05 00 00 00 01 00 00 00.
    static Bytes U64(ULONGLONG v) {
        Bytes b = U32(static_cast<ULONG>(v));
        Bytes h = U32(static_cast<ULONG>(v >> 32));
        b.insert(b.end(), h.begin(), h.end());
        return b;
    }
    // Each tally gets a value of its own, so an answer shows which tally it came from: index 5
    // reads 105, and a sum of indexes 8 and 9 reads 217.
    void SetTallies() {
        for (ULONG i = 0; i < KTL_TALLY_COUNT; ++i)
            Adapter()->Ktl->Ifb.Tallies[i] = 100 + i;
    }
};

// The entry counts are additive. The base list has 57 entries, NDT 1 inserts 31 802.11 and related
// entries at index 42, and level 50 appends three power OIDs: 57 + 31 + 3 = 91.
TEST_F(OsOidTest, TheSupportedListFollowsTheOsLevelAndNdt) {
    struct Case {
        DWORD ndt;
        ULONG level;
        ULONG entries;
    } cases[] = {{0, 49, 57}, {1, 49, 88}, {0, 50, 60}, {1, 50, 91}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "NDT " << c.ndt << " level " << c.level);
        // NDT is a registry parameter, so it has to be in place before the adapter starts, and
        // each round needs its own start and stop.
        SetDword("NDT", c.ndt);
        Start();
        // The level is changed after the start and the query still follows it, so the list must be
        // put together when it is asked for.
        g_Driver.OsLevel = c.level;
        const ULONG bytes = 4 * c.entries;
        std::vector<NDIS_OID> list(c.entries + 1, 0xCCCCCCCC);
        auto r = Query(OID_GEN_SUPPORTED_LIST, list.data(), bytes);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytes, bytes);
        EXPECT_EQ(list[c.entries], 0xCCCCCCCCu);
        EXPECT_EQ(list[0], static_cast<NDIS_OID>(OID_GEN_SUPPORTED_LIST));
        EXPECT_EQ(list[41], static_cast<NDIS_OID>(OID_GEN_HARDWARE_STATUS));
        // With NDT 1 the statistics part moves behind the 31 inserted entries: 42 + 31 = 73.
        const size_t statistics = c.ndt == 1 ? 73 : 42;
        EXPECT_EQ(list[statistics], static_cast<NDIS_OID>(OID_GEN_DIRECTED_BYTES_XMIT));
        if (c.ndt == 1) {
            EXPECT_EQ(list[42], static_cast<NDIS_OID>(OID_802_11_BSSID));
            EXPECT_EQ(list[72], static_cast<NDIS_OID>(OID_GEN_MACHINE_NAME));
        }
        EXPECT_EQ(list[c.entries - 1],
                  static_cast<NDIS_OID>(c.level == 50 ? OID_PNP_SET_POWER : OID_802_3_MAC_OPTIONS));
        for (NDIS_OID oid : list)
            EXPECT_NE(oid, OID_UIL_REQUEST); // the private request is never listed

        // Listed or not, the 802.11 OIDs are answered.
        UCHAR answer[64] = {};
        EXPECT_EQ(Query(OID_802_11_NETWORK_TYPES_SUPPORTED, answer, sizeof(answer)).status,
                  NDIS_STATUS_SUCCESS);

        // One byte short is refused as a whole: no partial list, and the needed size is the full
        // one, 228 bytes for 57 entries.
        r = Query(OID_GEN_SUPPORTED_LIST, list.data(), bytes - 1);
        EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(r.needed, bytes);
        Stop();
    }
}

// These answers refuse a short buffer with NDIS_STATUS_BUFFER_TOO_SHORT, while those of the worker
// test below use NDIS_STATUS_INVALID_LENGTH. Moving an OID from one group to the other changes
// what a caller sees.
TEST_F(OsOidTest, TheHandlersOwnAnswersAndTheirShortBuffers) {
    Start();
    g_Driver.OsLevel = 50;
    AdapterQueues* q = Adapter()->Queues;
    // In the counter arrays index 0 is directed, 1 multicast and 2 broadcast. The values above 32
    // bits show the two answer widths: byte counts come back as 64 bits, while a frame count of
    // 0x100000007 is answered as 7.
    q->TxBytes[1] = 0x100000005ULL;
    q->TxFrames[0] = 3;
    q->TxFrames[1] = 4;
    q->TxFrames[2] = 0x100000007ULL;
    q->RxFrames[0] = 10;
    q->RxFrames[2] = 11;
    q->RxBytes[2] = 0x2000000000ULL;
    q->RxCrcErrors = 9;
    struct Case {
        NDIS_OID oid;
        Bytes answer;
    } cases[] = {
        {OID_GEN_MAXIMUM_LOOKAHEAD, U32(1514)},
        {OID_GEN_CURRENT_LOOKAHEAD, U32(1514)},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, U32(1600)},
        {OID_GEN_RECEIVE_BUFFER_SPACE, U32(1600)},
        {OID_GEN_TRANSMIT_BLOCK_SIZE, U32(1600)},
        {OID_GEN_RECEIVE_BLOCK_SIZE, U32(1600)},
        {OID_GEN_MAXIMUM_SEND_PACKETS, U32(1)},
        {OID_802_3_MAC_OPTIONS, U32(0)},
        {OID_GEN_XMIT_OK, U32(3 + 4 + 7 + 0)}, // the sum's low 32 bits
        {OID_GEN_RCV_OK, U32(21)},
        {OID_GEN_MULTICAST_BYTES_XMIT, U64(0x100000005ULL)},
        {OID_GEN_BROADCAST_BYTES_RCV, U64(0x2000000000ULL)},
        {OID_GEN_DIRECTED_BYTES_RCV, U64(0)},
        {OID_GEN_BROADCAST_FRAMES_XMIT, U32(7)},
        {OID_GEN_DIRECTED_FRAMES_RCV, U32(10)},
        {OID_GEN_RCV_CRC_ERROR, U32(9)},
        {OID_GEN_TRANSMIT_QUEUE_LENGTH, U32(0)},
        {OID_PNP_CAPABILITIES, Bytes(16, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        qxndis::RequestResult r;
        EXPECT_EQ(Answer(c.oid, 64, &r), c.answer);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        const ULONG size = static_cast<ULONG>(c.answer.size());
        // One byte less than the answer needs, so the guard byte now sits where the last answer
        // byte would have gone.
        Answer(c.oid, size - 1, &r);
        EXPECT_EQ(r.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(r.needed, size);
        EXPECT_EQ(r.bytes, 0u);
    }
    // Query power: success for every state, as many zero bytes as fit up to four.
    for (ULONG room : {0u, 2u, 4u, 8u}) {
        qxndis::RequestResult r;
        Bytes buffer(8, 0xCC);
        r = Query(OID_PNP_QUERY_POWER, buffer.data(), room);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytes, room < 4 ? room : 4u);
        // The first byte after the answer must keep its fill: index 0 with no room, 2 with room
        // for two, and 4 with room for four or eight.
        EXPECT_EQ(buffer[room < 4 ? room : 4], 0xCC);
    }
}

// Below level 50 the power OIDs are unknown even with a proper buffer, which is why the first half
// passes valid lengths.
TEST_F(OsOidTest, ThePowerOidsExistFromLevel50On) {
    Start();
    g_Driver.OsLevel = 49;
    ULONG state = NdisDeviceStateD0;
    UCHAR buffer[16];
    EXPECT_EQ(Query(OID_PNP_CAPABILITIES, buffer, 16).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Query(OID_PNP_QUERY_POWER, buffer, 4).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Set(OID_PNP_SET_POWER, &state, 4).status, NDIS_STATUS_NOT_SUPPORTED);
    g_Driver.OsLevel = 50;
    // A length error proves that the OID is now recognized, without starting a real power
    // transition.
    EXPECT_EQ(Set(OID_PNP_SET_POWER, &state, 3).status, NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(OsOidTest, TheWorkersAnswersAndTheirShortBuffers) {
    // The description is a registry string too, so it is set before the start.
    SetText("VendorDescription", "Test NIC");
    Start();
    SetTallies();
    const UCHAR* mac = Adapter()->PermanentAddress;
    // The expected structure starts with its own length: a 4-byte length padded to 8, then twelve
    // 64-bit counters, 8 + 12 * 8 = 104 bytes. Counters without a source are expected as zero.
    Bytes statistics = U32(104);
    statistics.resize(8, 0);
    for (ULONG v : {100u, 101u, 108u + 109u, 106u, 107u, 0u, 0u, 0u, 0u, 110u, 111u, 115u}) {
        Bytes b = U64(v);
        statistics.insert(statistics.end(), b.begin(), b.end());
    }
    // Sums in the table are written as their tally values, so 117 + 109 + 108 stands for tallies
    // 17, 9 and 8. The vendor ID is the first three bytes of the permanent address followed by a
    // zero.
    struct Case {
        NDIS_OID oid;
        Bytes answer;
    } cases[] = {
        {OID_GEN_HARDWARE_STATUS, U32(0)},
        {OID_GEN_MEDIA_SUPPORTED, U32(0)},
        {OID_GEN_MEDIA_IN_USE, U32(0)},
        {OID_GEN_MAXIMUM_FRAME_SIZE, U32(1500)},
        {OID_GEN_LINK_SPEED, U32(110000)},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, U32(1514)},
        {OID_GEN_VENDOR_ID, {mac[0], mac[1], mac[2], 0}},
        {OID_GEN_VENDOR_DESCRIPTION, {'T', 'e', 's', 't', ' ', 'N', 'I', 'C', 0}},
        {OID_GEN_CURRENT_PACKET_FILTER, U32(0)},
        {OID_GEN_DRIVER_VERSION, {0x00, 0x05}},
        {OID_GEN_MAC_OPTIONS, U32(0x0B)},
        {OID_GEN_MEDIA_CONNECT_STATUS, U32(1)},
        {OID_GEN_VENDOR_DRIVER_VERSION, U32(0x00070056)},
        {OID_GEN_PHYSICAL_MEDIUM, U32(1)},
        {OID_GEN_XMIT_ERROR, U32(117 + 109 + 108)},
        {OID_GEN_RCV_ERROR, U32(118 + 115)},
        {OID_GEN_RCV_NO_BUFFER, U32(116)},
        {OID_802_3_PERMANENT_ADDRESS, Bytes(mac, mac + 6)},
        {OID_802_3_CURRENT_ADDRESS, Bytes(mac, mac + 6)},
        {OID_802_3_MAXIMUM_LIST_SIZE, U32(32)},
        {OID_802_3_XMIT_ONE_COLLISION, U32(106)},
        {OID_802_3_XMIT_MORE_COLLISIONS, U32(107)},
        {OID_802_3_XMIT_DEFERRED, U32(105)},
        {OID_802_3_XMIT_MAX_COLLISIONS, U32(108)},
        {OID_802_3_RCV_ERROR_ALIGNMENT, U32(0)},
        {OID_802_3_XMIT_LATE_COLLISIONS, U32(0)},
        {OID_802_11_STATISTICS, statistics},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        qxndis::RequestResult r;
        EXPECT_EQ(Answer(c.oid, 256, &r), c.answer);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        const ULONG size = static_cast<ULONG>(c.answer.size());
        // For the two-byte driver version this leaves a single byte, for the statistics 103. Both
        // must be refused with the full size as the needed count.
        Answer(c.oid, size - 1, &r);
        EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(r.needed, size);
        EXPECT_EQ(r.bytes, 0u);
    }
    qxndis::RequestResult r;
    Answer(OID_GEN_NETWORK_LAYER_ADDRESSES, 64, &r);
    EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(r.bytes, 0u);
    // An empty description is its terminating zero.
    memset(Adapter()->Registry.VendorDescription.Text, 0,
           sizeof(Adapter()->Registry.VendorDescription.Text));
    EXPECT_EQ(Answer(OID_GEN_VENDOR_DESCRIPTION, 64, &r), Bytes{0});
}

// A station on the air as its own network has no access point to associate with, so the query
// itself brings the state to connected. In the answers 0 means connected and 1 disconnected.
TEST_F(OsOidTest, ConnectStatusIsAlwaysUpForNetworksOfOurOwn) {
    Start();
    struct Case {
        const char* name;
        std::function<void(AdapterContext*)> set;
    } cases[] = {
        {"ad hoc demo port type", [](AdapterContext* a) { a->Shadow.PortType.Value[0] = 3; }},
        {"access point", [](AdapterContext* a) { a->Registry.ApMode = 1; }},
        {"creating an IBSS", [](AdapterContext* a) { a->Shadow.CreateIbss.Value[0] = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterContext* a = Adapter();
        // The shadow records and the mode are saved by value, so that each case changes exactly
        // one setting.
        const ShadowRecords shadow = a->Shadow;
        const ULONG apMode = a->Registry.ApMode;
        c.set(a);
        // Clearing the list leaves only what the two queries below indicate: one connect from the
        // first, none from the second.
        protocol_->statuses.clear();
        qxndis::RequestResult r;
        EXPECT_EQ(Answer(OID_GEN_MEDIA_CONNECT_STATUS, 4, &r), U32(0));
        EXPECT_EQ(protocol_->statuses,
                  std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}); // indicated first
        EXPECT_EQ(Answer(OID_GEN_MEDIA_CONNECT_STATUS, 4, &r), U32(0));
        EXPECT_EQ(protocol_->statuses.size(), 1u); // once
        a->Shadow = shadow;
        a->Registry.ApMode = apMode;
        // Back to disconnected, which the query below confirms. Otherwise the next case would find
        // the state already up and see no indication.
        IndicateMediaStatus(a, NDIS_STATUS_MEDIA_DISCONNECT);
        EXPECT_EQ(Answer(OID_GEN_MEDIA_CONNECT_STATUS, 4, &r), U32(1));
    }
}

// The rows build on each other, so their order matters. Bit 0x20 is promiscuous mode: 0x2B turns
// it on and writes 1, 0x21 keeps it and writes nothing, and 0x01 turns it off and writes 0.
TEST_F(OsOidTest, ThePacketFilterIsCheckedStoredAndPromiscuousModeReachesTheCard) {
    Start();
    struct Case {
        ULONG filter;
        ULONG length;
        NDIS_STATUS status;
        ULONG read, needed;
        int promiscuousRecord; // -1: not written
    } cases[] = {
        {0x0B, 4, NDIS_STATUS_SUCCESS, 4, 0, -1},
        {0x04, 4, NDIS_STATUS_FAILURE, 0, 0, -1}, // all multicast is not offered
        {0x10, 4, NDIS_STATUS_FAILURE, 0, 0, -1},
        {0x0B, 3, NDIS_STATUS_INVALID_LENGTH, 0, 4, -1},
        {0x0B, 8, NDIS_STATUS_INVALID_LENGTH, 0, 4, -1},
        {0x2B, 4, NDIS_STATUS_SUCCESS, 4, 0, 1},
        {0x21, 4, NDIS_STATUS_SUCCESS, 4, 0, -1}, // still promiscuous: nothing to tell the card
        {0x01, 4, NDIS_STATUS_SUCCESS, 4, 0, 0},
        {0x00, 4, NDIS_STATUS_SUCCESS, 4, 0, -1},
    };
    // The last accepted filter. A refused set must leave it readable as before, so after the row
    // with 0x04 the query still gives 0x0B.
    ULONG stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "filter " << c.filter << " length " << c.length);
        // Two words, so that the case with length 8 stays within the buffer.
        ULONG buffer[2] = {c.filter, 0};
        qxsim::Record answer;
        card_->PutRecord({CFG_CNF_PROMISCUOUS_MODE, {0xFFFF}}, &answer); // a mark to see writes
        auto r = Set(OID_GEN_CURRENT_PACKET_FILTER, buffer, c.length);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytes, c.read);
        EXPECT_EQ(r.needed, c.needed);
        if (c.status == NDIS_STATUS_SUCCESS)
            stored = c.filter;
        qxndis::RequestResult q;
        EXPECT_EQ(Answer(OID_GEN_CURRENT_PACKET_FILTER, 4, &q), U32(stored));
        const std::vector<uint16_t> expected =
            c.promiscuousRecord < 0 ? std::vector<uint16_t>{0xFFFF}
                                    : std::vector<uint16_t>{uint16_t(c.promiscuousRecord)};
        // When no write is expected the mark must still be there; comparing with the old mode
        // could not tell a repeated write from none.
        EXPECT_EQ(CardRecord(CFG_CNF_PROMISCUOUS_MODE), expected);
    }
}

TEST_F(OsOidTest, TheMulticastListKeepsTheFirst32Addresses) {
    Start();
    // Addresses 01:00:5E:00:hi:lo numbered by their index, so that a dropped or reordered one
    // shows in the comparison.
    auto addresses = [](size_t n) {
        Bytes list;
        for (size_t i = 0; i < n; ++i)
            for (uint8_t b : {uint8_t(0x01), uint8_t(0x00), uint8_t(0x5E), uint8_t(0),
                              uint8_t(i >> 8), uint8_t(i)})
                list.push_back(b);
        return list;
    };
    // The bytes are copied in memory order: each address takes three 16-bit words of the card's
    // record.
    auto words = [](const Bytes& bytes) {
        std::vector<uint16_t> w(bytes.size() / 2);
        memcpy(w.data(), bytes.data(), bytes.size());
        return w;
    };
    struct Case {
        size_t bytes;
        NDIS_STATUS status;
        size_t kept; // addresses on the card
    } cases[] = {
        {7, NDIS_STATUS_INVALID_DATA, 0},
        {6 * 3, NDIS_STATUS_SUCCESS, 3},
        {6 * 40, NDIS_STATUS_SUCCESS, 32},
        {6 * 32, NDIS_STATUS_SUCCESS, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // One address more than the length covers, so the length of 7, which is no multiple of 6,
        // still lies within the 12 bytes built for it.
        const Bytes list = addresses(c.bytes / 6 + 1);
        auto r = Set(OID_802_3_MULTICAST_LIST, list.data(), static_cast<ULONG>(c.bytes));
        EXPECT_EQ(r.status, c.status);
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(r.bytes, 0u);
            continue;
        }
        EXPECT_EQ(CardRecord(CFG_CNF_GROUP_ADDRESSES),
                  words(Bytes(list.begin(), list.begin() + 6 * c.kept)));
        // Three words for each address plus the type word: 3 addresses give 10, and both 32 and 40
        // give 97.
        EXPECT_EQ(Adapter()->Shadow.GroupAddresses.L, 3 * c.kept + 1);
    }
    // An empty list clears what the next apply writes, and writes nothing now.
    ASSERT_EQ(Set(OID_802_3_MULTICAST_LIST, nullptr, 0).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Shadow.GroupAddresses.L, 0);
    // The 96 words are the 32 addresses of the last case, still on the card because the empty list
    // was only noted in the shadow record.
    EXPECT_EQ(CardRecord(CFG_CNF_GROUP_ADDRESSES).size(), 96u);
    // While blocked the list is taken and ignored.
    Adapter()->Blocked = TRUE;
    const Bytes one = addresses(1);
    EXPECT_EQ(Set(OID_802_3_MULTICAST_LIST, one.data(), 6).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Adapter()->Shadow.GroupAddresses.L, 0);
    Adapter()->Blocked = FALSE;
}

TEST_F(OsOidTest, TheMachineNameBecomesTheStationNameOnlyWhenNoneIsConfigured) {
    Start();
    auto utf16 = [](const std::string& text) {
        Bytes b;
        for (char ch : text) {
            b.push_back(static_cast<uint8_t>(ch));
            b.push_back(0);
        }
        return b;
    };
    // Sixty-four bytes, 32 UTF-16 characters, are the most a name may have; 65 is just over. The
    // 80-byte buffer covers both lengths.
    for (ULONG length : {0u, 65u}) {
        Bytes name(80, 'A');
        auto r = Set(OID_GEN_MACHINE_NAME, name.data(), length);
        EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH) << length;
        EXPECT_EQ(Adapter()->Shadow.OwnName.L, 0) << length;
    }
    ASSERT_EQ(Adapter()->Shadow.OwnName.L, 0);
    const Bytes name = utf16("DESK-7");
    auto r = Set(OID_GEN_MACHINE_NAME, name.data(), static_cast<ULONG>(name.size()));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The count of bytes read is the number of characters, 6, and not the 12 bytes that were
    // passed.
    EXPECT_EQ(r.bytes, 6u);
    const NameRecord& own = Adapter()->Shadow.OwnName;
    EXPECT_EQ(own.T, CFG_CNF_OWN_NAME);
    // Six characters fill three words; the count word and the type word make it 5.
    EXPECT_EQ(own.L, 3 + 2);
    EXPECT_EQ(own.Value[0], 6);
    EXPECT_EQ(memcmp(&own.Value[1], "DESK-7\0", 7), 0);
    // The longest name fills the record.
    const Bytes other = utf16("ANOTHER");
    r = Set(OID_GEN_MACHINE_NAME, other.data(), static_cast<ULONG>(other.size()));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(memcmp(&own.Value[1], "DESK-7\0", 7), 0); // a configured name stays
    // A length of 0 marks the name as not configured, so the next set is taken again.
    Adapter()->Shadow.OwnName.L = 0;
    const Bytes longest = utf16(std::string(32, 'N'));
    r = Set(OID_GEN_MACHINE_NAME, longest.data(), 64);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(own.L, NAME_RECORD_WORDS + 1);
    EXPECT_EQ(own.Value[0], 32);
}

// The accepted OIDs report all four bytes as read, the refused one reports none.
TEST_F(OsOidTest, SetsAnsweredWithoutEffect) {
    Start();
    ULONG value = 100;
    struct Case {
        NDIS_OID oid;
        NDIS_STATUS status;
        ULONG read;
    } cases[] = {
        {OID_GEN_CURRENT_LOOKAHEAD, NDIS_STATUS_SUCCESS, 4},
        {OID_GEN_PROTOCOL_OPTIONS, NDIS_STATUS_SUCCESS, 4},
        {OID_GEN_NETWORK_LAYER_ADDRESSES, NDIS_STATUS_NOT_SUPPORTED, 0},
    };
    for (const Case& c : cases) {
        auto r = Set(c.oid, &value, 4);
        EXPECT_EQ(r.status, c.status) << std::hex << c.oid;
        EXPECT_EQ(r.bytes, c.read) << std::hex << c.oid;
    }
}

TEST_F(OsOidTest, PowerDownStopsTheAdapterAndPowerUpRestartsIt) {
    Start();
    g_Driver.OsLevel = 50;
    AdapterContext* a = Adapter();
    UsbTransportState usb{};
    UsbQueryTransportState(a->Usb, &usb);
    ASSERT_TRUE(usb.Running);
    // Full power while awake changes nothing.
    ULONG d0 = NdisDeviceStateD0;
    // The count is taken before the set, so the comparison shows that a set to the current state
    // indicates nothing.
    const size_t statuses = protocol_->statuses.size();
    EXPECT_EQ(Set(OID_PNP_SET_POWER, &d0, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(protocol_->statuses.size(), statuses);
    UsbQueryTransportState(a->Usb, &usb);
    EXPECT_TRUE(usb.Running);
    EXPECT_EQ(usb.Counters.SequenceResets, 0u);

    // A send waiting when the power goes is completed, not lost.
    ULONG d3 = NdisDeviceStateD3;
    // A pending count far above the limit makes the driver hold the packet back; the short sleep
    // then shows that it really waits.
    a->Queues->PendingSends = 3 * PENDING_SEND_LIMIT;
    PNDIS_PACKET waiting = qxndis::AllocatePacket({Bytes(60, 0x11)});
    // This state also decides the power-up part: the adapter counts as connected when it goes to
    // sleep, so a disconnect is indicated on waking.
    a->MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
    ASSERT_EQ(qxndis::Send(adapter_, waiting), NDIS_STATUS_PENDING);
    SleepMs(5);
    ASSERT_TRUE(protocol_->sendsDone.empty());
    a->Queues->PendingSends = 0;
    // Any value but zero will do: it makes the reset to 0 at power-down visible.
    a->RateTalliesCountdown = 5;
    auto r = Set(OID_PNP_SET_POWER, &d3, 4);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytes, 4u);
    ASSERT_EQ(protocol_->sendsDone.size(), 1u);
    EXPECT_EQ(protocol_->sendsDone[0].second, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(a->Sleeping);
    EXPECT_FALSE(a->Awake);
    EXPECT_EQ(a->RateTalliesCountdown, 0);
    UsbQueryTransportState(a->Usb, &usb);
    EXPECT_FALSE(usb.Running);
    // Requests go on being answered while the adapter sleeps.
    ULONG speed = 0;
    EXPECT_EQ(Query(OID_GEN_LINK_SPEED, &speed, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(OID_PNP_SET_POWER, &d3, 4).status, NDIS_STATUS_SUCCESS); // twice is harmless

    protocol_->statuses.clear();
    r = Set(OID_PNP_SET_POWER, &d0, 4);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(protocol_->statuses,
              std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_DISCONNECT}); // it was connected
    EXPECT_FALSE(a->Sleeping);
    EXPECT_TRUE(a->Awake);
    UsbQueryTransportState(a->Usb, &usb);
    EXPECT_TRUE(usb.Running);
    SleepMs(500);
    EXPECT_TRUE(card_->PortEnabled()); // the card was started again
    EXPECT_EQ(a->HardwareStatus, HW_READY);
    // The send was completed at power-down, so the packet belongs to the test again and may be
    // freed.
    qxndis::FreePacket(waiting);
}

TEST_F(OsOidTest, PowerDownCompletesThe80211SetThatWaitsForTheCard) {
    Start();
    g_Driver.OsLevel = 50;
    AdapterContext* a = Adapter();
    // The card is busy with another 802.11 request: a scan request waits for it.
    a->Wlan->RequestInProgress = 1;
    // Stays empty until the completion callback runs, which tells a waiting request apart from one
    // completed with some status.
    std::optional<NDIS_STATUS> done;
    ULONG unused = 0;
    qxndis::QueueSet(adapter_, OID_802_11_BSSID_LIST_SCAN, &unused, 4,
                     [&](const qxndis::RequestResult& r) { done = r.status; });
    SleepMs(20);
    ASSERT_FALSE(done.has_value());
    // The power handler as its work item runs it (NDIS would hold the power request behind
    // the pending set; a driver that forgot the set would leave NDIS waiting at power-down).
    ULONG d3 = NdisDeviceStateD3;
    EXPECT_EQ(OsSetPower(a, &d3, 4), NDIS_STATUS_SUCCESS);
    SleepMs(20);
    EXPECT_EQ(done, std::optional<NDIS_STATUS>(NDIS_STATUS_REQUEST_ABORTED));
    a->Wlan->RequestInProgress = 0;
    ULONG d0 = NdisDeviceStateD0;
    // With the scan request completed and the busy mark cleared, nothing is pending, and the
    // power-up can go through NDIS in the normal way.
    EXPECT_EQ(Set(OID_PNP_SET_POWER, &d0, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(a->Awake);
}

} // namespace
