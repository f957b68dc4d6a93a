// Firmware download end to end on the virtual clock: the control layer and the download over
// the driver's USB transport, the emulated bus and controller, into the emulated radio card,
// which boots only an image that arrived whole and was plugged for it.
#include <gtest/gtest.h>

#include <string.h>

#include <optional>
#include <vector>

#include "card_fixture.h"
#include "qx_radiofw_images.h"
#include "qx_records.h"

namespace {

using fwtest::CardRig;

// Runs one download per call of Download and keeps what the tests look at afterwards: the driver's
// report in report_, the duration in took_, and the card's own log in rig_. The rig stays up after
// a download so that the card can be asked, which is why a test with several cases stops it
// between them.
class DownloadTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The transport must be gone before the pool is counted, or its own blocks would show up
        // as leaks. Stop may run here a second time after a test has called it, and then finds
        // nothing left to release.
        rig_.Stop();
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(fwtest::DRIVER_TAG), 0u) << qxkernel::PoolReport();
    }
    // Starts the card, connects the control layer and downloads the image file.
    int Download(const UCHAR* file, ULONG length, const qxsim::CardSettings& settings = {}) {
        // EXPECT is used throughout because the ASSERT macros return without a value and so do not
        // compile in a function that returns int. A failed step is therefore recorded and the next
        // ones still run.
        EXPECT_TRUE(rig_.Start(settings));
        EXPECT_EQ(KtlConnect(&rig_.Ktl(), KTL_IO_BASE_USB), KTL_SUCCESS);
        LtvBuffer<63> range;
        // The range is read after the connect and handed to DownloadFirmware, which takes it as an
        // argument.
        rig_.ReadDriverRange(&range);
        FirmwareImage image;
        EXPECT_EQ(FirmwareOpenImage(file, length, &image), 0);
        // Arming the fault this late keeps the connect and the opening of the image out of its
        // reach, so it can hit just the download's own traffic.
        if (fault_)
            rig_.Controller().AddFault(*fault_);
        // The clock is the virtual one, so the limits the tests set on took_ do not depend on the
        // speed of the machine running them.
        const uint64_t t0 = qxsched::NowNs();
        int r = DownloadFirmware(&rig_.Ktl(), &range.Record, &image.Descriptor);
        took_ = qxsched::NowNs() - t0;
        // The image memory is released before the caller checks anything; results must come from
        // the report and the card's log, not from the descriptor.
        FirmwareCloseImage(&image);
        FirmwareLastDownload(&report_);
        return r;
    }
    int DownloadStation(const qxsim::CardSettings& settings = {}) {
        return Download(QX_RADIOFW_STATION, QX_RADIOFW_STATION_LENGTH, settings);
    }
    // Replaces the value of the first record of this type, or appends a record when the card has
    // none. It is static so that the captureless lambdas in the case tables, which become plain
    // function pointers, can call it without a fixture object.
    static void SetInformation(qxsim::CardSettings* s, uint16_t type, std::vector<uint16_t> v) {
        for (auto& rec : s->information) {
            if (rec.type == type) {
                rec.value = v;
                return;
            }
        }
        s->information.push_back({type, v});
    }

    CardRig rig_;
    // The setting stays in force for later calls of Download in the same test until it is assigned
    // again.
    std::optional<qxsim::Fault> fault_; // armed on the wire just before the download
    FirmwareDownloadReport report_{};
    uint64_t took_ = 0; // machine time of the download
};

// The steps of Download are spelled out here because the test needs the identity as it stands
// between connect and download, and the descriptor while the image is still open.
TEST_F(DownloadTest, StationImageEndToEndWithTheBlockCounts) {
    ASSERT_TRUE(rig_.Start());
    ASSERT_EQ(KtlConnect(&rig_.Ktl(), KTL_IO_BASE_USB), KTL_SUCCESS);
    // This has to be a copy: a successful end record makes KtlPutInfo run KtlStart, which clears
    // and rereads the identity in place, so a reference would show the new value on both sides.
    const KtlIdentityRecord before = rig_.Ktl().Ifb.StaIdentity;
    LtvBuffer<63> range;
    rig_.ReadDriverRange(&range);
    FirmwareImage image;
    ASSERT_EQ(FirmwareOpenImage(QX_RADIOFW_STATION, QX_RADIOFW_STATION_LENGTH, &image), 0);
    EXPECT_EQ(FirmwareImageKind(&image.Descriptor), FIRMWARE_KIND_STATION);
    EXPECT_EQ(image.Descriptor.StartAddress, 0x000F8000u);

    uint64_t t0 = qxsched::NowNs();
    ASSERT_EQ(DownloadFirmware(&rig_.Ktl(), &range.Record, &image.Descriptor), 0);
    uint64_t elapsed = qxsched::NowNs() - t0;
    FirmwareCloseImage(&image);
    FirmwareLastDownload(&report_);

    // 60416 bytes in 59 blocks of 1024 and 4096 bytes in four, after one segment record each.
    EXPECT_EQ(report_.BlockSize, 1024u);
    EXPECT_EQ(report_.SegmentRecords, 2u);
    EXPECT_EQ(report_.DataRecords, 63u);
    EXPECT_EQ(report_.BytesSent, 64512u);
    const qxsim::DownloadLog& log = rig_.Card().LastDownload();
    EXPECT_TRUE(log.booted) << qxsim::DownloadRefusalName(log.refusal);
    EXPECT_EQ(log.startRecords, 1u);
    EXPECT_EQ(log.segmentRecords, 2u);
    EXPECT_EQ(log.dataRecords, 63u);
    EXPECT_EQ(log.endRecords, 1u);
    EXPECT_EQ(log.startAddress, 0x000F8000u);
    // The segments arrive in the order of the image's table, which here is not the order of their
    // addresses.
    EXPECT_EQ(log.segments, (std::vector<uint32_t>{0x1F0000, 0x1EF000}));
    EXPECT_EQ(rig_.Card().Running(), qxsim::FirmwareKind::Station);

    // The end record starts the layer again: the identity is the booted image's, not the one
    // read before the download.
    const KtlIdentityRecord& after = rig_.Ktl().Ifb.StaIdentity;
    EXPECT_EQ(after.T, CFG_STA_IDENTITY);
    EXPECT_EQ(after.Comp, 31);
    EXPECT_EQ(after.Variant, 2);
    // Major and minor are folded into one number, so 918 stands for major 9 and minor 18.
    EXPECT_EQ(after.Major * 100 + after.Minor, 918);
    // Without this check the test would also pass if the card had carried the same version from
    // the start and the layer had never read it again.
    EXPECT_NE(before.Major * 100 + before.Minor, 918);
    EXPECT_EQ(rig_.Ktl().Ifb.CardStatus, KTL_CARD_STATUS_RUNNING);
    RecordProperty("virtual_ms", static_cast<int>(elapsed / fwtest::MS));
}

// A block carries no offset, so a block that may have reached the card twice (sent again after
// a time-out, or retransmitted behind the repeat at the bridge's request) must not be written
// twice: the image goes again from its start record, and the card boots it whole.
TEST_F(DownloadTest, ATimedOutImageRecordSendsTheImageAgainFromItsStart) {
    using qxsim::Direction;
    using qxsim::FaultAction;
    using qxsim::MessageClass;
    struct Case {
        const char* name;
        qxsim::Fault fault;
        int result;
        ULONG restarts;
    };
    // The first segment has 60416 / 1024 = 59 blocks, so number 58, counted from 0, is its last
    // one and number 10 lies well inside it. The cases lose a record on its way to the card, lose
    // the answer to a record the card already has, or stall the pipe; in the first five one
    // restart is enough.
    const Case cases[] = {
        {"a block lost",
         {FaultAction::Drop, Direction::ToDevice, MessageClass::Sequenced, CFG_DOWNLOAD_DATA, 10},
         0,
         1},
        // Its copy would land past the segment's end, outside every segment.
        {"the first segment's last block lost",
         {FaultAction::Drop, Direction::ToDevice, MessageClass::Sequenced, CFG_DOWNLOAD_DATA, 58},
         0,
         1},
        {"a block's answer lost (the card has it)",
         {FaultAction::Drop, Direction::ToHost, MessageClass::Data, 0x0710, 12},
         0,
         1},
        {"a block stalls the OUT pipe",
         {FaultAction::Stall, Direction::ToDevice, MessageClass::Sequenced, CFG_DOWNLOAD_DATA, 10},
         0,
         1},
        {"the end record lost",
         {FaultAction::Drop, Direction::ToDevice, MessageClass::Sequenced, CFG_DOWNLOAD_END},
         0,
         1},
        // Every answer of a put lost: the restarts are bounded as the transport's repeats.
        {"every put's answer lost",
         {FaultAction::Drop, Direction::ToHost, MessageClass::Data, 0x0710, 0, 0},
         FW_ERR_FAILED,
         FIRMWARE_IMAGE_RESTARTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fault_ = c.fault;
        EXPECT_EQ(DownloadStation(), c.result);
        EXPECT_EQ(report_.Restarts, c.restarts);
        // The log describes the last pass alone. A count of 63 after a restart therefore shows
        // that the image went again in full, with no block left over from the broken pass and none
        // sent twice.
        const qxsim::DownloadLog& log = rig_.Card().LastDownload();
        if (c.result == 0) {
            EXPECT_TRUE(log.booted) << qxsim::DownloadRefusalName(log.refusal);
            EXPECT_EQ(log.dataRecords, 63u) << "the last pass sends every block once";
            EXPECT_EQ(rig_.Card().Running(), qxsim::FirmwareKind::Station);
            EXPECT_LT(took_, 4000 * fwtest::MS) << "one time-out and one more pass";
        } else {
            // With no answer getting through, the host gives up after its last allowed restart,
            // and six waits of 1.5 s make 9 s, just under the limit.
            EXPECT_FALSE(log.booted);
            // Six time-outs of 1.5 s, as a record the transport repeats five times.
            EXPECT_LT(took_, 10000 * fwtest::MS);
        }
        // Start plugs a new device without unplugging an old one, so each case has to stop the rig
        // before the next begins.
        rig_.Stop();
    }
}

// Each segment is cut into blocks separately, so its last block may be short. With 2040 bytes,
// 60416 needs 30 blocks and 4096 needs 3, the third carrying the 16 bytes left after 4080. With
// 1000 bytes the counts are 61 and 5.
TEST_F(DownloadTest, BlockSizesOfTheCard) {
    struct Case {
        uint16_t CardBlock;
        ULONG Used;
        ULONG DataRecords;
    };
    const Case cases[] = {
        {2048, 2040, 30 + 3}, // one record carries at most 1020 words
        {1000, 1000, 61 + 5},
        {0, 0, 0}, // never finishes a segment: refused before anything is written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.CardBlock);
        qxsim::CardSettings s;
        s.blockSize = c.CardBlock;
        int r = DownloadStation(s);
        EXPECT_EQ(report_.BlockSize, c.Used);
        EXPECT_EQ(report_.DataRecords, c.DataRecords);
        EXPECT_EQ(rig_.Card().LastDownload().dataRecords, c.DataRecords);
        // A used size of 0 marks the case in which the download must fail; the missing start
        // record shows that the card was not touched.
        if (c.Used == 0) {
            EXPECT_EQ(r, FW_ERR_FAILED);
            EXPECT_EQ(rig_.Card().LastDownload().startRecords, 0u);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(rig_.Card().LastDownload().booted);
        }
        rig_.Stop();
    }
}

// The kind the card reports as running must follow the image, so this is the counterpart of the
// station tests with the other kind of file.
TEST_F(DownloadTest, AccessPointImage) {
    ASSERT_EQ(Download(QX_RADIOFW_AP_SMALL, QX_RADIOFW_AP_SMALL_LENGTH), 0);
    EXPECT_TRUE(rig_.Card().LastDownload().booted);
    EXPECT_EQ(rig_.Card().Running(), qxsim::FirmwareKind::AccessPoint);
}

// Each refusal comes before any download record reaches the card.
TEST_F(DownloadTest, RefusalsWriteNothing) {
    // Result is what DownloadFirmware returns and Internal what its report holds. Several causes
    // share the return value FW_ERR_FAILED, so the report is what tells them apart.
    struct Case {
        const char* Name;
        void (*Change)(qxsim::CardSettings*);
        int Result;
        int Internal;
    };
    const Case cases[] = {
        {"PDA CRC mismatch", [](qxsim::CardSettings* s) { s->corruptPdaCrc = true; }, FW_ERR_FAILED,
         FW_ERR_PDA},
        {"card modem interface too old",
         [](qxsim::CardSettings* s) {
             // The words are role, id, variant, bottom and top: the card offers variant 4 from 2
             // to 5, one step short of the 6 the image needs.
             SetInformation(s, CFG_MFI_SUP_RANGE, {0, 1, 4, 2, 5});
         },
         FW_ERR_FAILED, FW_ERR_IMAGE_RANGE},
        {"card controller interface of another variant",
         [](qxsim::CardSettings* s) {
             // The variant is 7 here, so the ranges cannot match whatever their versions are.
             SetInformation(s, CFG_CFI_SUP_RANGE, {0, 2, 7, 2, 2});
         },
         FW_ERR_FAILED, FW_ERR_IMAGE_RANGE},
        {"primary firmware the driver cannot use",
         [](qxsim::CardSettings* s) {
             // The card's primary firmware offers variant 1 at version 5 alone, while the driver's
             // own range for that variant is 1 to 2, so the two do not overlap.
             SetInformation(s, CFG_PRI_SUP_RANGE, {0, 3, 1, 5, 5});
         },
         FW_ERR_FAILED, FW_ERR_PRIMARY_RANGE},
        {"production value missing",
         [](qxsim::CardSettings* s) {
             std::erase_if(s->production, [](const auto& r) { return r.type == 3; });
         },
         FW_ERR_PLUG, FW_ERR_PLUG},
        {"production value of another length",
         [](qxsim::CardSettings* s) {
             // One more word makes the value longer than the place it is meant for; the number of
             // bytes has to agree, not just the type.
             for (auto& r : s->production) {
                 if (r.type == 3)
                     r.value.push_back(0);
             }
         },
         FW_ERR_PLUG, FW_ERR_PLUG},
        {"card record larger than its place",
         [](qxsim::CardSettings* s) {
             // Forty value words are 80 bytes, more than the image reserves for this record.
             SetInformation(s, CFG_CFI_ACT_RANGES_PRI, std::vector<uint16_t>(40, 1));
         },
         FW_ERR_CARD_RECORD, FW_ERR_CARD_RECORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qxsim::CardSettings s;
        c.Change(&s);
        EXPECT_EQ(Download(QX_RADIOFW_STATION_SMALL, QX_RADIOFW_STATION_SMALL_LENGTH, s), c.Result);
        EXPECT_EQ(report_.InternalCode, c.Internal);
        // Each Start builds a new card with an empty log, so zeros here belong to this case and
        // not to an earlier one.
        EXPECT_EQ(rig_.Card().LastDownload().startRecords, 0u);
        EXPECT_EQ(rig_.Card().LastDownload().dataRecords, 0u);
        EXPECT_FALSE(rig_.Card().LastDownload().booted);
        rig_.Stop();
    }
}

TEST_F(DownloadTest, ModemInterfaceRangeMeetingTheImageIsAccepted) {
    // The image needs (4, 6, 6) of the modem interface: a card offering exactly that loads it.
    qxsim::CardSettings s;
    // Bottom and top are both 6, which tests the edge of the range check; the refusal test offers
    // a top of 5 and must fail.
    SetInformation(&s, CFG_MFI_SUP_RANGE, {0, 1, 4, 6, 6});
    EXPECT_EQ(Download(QX_RADIOFW_STATION_SMALL, QX_RADIOFW_STATION_SMALL_LENGTH, s), 0);
    EXPECT_TRUE(rig_.Card().LastDownload().booted);
}

TEST_F(DownloadTest, PlugPrefersTheCardsRefinedValue) {
    // The 0x110 place takes the card's 0x111 when it has one, else its 0x110; the card checks
    // the place holds the value it expects there.
    struct Case {
        const char* Name;
        bool Keep111;
    };
    // In the first case the card holds both records with different values and the 0x111 one must
    // be plugged; in the second that record is erased and the 0x110 value has to take its place.
    for (const Case& c : {Case{"0x111 and 0x110", true}, Case{"0x110 only", false}}) {
        SCOPED_TRACE(c.Name);
        qxsim::CardSettings s;
        std::vector<uint16_t> refined;
        for (const auto& r : s.production) {
            if (r.type == 0x111)
                refined = r.value;
        }
        // With an empty value the change below would do nothing, both records would be equal, and
        // the test could not tell which one was used.
        ASSERT_FALSE(refined.empty());
        // Flipping the lowest bit of both bytes makes each word of the 0x110 value differ from its
        // 0x111 counterpart, so plugging the wrong one leaves bytes the card does not expect.
        for (auto& w : refined)
            w ^= 0x0101;
        if (!c.Keep111)
            std::erase_if(s.production, [](const auto& r) { return r.type == 0x111; });
        s.production.push_back({0x110, refined});
        EXPECT_EQ(Download(QX_RADIOFW_STATION_SMALL, QX_RADIOFW_STATION_SMALL_LENGTH, s), 0);
        EXPECT_TRUE(rig_.Card().LastDownload().booted)
            << qxsim::DownloadRefusalName(rig_.Card().LastDownload().refusal);
        rig_.Stop();
    }
}

// A place that runs past the end of its segment is refused, and nothing beyond the segment's
// bytes is touched.
TEST_F(DownloadTest, PlacesMustLieInsideTheirSegment) {
    // CardRecord selects which of the two lists is altered, since each has its own error code.
    struct Case {
        const char* Name;
        bool CardRecord;
        int Result;
    };
    const Case cases[] = {
        {"plug", false, FW_ERR_PLUG},
        {"card record", true, FW_ERR_CARD_RECORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(rig_.Start());
        ASSERT_EQ(KtlConnect(&rig_.Ktl(), KTL_IO_BASE_USB), KTL_SUCCESS);
        LtvBuffer<63> range;
        rig_.ReadDriverRange(&range);
        FirmwareImage image;
        ASSERT_EQ(
            FirmwareOpenImage(QX_RADIOFW_STATION_SMALL, QX_RADIOFW_STATION_SMALL_LENGTH, &image),
            0);
        // Move the first entry of the list so that it starts 2 bytes before the segment's end.
        FirmwareSegment& last = image.Descriptor.Segments[1];
        ASSERT_NE(last.CardAddress, 0u);
        // The descriptor's lists are const to its users but lie in the writable pool block made by
        // FirmwareOpenImage, so the cast may be written through.
        auto* entry = const_cast<FirmwarePlug*>(c.CardRecord ? image.Descriptor.CardRecords
                                                             : image.Descriptor.Plugs);
        // An entry of 1 or 2 bytes would still fit in the last 2 bytes of the segment, so the
        // search goes on to one that must cross the end; a 6-byte entry placed there runs 4 bytes
        // over.
        while (entry->Code != 0 && entry->Length <= 2)
            entry++;
        ASSERT_NE(entry->Code, 0u);
        entry->CardAddress = last.CardAddress + last.Length - 2;
        // The 4 accounts for the spare bytes in front of the data, which makes this the first byte
        // behind the segment.
        UCHAR* after = last.Buffer + 4 + last.Length;
        std::vector<UCHAR> before(after, after + 16);

        EXPECT_EQ(DownloadFirmware(&rig_.Ktl(), &range.Record, &image.Descriptor), c.Result);
        // The error code alone would not show a value that was written first and refused
        // afterwards; comparing the bytes behind the segment does.
        EXPECT_EQ(std::vector<UCHAR>(after, after + 16), before);
        EXPECT_EQ(rig_.Card().LastDownload().startRecords, 0u);
        FirmwareCloseImage(&image);
        rig_.Stop();
    }
}

// ---- image files -----------------------------------------------------------------------------

TEST(FirmwareImageFile, ReleaseImagesOpenWithTheirDescriptors) {
    struct Case {
        const UCHAR* File;
        ULONG Length;
        int Kind;
        USHORT IdentityType;
        ULONG Start;
        std::vector<std::pair<ULONG, ULONG>> Segments; // address, length
    };
    ULONG sl = 0, al = 0;
    const UCHAR* station = FirmwareStationImageFile(&sl);
    const UCHAR* ap = FirmwareAccessPointImageFile(&al);
    const Case cases[] = {
        {station,
         sl,
         FIRMWARE_KIND_STATION,
         0xFD20,
         0x000F8000,
         {{0x1F0000, 60416}, {0x1EF000, 4096}}},
        {ap,
         al,
         FIRMWARE_KIND_ACCESS_POINT,
         0x014B,
         0x000F9C04,
         {{0x1F3800, 46080}, {0x1FF000, 4096}}},
    };
    for (const Case& c : cases) {
        FirmwareImage image;
        ASSERT_EQ(FirmwareOpenImage(c.File, c.Length, &image), 0);
        const FirmwareImageDescriptor& d = image.Descriptor;
        EXPECT_EQ(FirmwareImageKind(&d), c.Kind);
        EXPECT_EQ(d.Identity[1], c.IdentityType);
        EXPECT_EQ(d.StartAddress, c.Start);
        std::vector<std::pair<ULONG, ULONG>> segments;
        // The walk relies on the zeroed entry that FirmwareOpenImage leaves behind the last
        // segment.
        for (const FirmwareSegment* s = d.Segments; s->CardAddress != 0; ++s)
            segments.push_back({s->CardAddress, s->Length});
        EXPECT_EQ(segments, c.Segments);
        EXPECT_EQ(d.Segments[1].CrcFlag, 0);
        ULONG plugs = 0;
        for (const FirmwarePlug* p = d.Plugs; p->Code != 0; ++p)
            plugs++;
        EXPECT_GT(plugs, 20u);
        EXPECT_EQ(d.CardRecords[0].Code, 0xFD00u);
        EXPECT_EQ(d.CardRecords[0].Length, 6u);
        FirmwareCloseImage(&image);
    }
    EXPECT_EQ(qxkernel::PoolBlocksWithTag(fwtest::DRIVER_TAG), 0u);
}

// Each case damages one thing in a fresh copy of a good image, so a refusal can be traced to that
// one check.
TEST(FirmwareImageFile, MalformedFilesAreRefused) {
    std::vector<UCHAR> good(QX_RADIOFW_STATION_SMALL,
                            QX_RADIOFW_STATION_SMALL + QX_RADIOFW_STATION_SMALL_LENGTH);
    // Gives the address of descriptor word i. It captures nothing, so it can be passed to the
    // cases as a function pointer.
    auto word = [](std::vector<UCHAR>& f, int i) -> UCHAR* { return f.data() + 4 * i; };
    struct Case {
        const char* Name;
        void (*Change)(std::vector<UCHAR>&, UCHAR* (*)(std::vector<UCHAR>&, int));
    };
    const Case cases[] = {
        {"cut short", [](std::vector<UCHAR>& f, auto) { f.resize(f.size() / 2); }},
        {"descriptor only", [](std::vector<UCHAR>& f, auto) { f.resize(20); }},
        {"signature", [](std::vector<UCHAR>& f, auto w) { w(f, 7)[0] ^= 1; }},
        {"segment table outside",
         [](std::vector<UCHAR>& f, auto w) { LeWrite32(w(f, 0), 0x7FFFFFF0); }},
        {"segment data outside",
         [](std::vector<UCHAR>& f, auto w) {
             // Word 0 leads to the segment table, and the data offset is 8 bytes into its first
             // entry. The new offset is far above the length and must be caught before the length
             // minus the offset is formed.
             LeWrite32(f.data() + LeRead32(w(f, 0)) + 8, 0xFFFFF000);
         }},
        {"plug list unaligned",
         [](std::vector<UCHAR>& f, auto w) { LeWrite32(w(f, 2), LeRead32(w(f, 2)) + 2); }},
        {"identity outside",
         [](std::vector<UCHAR>& f, auto w) { LeWrite32(w(f, 5), static_cast<ULONG>(f.size())); }},
    };
    for (const Case& c : cases) {
        std::vector<UCHAR> f = good;
        c.Change(f, word);
        FirmwareImage image;
        EXPECT_EQ(FirmwareOpenImage(f.data(), static_cast<ULONG>(f.size()), &image), FW_ERR_KIND)
            << c.Name;
        // A refused file must leave no memory behind, so the test closes nothing here.
        EXPECT_EQ(image.Memory, nullptr) << c.Name;
    }
    // A primary identity opens as such (the download takes only station and access-point kinds).
    std::vector<UCHAR> primary = good;
    // Byte 20 is descriptor word 5, the offset of the identity record; 2 bytes further is its
    // type. The record's L stays 5, so the file still passes the checks on opening.
    LeWrite16(primary.data() + LeRead32(primary.data() + 20) + 2, 0xFD02);
    FirmwareImage image;
    ASSERT_EQ(FirmwareOpenImage(primary.data(), static_cast<ULONG>(primary.size()), &image), 0);
    EXPECT_EQ(FirmwareImageKind(&image.Descriptor), FIRMWARE_KIND_PRIMARY);
    FirmwareCloseImage(&image);
}

TEST(FirmwareCrc, Crc16ArcCheckValue) {
    const char* check = "123456789";
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits, so it pins down the
    // polynomial, the bit order and the start value together.
    EXPECT_EQ(FirmwareCrc16(reinterpret_cast<const UCHAR*>(check), 9), 0xBB3D);
    // With no bytes to process the result is the start value, and the null pointer is not read.
    EXPECT_EQ(FirmwareCrc16(nullptr, 0), 0);
}

} // namespace
