// Michael against the published TKIP test vectors, the encapsulation table, the transmit
// format and the received-frame check.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "ktl.h"
#include "michael.h"
#include "qx_records.h"
#include "qx_status.h"

namespace {

using Bytes = std::vector<UCHAR>;

// The message lengths 0, 1, 2, 3, 4 and 7 leave each possible number of bytes, 0 to 3, in Staging
// when MichaelFinal pads.
TEST(Michael, PublishedTestVectors) {
    // Each vector's key is the previous one's result.
    struct Vector {
        UCHAR Key[8];
        const char* Message;
        UCHAR Mic[8];
    };
    const Vector vectors[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "", {0x82, 0x92, 0x5c, 0x1c, 0xa1, 0xd1, 0x30, 0xb8}},
        {{0x82, 0x92, 0x5c, 0x1c, 0xa1, 0xd1, 0x30, 0xb8},
         "M",
         {0x43, 0x47, 0x21, 0xca, 0x40, 0x63, 0x9b, 0x3f}},
        {{0x43, 0x47, 0x21, 0xca, 0x40, 0x63, 0x9b, 0x3f},
         "Mi",
         {0xe8, 0xf9, 0xbe, 0xca, 0xe9, 0x7e, 0x5d, 0x29}},
        {{0xe8, 0xf9, 0xbe, 0xca, 0xe9, 0x7e, 0x5d, 0x29},
         "Mic",
         {0x90, 0x03, 0x8f, 0xc6, 0xcf, 0x13, 0xc1, 0xdb}},
        {{0x90, 0x03, 0x8f, 0xc6, 0xcf, 0x13, 0xc1, 0xdb},
         "Mich",
         {0xd5, 0x5e, 0x10, 0x05, 0x10, 0x12, 0x89, 0x86}},
        {{0xd5, 0x5e, 0x10, 0x05, 0x10, 0x12, 0x89, 0x86},
         "Michael",
         {0x0a, 0x94, 0x2b, 0x12, 0x4e, 0xca, 0xa5, 0x46}},
    };
    for (const Vector& v : vectors) {
        UCHAR mic[8];
        // strlen leaves out the terminating zero, so the empty message feeds no bytes and its
        // result comes from the key and the padding alone.
        Michael(v.Key, reinterpret_cast<const UCHAR*>(v.Message), strlen(v.Message), mic);
        EXPECT_EQ(Bytes(mic, mic + 8), Bytes(v.Mic, v.Mic + 8)) << '"' << v.Message << '"';
    }
    // Fed in pieces that do not fall on word boundaries, the result is the same.
    const Vector& last = vectors[5];
    // "Mic" leaves three bytes staged, "h" completes that word, and "ael" leaves three again for
    // MichaelFinal to pad.
    MichaelState s;
    MichaelInit(&s, last.Key);
    MichaelUpdate(&s, reinterpret_cast<const UCHAR*>("Mic"), 3);
    MichaelUpdate(&s, reinterpret_cast<const UCHAR*>("h"), 1);
    MichaelUpdate(&s, reinterpret_cast<const UCHAR*>("ael"), 3);
    UCHAR mic[8];
    MichaelFinal(&s, mic);
    EXPECT_EQ(Bytes(mic, mic + 8), Bytes(last.Mic, last.Mic + 8));
}

TEST(KtlFrames, EncapsulationTable) {
    // The cases stand on both sides of the limit: 1500 still counts as an 802.3 length, while 1501
    // is already taken as a type. 0x8137 and 0x80F3 are the two types here that need the tunnel
    // form.
    const struct {
        USHORT Type;
        UCHAR Class;
    } cases[] = {
        {0, KTL_ENCAP_802_3},       {100, KTL_ENCAP_802_3},      {1500, KTL_ENCAP_802_3},
        {1501, KTL_ENCAP_RFC1042},  {0x0800, KTL_ENCAP_RFC1042}, {0x0806, KTL_ENCAP_RFC1042},
        {0x8137, KTL_ENCAP_TUNNEL}, {0x80F3, KTL_ENCAP_TUNNEL},  {0x86DD, KTL_ENCAP_RFC1042},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KtlEncapsulationClass(c.Type), c.Class) << std::hex << c.Type;
}

// The context gets no transport, because these tests only build and check frames in memory, with
// the keys placed straight into ktl_.Ifb.
class KtlFrameTest : public ::testing::Test {
protected:
    void SetUp() override { KtlInitialize(&ktl_, nullptr); }
    // Makes a frame with fixed addresses and the type or length high byte first. The payload runs
    // 1, 14, 27 and so on; as 13 is odd, no byte value repeats within 256 bytes, so a copy that is
    // shifted or misses a piece shows up in a comparison.
    static Bytes Ethernet(USHORT typeOrLength, size_t payload) {
        Bytes f = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
        f.push_back(static_cast<UCHAR>(typeOrLength >> 8));
        f.push_back(static_cast<UCHAR>(typeOrLength));
        for (size_t i = 0; i < payload; ++i)
            f.push_back(static_cast<UCHAR>(i * 13 + 1));
        return f;
    }
    // The cuts are ascending offsets at which one fragment ends and the next begins; the frame's
    // size is added as the last end. For a 75-byte frame, cuts {1, 7, 13, 40} give fragments of 1,
    // 6, 6, 27 and 35 bytes. No cuts means a single fragment.
    Bytes Build(const Bytes& frame, std::vector<size_t> cuts = {}) {
        std::vector<KtlFragment> frags;
        size_t from = 0;
        cuts.push_back(frame.size());
        for (size_t to : cuts) {
            frags.push_back({frame.data() + from, static_cast<ULONG>(to - from)});
            from = to;
        }
        Bytes out(frame.size() + KTL_TX_OVERHEAD);
        ULONG n = KtlBuildTransmitFrame(&ktl_, frags.data(), static_cast<ULONG>(frags.size()),
                                        out.data(), static_cast<ULONG>(out.size()));
        // The result shrinks to the length the builder returned, so a refused frame, for which it
        // returns 0, comes back as an empty vector.
        out.resize(n);
        return out;
    }
    // Michael keys for slot `slot` as the key record carries them; the transmit key when asked.
    void SetKey(USHORT slot, bool transmit, const UCHAR key[16]) {
        // All 16 bytes of the slot are stored: the first eight are the transmit half and the last
        // eight the receive half.
        memcpy(ktl_.Ifb.MichaelKeys[slot], key, 16);
        // The added 1 keeps slot 0 apart from "no transmit key", which is 0; slot 3 gives 25. A
        // call with transmit false also clears a transmit key chosen earlier.
        ktl_.Ifb.TxKeySelector = transmit ? static_cast<USHORT>(8 * slot + 1) : 0;
    }

    KtlContext ktl_;
};

TEST_F(KtlFrameTest, TransmitFormatByEncapsulation) {
    struct Case {
        const char* Name;
        USHORT Type;
        size_t Payload;
        Bytes Header; // the bytes after the addresses, up to the copied frame bytes
        size_t CopiedFrom;
    };
    // For the encapsulated types the length covers SNAP header, type and payload: 6 + 2 + 46 = 54
    // for IPv4. Copying starts at 12 there, as the type is taken over from the frame, and at 14
    // for 802.3, whose length field is already part of Header.
    const Case cases[] = {
        {"IPv4", 0x0800, 46, {0x00, 54, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}, 12},
        {"IPX", 0x8137, 47, {0x00, 55, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8}, 12},
        {"AppleTalk ARP", 0x80F3, 28, {0x00, 36, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8}, 12},
        {"802.3 length 100", 100, 100, {0x00, 100}, 14},
        {"802.3 length 1", 1, 1, {0x00, 1}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes frame = Ethernet(c.Type, c.Payload);
        Bytes out = Build(frame);
        ASSERT_FALSE(out.empty());
        // Without a transmit key the control word, low byte first, is zero, yet the eight Michael
        // bytes still take up room, as the size checks below expect.
        EXPECT_EQ(out[0] | out[1] << 8, 0) << "no transmit key";
        EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 14),
                  Bytes(frame.begin(), frame.begin() + 12));
        EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 14 + c.Header.size()), c.Header);
        size_t copied = frame.size() - c.CopiedFrom;
        size_t at = 14 + c.Header.size();
        EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + copied),
                  Bytes(frame.begin() + c.CopiedFrom, frame.end()));
        // Michael, filler to a multiple of 4 after the control word, then the trailer.
        size_t body = out.size() - 2 - 8;
        // body leaves out the 2-byte control word and the 8-byte trailer. In the IPX case the
        // parts before the filler come to 20 + 49 + 8 = 77 bytes, so three filler bytes bring body
        // to 80.
        EXPECT_EQ(body % 4, 0u);
        // Requires the least filler that reaches the multiple of 4, so a whole extra word would
        // fail here.
        EXPECT_LT(body - (at - 2 + copied + 8), 4u);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), (Bytes{0xFE, 0xCA, 0, 0, 0, 0, 0, 0}));
    }
}

TEST_F(KtlFrameTest, TransmitMichaelAndFragmentsAndLimits) {
    UCHAR key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<UCHAR>(0x40 + i);
    // Slot 3 makes both bits of the slot number count in the control word checked below.
    SetKey(3, true, key);
    Bytes frame = Ethernet(0x0800, 61);
    Bytes out = Build(frame);
    ASSERT_FALSE(out.empty());
    // Slot 3 sits in bits 11 and 12 and is joined by 0x0010, which gives 0x1810; the mask takes
    // nothing away from that.
    EXPECT_EQ(out[0] | out[1] << 8, (0x0010 | 3 << 11) & 0x18F7);
    // Michael over destination, source, a zero priority, the SNAP header and type and data.
    Bytes covered(frame.begin(), frame.begin() + 12);
    // The covered bytes are not contiguous in the output: the four priority bytes are not sent,
    // and the length field, which is sent, is not covered. That is why they are put together
    // separately here.
    covered.insert(covered.end(), {0, 0, 0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00});
    covered.insert(covered.end(), frame.begin() + 12, frame.end());
    UCHAR mic[8];
    Michael(key, covered.data(), covered.size(), mic);
    // The control word and addresses take 14 bytes, length and SNAP header 8, and the frame from
    // its type on 63, so Michael starts at 85.
    size_t micAt = 14 + 8 + frame.size() - 12;
    EXPECT_EQ(Bytes(out.begin() + micAt, out.begin() + micAt + 8), Bytes(mic, mic + 8));

    // The same frame in pieces, the header split across three of them.
    EXPECT_EQ(Build(frame, {1, 7, 13, 40}), out);
    // A cut exactly at the end of the Ethernet header leaves the second fragment with payload
    // only.
    EXPECT_EQ(Build(frame, {14}), out);

    // Too short for a header, or no room for the output.
    Bytes tiny(13, 0);
    EXPECT_TRUE(Build(tiny).empty());
    KtlFragment f{frame.data(), static_cast<ULONG>(frame.size())};
    // One byte less than the finished frame needs: the builder has to return 0 rather than a
    // shortened frame.
    Bytes small(out.size() - 1);
    EXPECT_EQ(KtlBuildTransmitFrame(&ktl_, &f, 1, small.data(), static_cast<ULONG>(small.size())),
              0u);
}

// A received frame as the card delivers it (the value of a 0x0701 record).
Bytes ReceiveFrame(USHORT status, const Bytes& addresses, USHORT lengthField, const Bytes& data,
                   const UCHAR* mic) {
    // Status and data length are stored low byte first, but the length field high byte first, as
    // on Ethernet. The data length does not count the Michael bytes that may follow the data.
    Bytes f(KTL_RX_DATA, 0);
    f[0] = static_cast<UCHAR>(status);
    f[1] = static_cast<UCHAR>(status >> 8);
    f[KTL_RX_DATA_LENGTH] = static_cast<UCHAR>(data.size());
    f[KTL_RX_DATA_LENGTH + 1] = static_cast<UCHAR>(data.size() >> 8);
    memcpy(&f[KTL_RX_ADDRESSES], addresses.data(), 12);
    f[KTL_RX_LENGTH_FIELD] = static_cast<UCHAR>(lengthField >> 8);
    f[KTL_RX_LENGTH_FIELD + 1] = static_cast<UCHAR>(lengthField);
    // Grown once and filled in place (inserting into the fixed-size start trips a false
    // array-bounds warning of the optimiser).
    const size_t at = f.size();
    // The five spare 0xEE bytes make the buffer longer than its contents, so a check that took the
    // frame's end from the buffer size, not from the data length, would give a wrong length or a
    // wrong Michael.
    f.resize(at + data.size() + (mic != nullptr ? 8 : 0) + 5, 0xEE); // longer than the frame
    if (!data.empty())
        memcpy(&f[at], data.data(), data.size());
    if (mic != nullptr)
        memcpy(&f[at + data.size()], mic, 8);
    return f;
}

TEST_F(KtlFrameTest, ReceivedFrameHeaderIsRebuilt) {
    const Bytes addresses = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Gives 38 bytes: the SNAP header, whose last byte tells RFC 1042 (0x00) from tunnel (0xF8),
    // the type, and 30 payload bytes.
    auto snap = [](UCHAR last, USHORT type) {
        Bytes d = {0xAA,
                   0xAA,
                   0x03,
                   0x00,
                   0x00,
                   last,
                   static_cast<UCHAR>(type >> 8),
                   static_cast<UCHAR>(type)};
        for (int i = 0; i < 30; ++i)
            d.push_back(static_cast<UCHAR>(i));
        return d;
    };
    struct Case {
        const char* Name;
        USHORT MessageType;
        Bytes Data;
        bool Stripped;
    };
    // The SNAP header is removed only where its form is the one the transmit side would choose for
    // that type. IPX in RFC 1042 form is not such a pair, so its header stays in the data.
    const Case cases[] = {
        {"RFC 1042 IPv4", 1, snap(0x00, 0x0800), true},
        {"RFC 1042 carrying IPX", 1, snap(0x00, 0x8137), false},
        {"tunnel IPX", 2, snap(0xF8, 0x8137), true},
        {"802.3", 0, Bytes(40, 0x33), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes f = ReceiveFrame(static_cast<USHORT>(c.MessageType << 13), addresses,
                               static_cast<USHORT>(c.Data.size()), c.Data, nullptr);
        ULONG length = 0;
        ASSERT_EQ(KtlCheckReceivedFrame(&ktl_, f.data(), static_cast<ULONG>(f.size()), &length),
                  KTL_SUCCESS);
        // The Ethernet frame is rebuilt inside the receive buffer, starting at KTL_RX_ADDRESSES,
        // and length counts from there.
        Bytes eth(f.begin() + KTL_RX_ADDRESSES, f.begin() + KTL_RX_ADDRESSES + length);
        EXPECT_EQ(Bytes(eth.begin(), eth.begin() + 12), addresses);
        if (c.Stripped) {
            // 38 data bytes give 44: twelve address bytes, the type and 30 payload bytes. The type
            // is then compared as the first two bytes after the addresses.
            EXPECT_EQ(length, c.Data.size() + 14 - 8);
            EXPECT_EQ(Bytes(eth.begin() + 12, eth.end()), Bytes(c.Data.begin() + 6, c.Data.end()));
        } else {
            EXPECT_EQ(length, c.Data.size() + 14);
            EXPECT_EQ(Bytes(eth.begin() + 14, eth.end()), c.Data);
        }
    }
}

TEST_F(KtlFrameTest, ReceivedMichaelAndLengths) {
    UCHAR key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<UCHAR>(0x90 + i);
    SetKey(1, false, key);
    const Bytes addresses = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes data = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0, 0, 28, 9, 9, 9};
    Bytes covered = addresses;
    // The four zero bytes stand for the priority, which is covered but does not appear in the
    // received data.
    covered.insert(covered.end(), {0, 0, 0, 0});
    covered.insert(covered.end(), data.begin(), data.end());
    UCHAR mic[8];
    Michael(key + 8, covered.data(), covered.size(), mic); // the receive half of the slot
    // Message type 1 goes into bit 13, slot 1 into bit 11, and 0x0010 is set on the frames whose
    // Michael is to be checked, which makes 0x2810.
    const USHORT status = 1 << 13 | 1 << 11 | 0x0010;

    Bytes good = ReceiveFrame(status, addresses, static_cast<USHORT>(data.size()), data, mic);
    ULONG length = 0;
    EXPECT_EQ(KtlCheckReceivedFrame(&ktl_, good.data(), static_cast<ULONG>(good.size()), &length),
              KTL_SUCCESS);
    // 15 data bytes become 21, because the Michael bytes are not counted and the SNAP header is
    // gone.
    EXPECT_EQ(length, data.size() + 14 - 8);

    // Flips 0 and 5 fall into the two different 32-bit halves of the Michael value, so a check
    // that compared only one half would fail; the third changes a data byte instead.
    for (size_t flip : {size_t(0), size_t(5), size_t(KTL_RX_DATA + 3)}) {
        Bytes bad = ReceiveFrame(status, addresses, static_cast<USHORT>(data.size()), data, mic);
        if (flip < 8)
            bad[KTL_RX_DATA + data.size() + flip] ^= 1; // the Michael bytes
        else
            bad[flip] ^= 1; // the data
        EXPECT_EQ(KtlCheckReceivedFrame(&ktl_, bad.data(), static_cast<ULONG>(bad.size()), &length),
                  KTL_RX_MICHAEL_MISMATCH)
            << flip;
    }
    // Another slot's key does not verify it.
    Bytes other = ReceiveFrame(1 << 13 | 2 << 11 | 0x0010, addresses,
                               static_cast<USHORT>(data.size()), data, mic);
    EXPECT_EQ(KtlCheckReceivedFrame(&ktl_, other.data(), static_cast<ULONG>(other.size()), &length),
              KTL_RX_MICHAEL_MISMATCH);

    // A data length past what arrived is refused before anything is read or moved.
    struct Case {
        const char* Name;
        ULONG Bytes;
        USHORT Status;
    };
    // Each count is one byte short of what its case needs. The last has all the data but only 7 of
    // the 8 Michael bytes, which matters because its status asks for the check.
    const Case shortCases[] = {
        {"no header", KTL_RX_DATA - 1, 1 << 13},
        {"data cut", static_cast<ULONG>(KTL_RX_DATA + data.size() - 1), 1 << 13},
        {"Michael cut", static_cast<ULONG>(KTL_RX_DATA + data.size() + 7), status},
    };
    for (const Case& c : shortCases) {
        Bytes f = ReceiveFrame(c.Status, addresses, static_cast<USHORT>(data.size()), data, mic);
        // The buffer keeps its full, valid contents and only the count passed in is too small.
        // Comparing it afterwards shows that the header was not rebuilt before the lengths were
        // checked.
        Bytes before = f;
        EXPECT_EQ(KtlCheckReceivedFrame(&ktl_, f.data(), c.Bytes, &length), KTL_ERR_LEN) << c.Name;
        EXPECT_EQ(f, before) << c.Name;
    }
}

// What the transmit side builds, the card delivers as received frame: the check accepts it and
// the Ethernet frame comes back as it was sent.
TEST_F(KtlFrameTest, TransmittedFrameChecksOnReceipt) {
    UCHAR key[16];
    // Both halves of the key are made equal, as the builder uses the first eight bytes of the slot
    // and the receive check the last eight; with different halves the frame would not verify.
    for (int i = 0; i < 8; ++i)
        key[i] = key[i + 8] = static_cast<UCHAR>(0x21 * (i + 1));
    SetKey(2, true, key);
    for (USHORT type : {USHORT(0x0800), USHORT(0x8137)}) {
        Bytes frame = Ethernet(type, 77);
        Bytes out = Build(frame);
        ASSERT_FALSE(out.empty());
        // For the 91-byte frame this is 6 + 91 - 12 = 85 bytes. They start at 16 in the output,
        // after control word, addresses and length field.
        size_t dataLength = 6 + frame.size() - 12; // SNAP, type, payload
        Bytes data(out.begin() + 16, out.begin() + 16 + dataLength);
        const UCHAR* mic = out.data() + 16 + dataLength;
        // The message type has to agree with the encapsulation the builder chose, tunnel for
        // 0x8137, or the SNAP header would not be removed.
        USHORT messageType = type == 0x8137 ? 2 : 1;
        Bytes rx = ReceiveFrame(static_cast<USHORT>(messageType << 13 | 2 << 11 | 0x0010),
                                Bytes(frame.begin(), frame.begin() + 12),
                                static_cast<USHORT>(dataLength), data, mic);
        ULONG length = 0;
        ASSERT_EQ(KtlCheckReceivedFrame(&ktl_, rx.data(), static_cast<ULONG>(rx.size()), &length),
                  KTL_SUCCESS)
            << std::hex << type;
        EXPECT_EQ(Bytes(rx.begin() + KTL_RX_ADDRESSES, rx.begin() + KTL_RX_ADDRESSES + length),
                  frame);
    }
}

} // namespace
