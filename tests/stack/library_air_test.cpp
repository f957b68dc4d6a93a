// The library's scans, base-station name query and echo frames end to end: the
// built library, the request channel and the real driver to the emulated card in an air of
// base stations that answer diagnostic frames themselves.
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "air.h"
#include "miniport_fixture.h"
#include "package_modules.h"
#include "qx_diagframe.h"
#include "qx_ltv.h"
#include "qx_records.h"
#include "qx_typed.h"

namespace {

using namespace minitest;
using qxtest::Proc;

const qxsim::MacAddress LAB = {0x02, 0x7A, 0x68, 0x0A, 0x00, 0x01};
const qxsim::MacAddress HALL = {0x02, 0x7A, 0x68, 0x0A, 0x00, 0x02};
const qxsim::MacAddress YARD = {0x02, 0x7A, 0x68, 0x0B, 0x00, 0x03};

constexpr uint8_t STRONG = 0x70;
constexpr uint8_t NOISE = 0x1B;
constexpr unsigned RECEIVE_RECORD_BYTES = 2308;

typedef int(WINAPI* VoidFn)();
typedef int(WINAPI* ScanFn)(int*);
typedef int(WINAPI* ScanAnyFn)(int*, const char*, unsigned);
typedef int(WINAPI* ScanResultFn)(ScanResultBuffer*, int);
typedef int(WINAPI* ModeFn)(int, unsigned);
typedef int(WINAPI* SetIntFn)(int);
typedef int(WINAPI* SetBytesFn)(const unsigned char*);
typedef int(WINAPI* SendFn)(unsigned);
typedef int(WINAPI* ReceiveFn)(unsigned*);
typedef int(WINAPI* GetIntFn)(int*);
typedef int(WINAPI* GetBytesFn)(unsigned char*);
typedef int(WINAPI* NameFn)(char*, unsigned*);

std::vector<UCHAR> Mac(const qxsim::MacAddress& m) {
    return std::vector<UCHAR>(m.begin(), m.end());
}

class LibraryInAir : public MiniportTest {
protected:
    void SetUp() override {
        MiniportTest::SetUp();
        SetDword("DLT", 0); // the card's own firmware: no download to wait for
        ASSERT_TRUE(qxtest::InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
    }
    void TearDown() override {
        if (library_ != nullptr)
            FreeLibrary(library_);
        MiniportTest::TearDown();
        air_.reset(); // after the card it serves
    }
    // The adapter plugged in with its card associated to `lab` (named apart from its network
    // so that a name query cannot pass on the SSID), `hall` and `yard` heard as well.
    void StartInAir() {
        air_ = std::make_unique<qxsim::Air>();
        qxsim::Station lab;
        lab.ssid = "lab";
        lab.mac = LAB;
        lab.channel = 6;
        lab.levels = {{0, STRONG, NOISE}};
        lab.name = "Sala-3";
        air_->Add(lab);
        air_->AddBaseStation("hall", HALL, 1, 0x60, NOISE);
        air_->AddBaseStation("yard", YARD, 11, 0x50, NOISE);
        Plug();
        air_->Attach(*card_);
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
        SleepMs(2000);
        ASSERT_EQ(Adapter()->MediaState, static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT));
        ASSERT_EQ(air_->LinkedStation(*card_), 0);
        library_ = LoadLibraryA(QX_LIBRARY_FILE);
        ASSERT_NE(library_, nullptr);
    }
    template <typename Fn> Fn Export(const char* name) {
        Fn f = Proc<Fn>(library_, name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Entries 1..count of the last scan through one of the result exports.
    std::vector<ScanResultBuffer> Entries(const char* resultExport, int count) {
        auto result = Export<ScanResultFn>(resultExport);
        std::vector<ScanResultBuffer> out;
        for (int n = 1; result && n <= count; ++n) {
            ScanResultBuffer entry{};
            entry.TS = TypedHeader<ScanResultBuffer>();
            EXPECT_EQ(result(&entry, n), QX_SUCCESS) << resultExport << " " << n;
            out.push_back(entry);
        }
        return out;
    }

    std::unique_ptr<qxsim::Air> air_;
    HMODULE library_ = nullptr;
};

// A scan by name answers only the base stations of that network; a name that differs in
// letter case, or that nobody carries, answers a result without entries.
TEST_F(LibraryInAir, AScanByNameAnswersOnlyThatNetwork) {
    StartInAir();
    air_->AddBaseStation("hall", {0x02, 0x7A, 0x68, 0x0C, 0x00, 0x04}, 3, 0x58, NOISE);
    auto scanAny = Export<ScanAnyFn>("QXScanAnyGet");
    ASSERT_NE(scanAny, nullptr);
    struct Case {
        const char* name;
        int result;
        std::vector<int> channels; // of the entries, in any order
    };
    const Case cases[] = {
        {"hall", QX_SUCCESS, {1, 3}},
        {"yard", QX_SUCCESS, {11}},
        {"HALL", QX_SUCCESS, {}},
        {"attic", QX_SUCCESS, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int count = -1;
        EXPECT_EQ(scanAny(&count, c.name, static_cast<unsigned>(strlen(c.name))), c.result);
        ASSERT_EQ(count, static_cast<int>(c.channels.size()));
        std::vector<int> channels;
        for (const ScanResultBuffer& e : Entries("QXScanAnyResultGet", count)) {
            EXPECT_STREQ(e.Ssid, c.name);
            channels.push_back(e.Channel);
        }
        std::sort(channels.begin(), channels.end());
        EXPECT_EQ(channels, c.channels);
    }
}

// The access-point scan asks the base station in use for its name with an echo request; every
// other entry keeps the placeholder name, and no frame goes to them.
TEST_F(LibraryInAir, TheAccessPointScanNamesOnlyTheBaseStationInUse) {
    StartInAir();
    auto scanAp = Export<ScanFn>("QXScanAPGet");
    ASSERT_NE(scanAp, nullptr);
    // The adapter's desired network is any: the scan answers all three.
    air_->ClearLog();
    int count = 0;
    ASSERT_EQ(scanAp(&count), QX_SUCCESS);
    ASSERT_EQ(count, 3);
    int named = 0;
    for (const ScanResultBuffer& e : Entries("QXScanAPResultGet", count)) {
        const std::vector<UCHAR> bssid(e.Bssid, e.Bssid + 6);
        SCOPED_TRACE(e.Channel);
        if (bssid == Mac(LAB)) {
            EXPECT_STREQ(e.ApName, "Sala-3");
            ++named;
        } else {
            EXPECT_TRUE(bssid == Mac(HALL) || bssid == Mac(YARD));
            EXPECT_STREQ(e.ApName, "u n k n o w n");
        }
    }
    EXPECT_EQ(named, 1);
    int echoes = 0;
    for (const qxsim::AirFrame& f : air_->Log()) {
        if (f.fromCard && f.diagnostic) {
            ++echoes;
            ASSERT_GE(f.ethernet.size(), 24u);
            EXPECT_EQ(std::vector<UCHAR>(f.ethernet.begin(), f.ethernet.begin() + 6), Mac(LAB));
            EXPECT_EQ(f.ethernet[QMP_OFF_TYPE], QMP_TYPE_ECHO_REQUEST);
        }
    }
    EXPECT_EQ(echoes, 1) << "one echo request, to the base station in use";
}

// An echo request built with the frame builder goes to the base station in use, and its reply,
// read back through the parser, carries the station's name, the request's ID, the levels the
// station heard the request at and the rate.
TEST_F(LibraryInAir, AnEchoRequestAndItsReplyThroughTheFrameAccessors) {
    StartInAir();
    auto connect = Export<VoidFn>("QXConnect");
    auto disconnect = Export<VoidFn>("QXDisconnect");
    auto mode = Export<ModeFn>("QXReceiveModeSet");
    auto initSend = Export<VoidFn>("QXXInitSendData");
    auto setDest = Export<SetBytesFn>("QXXHeaderDestAddrSet");
    auto setLength = Export<SetIntFn>("QXXHeaderLengthSet");
    auto setType = Export<SetIntFn>("QXXTypeSet");
    auto setId = Export<SetIntFn>("QXXIDSet");
    auto send = Export<SendFn>("QXXSendData");
    auto initReceive = Export<VoidFn>("QXXInitReceiveData");
    auto receive = Export<ReceiveFn>("QXXReceiveData");
    auto destGet = Export<GetBytesFn>("QXXHeaderDestAddrGet");
    auto srcGet = Export<GetBytesFn>("QXXHeaderSrcAddrGet");
    auto nameGet = Export<NameFn>("QXXNameGet");
    ASSERT_TRUE(connect && disconnect && mode && initSend && setDest && setLength && setType &&
                setId && send && initReceive && receive && destGet && srcGet && nameGet);

    ASSERT_EQ(connect(), QX_SUCCESS);
    ASSERT_EQ(mode(1, RECEIVE_RECORD_BYTES), QX_SUCCESS);
    initSend();
    setDest(LAB.data());
    setLength(0x4200); // 66, the builder stores it low byte first
    setType(QMP_TYPE_ECHO_REQUEST);
    setId(0x0207);
    air_->ClearLog();
    ASSERT_EQ(send(static_cast<unsigned>(QMP_ECHO_REQUEST_BYTES)), QX_SUCCESS);

    // The reply comes within a few polls of the mailbox.
    int result = QX_DATA_NOT_AVAILABLE;
    unsigned size = 0;
    for (int i = 0; i < 40 && result != QX_SUCCESS; ++i) {
        SleepMs(50);
        initReceive();
        size = RECEIVE_RECORD_BYTES;
        result = receive(&size);
    }
    ASSERT_EQ(result, QX_SUCCESS);
    int echoes = 0;
    for (const qxsim::AirFrame& f : air_->Log())
        echoes += f.fromCard && f.diagnostic ? 1 : 0;
    EXPECT_EQ(echoes, 1);

    const uint16_t rate = qxsim::RateFor(STRONG, NOISE);
    struct Field {
        const char* name;
        int value;
    };
    const Field fields[] = {
        {"QXXRXHeaderRateGet", rate}, {"QXXHeaderLengthGet", 0x4200},
        {"QXXVersionGet", 0},         {"QXXTypeGet", QMP_TYPE_ECHO_RESPONSE},
        {"QXXIDGet", 0x0207},         {"QXXSignalGet", STRONG},
        {"QXXSilenceGet", NOISE},     {"QXXRateGet", rate},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        auto get = Export<GetIntFn>(f.name);
        ASSERT_NE(get, nullptr);
        int v = -1;
        EXPECT_EQ(get(&v), QX_SUCCESS);
        EXPECT_EQ(v, f.value);
    }
    unsigned char dest[6] = {}, src[6] = {};
    EXPECT_EQ(destGet(dest), QX_SUCCESS);
    EXPECT_EQ(srcGet(src), QX_SUCCESS);
    EXPECT_EQ(std::vector<UCHAR>(dest, dest + 6),
              std::vector<UCHAR>(card_->Settings().mac.begin(), card_->Settings().mac.end()));
    EXPECT_EQ(std::vector<UCHAR>(src, src + 6), Mac(LAB));
    char name[40];
    memset(name, '#', sizeof(name));
    unsigned nameSize = sizeof(name);
    EXPECT_EQ(nameGet(name, &nameSize), QX_SUCCESS);
    EXPECT_EQ(nameSize, 32u);
    EXPECT_EQ(std::string(name, sizeof(name)), "Sala-3" + std::string(26, '\0') + "########");

    EXPECT_EQ(mode(0, 0), QX_SUCCESS);
    EXPECT_EQ(disconnect(), QX_SUCCESS);
}

// A register written through the library reads back through it: the driver copies the card's
// answer words into the program's command record.
TEST_F(LibraryInAir, ARegisterWrittenReadsBackThroughTheLibrary) {
    StartInAir();
    using ReadMifFn = int(WINAPI*)(unsigned, unsigned*);
    using WriteMifFn = int(WINAPI*)(unsigned, unsigned);
    auto readMif = Export<ReadMifFn>("QXReadMIF");
    auto writeMif = Export<WriteMifFn>("QXWriteMIF");
    ASSERT_TRUE(readMif && writeMif);
    struct {
        unsigned address;
        unsigned value;
    } cases[] = {{0x00, 0x1234}, {0x10, 0xBEEF}, {0x7F, 0x0001}, {0xFF, 0xA5A5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(writeMif(c.address, c.value), QX_SUCCESS);
        EXPECT_EQ(card_->Register(0, static_cast<uint8_t>(c.address)), c.value);
        unsigned read = 0;
        ASSERT_EQ(readMif(c.address, &read), QX_SUCCESS);
        EXPECT_EQ(read, c.value);
    }
    unsigned untouched = 0xFFFF;
    ASSERT_EQ(readMif(0x20, &untouched), QX_SUCCESS);
    EXPECT_EQ(untouched, 0u);
}

} // namespace
