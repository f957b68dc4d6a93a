// Firmware downloads through the controller's bridge, on the test bus's clock with the host's
// 1 ms pause before every download record: the records and blocks a whole image takes, the
// identity and ranges the card takes from what it booted, and each way an image is refused.
#include "loader.h"
#include "test_bus.h"

#include <gtest/gtest.h>

namespace qxsim::test {
namespace {

using radiofw::Image;

// Fixture that puts a simulated card behind a simulated controller and talks to it as a USB host
// would. The members' order matters: members are destroyed in reverse, so device_ goes before
// card_, and the controller's destructor can still call PowerOff on the card it refers to.
class CardOnBusTest : public ::testing::Test {
protected:
    // Goes through the controller's whole start: hold the CPU, write the bridge image, release the
    // CPU, request the start. A test may call it again for other settings, so it rebuilds both
    // card and controller.
    void Start(CardSettings settings = {}) {
        // A fresh adapter: the controller goes before the card it holds, with its timers.
        device_.reset();
        // A cookie armed by the former controller could carry an epoch the new one reaches too,
        // and would then fire as if it were its own.
        bus_.timers.clear();
        // The new bridge expects nothing in particular yet, so the host's numbering may begin
        // again with it.
        seq_ = 0;
        card_ = std::make_unique<RadioCard>(std::move(settings));
        device_ = std::make_unique<UsbController>(ControllerSettings{}, *card_);
        device_->Attach(&bus_);
        std::vector<uint8_t> image = usbfw::BuildImage();
        image[usbfw::FLAG_BYTE] = 0;
        ASSERT_EQ(Vendor(VREQ_MEMORY, CPUCS_ADDRESS, {1}), TransferResult::Ok);
        // Writes chunks of at most 64 bytes, with the target address as the request's value; the
        // last chunk is whatever remains.
        for (size_t at = 0; at < image.size(); at += 64) {
            const size_t n = std::min<size_t>(64, image.size() - at);
            Vendor(VREQ_MEMORY, static_cast<uint16_t>(at),
                   {image.begin() + at, image.begin() + at + n});
        }
        // Ok here means that the write was taken, not that the image passed its check. A refused
        // image shows in the next step: the start request stalls and TransportStarted stays false.
        ASSERT_EQ(Vendor(VREQ_MEMORY, CPUCS_ADDRESS, {0}), TransferResult::Ok);
        Vendor(VREQ_START, 0);
        ASSERT_TRUE(device_->TransportStarted());
        ASSERT_TRUE(card_->Powered());
    }
    // 0x40 is a vendor request to the device with data going out. The data length becomes wLength,
    // so an empty vector makes a request without a data stage.
    TransferResult Vendor(uint8_t request, uint16_t value, std::vector<uint8_t> data = {}) {
        const SetupPacket setup{0x40, request, value, 0, static_cast<uint16_t>(data.size())};
        size_t actual = 0;
        return device_->Control(setup, data.data(), &actual);
    }

    // One sequenced request; the card's answer, or nullopt when it stayed silent. Information
    // frames that come along are kept in info_.
    std::optional<Record> Request(const Record& record) {
        // Advanced before the frame is built, and also for requests the card ignores: the bridge
        // takes the message either way and then expects the next number.
        seq_ = NextSequence(seq_);
        const std::vector<uint8_t> payload = EncodeRecord(record);
        const std::vector<uint8_t> frame =
            BuildFrame(seq_, 0, KIND_SEQUENCED, payload.data(), payload.size());
        EXPECT_EQ(device_->BulkOut(EP_BULK_OUT, frame.data(), frame.size()), TransferResult::Ok);
        return Collect();
    }
    // Reads until the controller has nothing more to give. An answer the card makes at once is
    // already queued when BulkOut returns, so an empty queue means silence; an answer sent later,
    // from a timer, would not be seen here.
    std::optional<Record> Collect() {
        std::optional<Record> answer;
        for (;;) {
            std::vector<uint8_t> buffer(2048);
            size_t actual = 0;
            if (device_->BulkIn(EP_BULK_IN, buffer.data(), buffer.size(), &actual) !=
                TransferResult::Ok)
                break;
            Frame f;
            EXPECT_EQ(ParseFrame(buffer.data(), actual, &f), FrameError::None);
            Record r;
            if (f.kind != KIND_DATA || !DecodeRecord(f.payload, f.payloadLength, &r))
                continue;
            // Information frames are told by the high byte of their type, so 0xF101 would go to
            // info_ and 0x0710 is an answer. A second answer also lands in info_ instead of
            // replacing the first.
            const bool info = (r.type >> 8) == 0xF1 || (r.type >> 8) == 0xF2;
            if (!answer && !info)
                answer = r;
            else
                info_.push_back(r);
        }
        return answer;
    }
    // Turns silence into a record with an empty value, which PlugForCard skips for card records,
    // so that place stays as built.
    Get Getter() {
        return [this](uint16_t type, std::vector<uint16_t> args) {
            return Request({type, args}).value_or(Record{type, {}});
        };
    }
    // What a host does: plug for this card, then every record with a 1 ms pause before it.
    // Returns the number of records the card answered before the first silence.
    size_t Download(const Image& shipped, const std::function<void(Image&)>& spoil = {},
                    const std::function<void(std::vector<Record>&)> spoilRecords = {}) {
        // Plugging asks the card itself, so it needs a started bridge and sees whatever a case
        // changed in the settings.
        Image image = PlugForCard(shipped, Getter());
        // The CRCs are made again after spoiling, so that the card meets the intended defect and
        // not merely a wrong CRC. Segments whose crc flag is cleared are left out of this.
        if (spoil) {
            spoil(image);
            ComputeCrcs(image);
        }
        // The third word of the card's answer is its block size. Silence or a shorter answer
        // throws here and ends the test.
        const size_t block = Request({CFG_DOWNLOAD, {}})->value.at(2);
        std::vector<Record> records = DownloadRecords(image, block);
        if (spoilRecords)
            spoilRecords(records);
        size_t answered = 0;
        for (const Record& r : records) {
            // The pause comes before the first record too, so n answered records take at least n
            // ms on the bus's clock.
            bus_.Advance(*device_, MS);
            const auto answer = Request(r);
            if (!answer)
                break;
            // An answer must name the type just put, with PUT_OK; a refusal shows as silence,
            // which ended the loop above.
            EXPECT_EQ(*answer, (Record{0x0710, {r.type, PUT_OK}}));
            ++answered;
        }
        // Counts what was to be sent, after any spoiling. The assertions bind records_ by
        // reference, so comparing it with Download's result in one ASSERT_EQ reads the value set
        // here.
        records_ = records.size();
        return answered;
    }
    // Throws when the card stays silent, so an empty vector from here means that the card did
    // answer, with an empty value.
    std::vector<uint16_t> Value(uint16_t type) { return Request({type, {}}).value().value; }

    FakeBus bus_;
    std::unique_ptr<RadioCard> card_;
    std::unique_ptr<UsbController> device_;
    uint8_t seq_ = 0;
    std::vector<Record> info_;
    size_t records_ = 0;
};

// Checks the whole path with an image large enough to fill many blocks: 1 start, 2 segment, 63
// data and 1 end record make 67.
TEST_F(CardOnBusTest, FullStationImageDownloadsInTheBlocksOfTheCardsBuffer) {
    Start();
    EXPECT_EQ(Value(CFG_STA_IDENTITY), (std::vector<uint16_t>{31, 2, 9, 4})); // flash
    // Taken before plugging, so the span measured from here also covers the requests that read the
    // card.
    const uint64_t begin = bus_.now;
    ASSERT_EQ(Download(radiofw::StationImage(true)), records_);

    const DownloadLog& log = card_->LastDownload();
    EXPECT_EQ(log.refusal, DownloadRefusal::None);
    EXPECT_TRUE(log.booted);
    EXPECT_EQ(log.startRecords, 1u);
    EXPECT_EQ(log.segmentRecords, 2u);
    EXPECT_EQ(log.dataRecords, 59u + 4u); // 60416 and 4096 bytes in 1024-byte blocks
    EXPECT_EQ(log.endRecords, 1u);
    EXPECT_EQ(log.bytes, 60416u + 4096u);
    // The address travels as two words, low one first: 0x8000 and 0x000F come together as
    // 0x000F8000.
    EXPECT_EQ(log.startAddress, 0x000F8000u);
    EXPECT_EQ(log.segments, (std::vector<uint32_t>{0x1F0000, 0x1EF000}));
    // One pause of 1 ms before each of the 67 records.
    EXPECT_EQ(log.lastRecordNs - log.firstRecordNs, 66 * MS);
    // The card's log spans the 66 gaps between the first and last record; seen from the host the
    // pause before the first one counts as well, hence 67.
    EXPECT_GE(bus_.now - begin, 67 * MS);

    // The card now runs what it booted.
    EXPECT_EQ(card_->Running(), FirmwareKind::Station);
    EXPECT_EQ(Value(CFG_STA_IDENTITY), (std::vector<uint16_t>{31, 2, 9, 18}));
    EXPECT_EQ(Value(CFG_STA_SUP_RANGE), (std::vector<uint16_t>{0, 4, 1, 16, 16}));
    EXPECT_EQ(Value(CFG_MFI_ACT_RANGES).size(), 20u);
    EXPECT_EQ(Value(CFG_CFI_ACT_RANGES_STA), (std::vector<uint16_t>{1, 2, 1, 2, 6}));
    // Its own records are as they were, and it takes commands.
    EXPECT_EQ(Value(CFG_PRI_IDENTITY), (std::vector<uint16_t>{21, 1, 4, 1}));
    // The value must not be empty, even for a command without arguments: the bridge takes an empty
    // CFG_CMD_NIC for a get.
    const auto enabled = Request({CFG_CMD_NIC, {CMD_ENABLE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    ASSERT_TRUE(enabled);
    EXPECT_EQ(enabled->value[4], CMD_OK);
    EXPECT_TRUE(card_->PortEnabled());
}

// Blocks are rounded up for each segment on its own, and a block never spans two segments. With
// 2000-byte blocks, a segment of 2001 to 4000 bytes takes 2.
TEST_F(CardOnBusTest, BlockCountsFollowTheCardsBlockSize) {
    const struct {
        uint16_t block;
        uint32_t dataRecords;
    } cases[] = {{1024, 2 + 1}, {512, 4 + 1}, {256, 8 + 1}, {2000, 2 + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        CardSettings settings;
        settings.blockSize = c.block;
        // A new card for each size, so its download log holds this case alone.
        Start(settings);
        ASSERT_EQ(Download(radiofw::StationImage(false)), records_);
        EXPECT_EQ(card_->LastDownload().dataRecords, c.dataRecords);
        EXPECT_TRUE(card_->LastDownload().booted);
    }
}

// An access point image changes which records the card answers with values, not just its identity
// numbers.
TEST_F(CardOnBusTest, AccessPointImageGivesTheAccessPointIdentity) {
    Start();
    ASSERT_EQ(Download(radiofw::AccessPointImage(true)), records_);
    EXPECT_EQ(card_->LastDownload().dataRecords, 45u + 4u);
    EXPECT_EQ(card_->Running(), FirmwareKind::AccessPoint);
    EXPECT_EQ(Value(CFG_STA_IDENTITY), (std::vector<uint16_t>{32, 1, 9, 18}));
    EXPECT_EQ(Value(radiofw::IDENTITY_ACCESS_POINT), (std::vector<uint16_t>{32, 1, 9, 18}));
    EXPECT_TRUE(Value(CFG_STA_SUP_RANGE).empty());

    // Power lost: the RAM firmware is gone and the flash firmware runs again.
    card_->PowerOff();
    // The card was switched off directly, without the controller, so its identity is read from the
    // card itself and not over the bus.
    EXPECT_EQ(card_->Running(), FirmwareKind::Station);
    EXPECT_EQ(card_->Answer(CFG_STA_IDENTITY).value, (std::vector<uint16_t>{31, 2, 9, 4}));
}

// Writes `words` at a place of the plugged image.
void Overwrite(Image& image, uint32_t code, const std::vector<uint8_t>& bytes, bool cardRecord) {
    // The first place with the code is taken. WriteAt checks the bytes against the segment's
    // bounds, not against the place's own length, so callers give the exact size.
    for (const auto& p : cardRecord ? image.cardRecords : image.plugs)
        if (p.code == code) {
            WriteAt(image, p.address, bytes);
            return;
        }
    // Marks the test as failed but lets it run on, so a mistyped code cannot pass as a case
    // without effect.
    ADD_FAILURE() << "no place for " << code;
}

// Each case spoils one stage and names the refusal and code it must lead to. After the refusal the
// flash firmware must still answer.
TEST_F(CardOnBusTest, MalformedImagesAreRefusedAndTheCardKeepsItsFirmware) {
    // Makes 2 + 11 * 3 = 35 words. With its length and type words the record is 37 words, or 74
    // bytes; PlugForCard cuts that to the place but leaves the length word at 36, so the card can
    // tell that it did not fit.
    const std::vector<uint16_t> tooManyTriples = [] {
        std::vector<uint16_t> v = {1, 2};
        for (int i = 0; i < 11; ++i)
            v.insert(v.end(), {1, 1, 1});
        return v;
    }();
    // The three hooks act at different times: card before the start, spoil on the plugged image,
    // records on the finished list. An empty hook leaves its stage alone.
    const struct {
        const char* what;
        std::function<void(CardSettings&)> card;
        std::function<void(Image&)> spoil;
        std::function<void(std::vector<Record>&)> records;
        DownloadRefusal refusal;
        uint16_t code;
    } cases[] = {
        {"a byte changed after the CRC was made",
         {},
         [](Image& i) {
             ComputeCrcs(i);
             // A single flipped bit is enough, as a CRC detects any one-bit change.
             i.segments[0].data[1500] ^= 0x40;
             i.segments[0].crc = false; // keep the loader from making it good again
         },
         {},
         DownloadRefusal::CrcMismatch,
         255},
        {"modem interface (4, 2, 5) against the image's (4, 6, 6)",
         [](CardSettings& s) {
             // The words are role, interface, variant, lowest and highest: the card supplies
             // variant 4 from 2 to 5, and the 6 the image asks for lies just above.
             for (auto& r : s.information)
                 if (r.type == CFG_MFI_SUP_RANGE)
                     r.value = {0, 1, 4, 2, 5};
         },
         {},
         {},
         DownloadRefusal::IncompatibleRanges,
         165},
        {"controller interface of another variant",
         [](CardSettings& s) {
             // The range 4..4 lies within the 2..6 that the full station image shows for variant 1
             // of this interface; variant 2 is what differs.
             for (auto& r : s.information)
                 if (r.type == CFG_CFI_SUP_RANGE)
                     r.value = {0, 2, 2, 4, 4};
         },
         {},
         {},
         DownloadRefusal::IncompatibleRanges,
         165},
        {"production data without code 0x130",
         [](CardSettings& s) {
             // With no value in the production data, PlugForCard leaves the place as it was built.
             std::erase_if(s.production, [](const Ltv& r) { return r.type == 0x0130; });
         },
         {},
         {},
         DownloadRefusal::MissingPlug,
         138},
        {"a plug of 0x110 with 0x110's value where the card has 0x111",
         [](CardSettings& s) {
             // As bytes this is 9, 9, 9, 9, the same four the spoil step writes into the place for
             // 0x0110. The image is expected to be refused although the two agree.
             s.production.push_back({0x0110, {0x0909, 0x0909}});
         },
         [](Image& i) {
             Overwrite(i, 0x0110, {9, 9, 9, 9}, false);
         },
         {},
         DownloadRefusal::MissingPlug,
         138},
        {"a default left out",
         {},
         [](Image& i) {
             // Puts the fill back over all 256 bytes, so the place looks as if nothing had been
             // plugged there.
             Overwrite(i, 0x0161, std::vector<uint8_t>(256, radiofw::PLUG_FILL), false);
         },
         {},
         DownloadRefusal::MissingPlug,
         138},
        {"primary actor ranges too large for their place",
         [&](CardSettings& s) {
             // Replaces the value before the card is built, so the host reads the long record
             // through an ordinary get.
             for (auto& r : s.information)
                 if (r.type == CFG_CFI_ACT_RANGES_PRI)
                     r.value = tooManyTriples;
         },
         {},
         {},
         DownloadRefusal::CardRecordTooLarge,
         139},
        {"a card record left unplugged",
         {},
         [](Image& i) { Overwrite(i, 0xFD02, std::vector<uint8_t>(12, 0), true); },
         {},
         DownloadRefusal::CardRecordMissing,
         138},
        {"an identity of the primary kind",
         {},
         [](Image& i) {
             // Changing the identity alone would not alter what is sent, so the header is built
             // again and copied over the start of the first segment. Download then renews the CRC,
             // which leaves the header as the one defect.
             i.identity.type = radiofw::IDENTITY_PRIMARY;
             const auto header = radiofw::BuildFirmwareHeader(i);
             std::copy(header.begin(), header.end(), i.segments[0].data.begin());
         },
         {},
         DownloadRefusal::BadHeader,
         147},
        {"a lost block",
         {},
         {},
         [](std::vector<Record>& r) { r.erase(r.begin() + 3); },
         DownloadRefusal::Incomplete,
         146},
        {"another start address",
         {},
         {},
         [](std::vector<Record>& r) {
             // Low word first, so this is 0x00108000.
             r[0].value = {0x8000, 0x0010};
         },
         DownloadRefusal::Incomplete,
         146},
        {"a block outside the download memory",
         {},
         {},
         [](std::vector<Record>& r) {
             // Record 1 is the first segment's address, here moved to 0x00100000; the data records
             // after it are unchanged.
             r[1].value = {0x0000, 0x0010};
         },
         DownloadRefusal::OutsideMemory,
         146},
        {"a block before the first segment address",
         {},
         {},
         [](std::vector<Record>& r) { r.erase(r.begin() + 1); },
         DownloadRefusal::OutOfPlace,
         146},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardSettings settings;
        // Calling an empty std::function throws, so cases without a card change skip it. Download
        // tests its two hooks the same way.
        if (c.card)
            c.card(settings);
        Start(settings);
        const size_t answered = Download(radiofw::StationImage(false), c.spoil, c.records);
        // Fewer answers than records, but not how many: the point at which the card falls silent
        // depends on the kind of defect.
        EXPECT_LT(answered, records_); // the card went silent
        EXPECT_EQ(card_->LastDownload().refusal, c.refusal)
            << DownloadRefusalName(card_->LastDownload().refusal);
        EXPECT_EQ(DownloadRefusalCode(card_->LastDownload().refusal), c.code);
        EXPECT_FALSE(card_->LastDownload().booted);
        EXPECT_EQ(Value(CFG_STA_IDENTITY), (std::vector<uint16_t>{31, 2, 9, 4}));
        // A repeated end of download stays unanswered too.
        EXPECT_FALSE(Request({CFG_DOWNLOAD_END, {}}));
        // The second end record must neither boot the image nor replace the reason first recorded.
        EXPECT_EQ(card_->LastDownload().refusal, c.refusal);
    }
}

// Both downloads go to the same card with no restart between them, so the second one must not
// inherit anything from the refused one.
TEST_F(CardOnBusTest, AGoodDownloadAfterARefusedOneBoots) {
    Start();
    Download(radiofw::StationImage(false),
             [](Image& i) { Overwrite(i, 0xFD02, std::vector<uint8_t>(12, 0), true); });
    ASSERT_EQ(card_->LastDownload().refusal, DownloadRefusal::CardRecordMissing);
    ASSERT_EQ(Download(radiofw::StationImage(false)), records_);
    EXPECT_EQ(card_->LastDownload().refusal, DownloadRefusal::None);
    EXPECT_EQ(Value(CFG_STA_IDENTITY), (std::vector<uint16_t>{31, 2, 9, 18}));
}

} // namespace
} // namespace qxsim::test
