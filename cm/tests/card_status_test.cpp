// The card status record: the nested connection, the result reporter and the quick evaluation
// over stand-in exports (for answers the real driver cannot be made to give), and the detailed
// update's thresholds and smoothing end to end in an air.
#include "cm_fixture.h"
#include "stand_ins.h"

#include "core/compat_range.h"
#include "core/status_refresh.h"
#include "diag/diag_engine.h"

#include <cstring>

namespace {

using namespace cmtest;

// The stand-in library: each export counts its calls and answers what the test set.
struct Script {
    int connects = 0, disconnects = 0, unblocks = 0;
    int connectAnswer = QX_SUCCESS, disconnectAnswer = QX_SUCCESS, unblockAnswer = QX_SUCCESS;
    int flags = DRV_CARD_PRESENT | DRV_RADIO_ENABLED;
    int port = CONN_ASSOCIATED;
    int quality = 30, rawNoise = 50;
} g;

int WINAPI FakeConnect() {
    ++g.connects;
    return g.connectAnswer;
}
int WINAPI FakeDisconnect() {
    ++g.disconnects;
    return g.disconnectAnswer;
}
int WINAPI FakeUnblock() {
    ++g.unblocks;
    return g.unblockAnswer;
}
int WINAPI FakeErrorString(char* text, unsigned* size) {
    std::strncpy(text, "error del controlador", *size);
    return QX_SUCCESS;
}
int WINAPI FakeDriverInfo(DriverInfoBuffer* info) {
    std::strcpy(info->Name, "QXZEB51");
    info->Flags = g.flags;
    return QX_SUCCESS;
}
int WINAPI FakePortStatus(int* port) {
    *port = g.port;
    return QX_SUCCESS;
}
int WINAPI FakeQuality(CommunicationsQualityBuffer* b) {
    b->Quality = g.quality;
    b->RawNoise = g.rawNoise;
    return QX_SUCCESS;
}

class CardStatusStandIn : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        g = Script{};
        BindApiForTest(API_QXConnect, Proc(FakeConnect));
        BindApiForTest(API_QXDisconnect, Proc(FakeDisconnect));
        BindApiForTest(API_QXUnblock, Proc(FakeUnblock));
        BindApiForTest(API_QXGeneralErrorStringGet, Proc(FakeErrorString));
        BindApiForTest(API_QXDriverInfoGet, Proc(FakeDriverInfo));
        BindApiForTest(API_QXPortStatusGet, Proc(FakePortStatus));
        BindApiForTest(API_QXCommunicationsQualityGet, Proc(FakeQuality));
        CardStatus().libraryFileName = "qazeb51.dll";
        CardStatus().apiLibraryStatus = PROBE_USABLE;
    }
};

TEST_F(CardStatusStandIn, NestedConnectionsCallTheLibraryOnceEachWay) {
    const CardStatusRecord& card = CardStatus();
    int depths[5];
    depths[0] = card.connectionDepth;
    ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
    depths[1] = card.connectionDepth;
    ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
    depths[2] = card.connectionDepth;
    ApiDisconnect();
    depths[3] = card.connectionDepth;
    ApiDisconnect();
    depths[4] = card.connectionDepth;
    EXPECT_EQ(std::vector<int>(depths, depths + 5), (std::vector<int>{0, 2, 3, 2, 0}));
    EXPECT_EQ(g.connects, 1);
    EXPECT_EQ(g.disconnects, 1);
}

// Every result code through the reporter: the status code, the texts and the tools allowed.
TEST_F(CardStatusStandIn, ReportedResultsSetTheStatus) {
    struct Case {
        int code;
        int status;
        int icon;
        std::string shortText;
        std::string detail;
        bool diagnose, profiles;
    } cases[] = {
        {QX_NOT_CONNECTED, CS_NO_DRIVER, 1,
         W("No hay ningún controlador de tarjeta de red inalámbrica"),
         W("No hay ningún controlador de tarjeta de red inalámbrica"), false, true},
        {QX_IN_USE, CS_DRIVER_IN_USE, 1,
         W("Otra utilidad está usando el controlador de tarjeta de red inalámbrica"),
         W("Otra utilidad está usando el controlador de tarjeta de red inalámbrica"), false, true},
        {QX_GENERAL_ERROR, CS_GENERAL_ERROR, 0, W("La tarjeta de red inalámbrica no funciona"),
         "error del controlador", true, true},
        {QX_DATA_NOT_AVAILABLE, CS_GENERAL_ERROR, 0, W("La tarjeta de red inalámbrica no funciona"),
         "Desconocido (9005)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        CardStatus().profilesAllowed = false;
        ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
        EXPECT_EQ(ReportApiResult(c.code), c.code);
        const CardStatusRecord& card = CardStatus();
        EXPECT_EQ(card.statusCode, c.status);
        EXPECT_EQ(card.iconLevel, c.icon);
        EXPECT_EQ(card.shortText, c.shortText);
        EXPECT_EQ(card.detailText, c.detail);
        EXPECT_EQ(card.diagnoseAllowed, c.diagnose);
        EXPECT_EQ(card.profilesAllowed, c.profiles);
        // Everything but "in use" lets the driver go.
        EXPECT_EQ(card.connectionDepth, c.code == QX_IN_USE ? 2 : 0);
        ApiDisconnectAll();
    }
    ReportApiResult(QX_SUCCESS);
    EXPECT_TRUE(CardStatus().profilesAllowed);
}

TEST_F(CardStatusStandIn, AFailedConnectIsReportedAndAnsweredAsNotConnected) {
    g.connectAnswer = QX_DATA_NOT_AVAILABLE;
    EXPECT_EQ(ApiConnect(-1), QX_NOT_CONNECTED);
    EXPECT_EQ(CardStatus().statusCode, CS_GENERAL_ERROR);
    EXPECT_EQ(CardStatus().detailText, "Desconocido (9005)");
    EXPECT_EQ(CardStatus().connectionDepth, 0);
    // An incompatible library is never called at all.
    CardStatus().apiLibraryStatus = PROBE_INCOMPATIBLE;
    EXPECT_EQ(ApiConnect(-1), QX_NOT_CONNECTED);
    EXPECT_EQ(g.connects, 1);
}

// A disconnect or unblock that fails reports "disconnect all": it must find the connection
// already gone, not call the library again and again.
TEST_F(CardStatusStandIn, AFailingDisconnectOrUnblockIsCalledOnce) {
    g.disconnectAnswer = QX_GENERAL_ERROR;
    g.unblockAnswer = QX_GENERAL_ERROR;
    ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
    CardStatus().blocked = true;
    ApiDisconnect();
    EXPECT_EQ(g.disconnects, 1);
    EXPECT_EQ(g.unblocks, 1);
    EXPECT_EQ(CardStatus().connectionDepth, 0);
    EXPECT_FALSE(CardStatus().blocked);
    EXPECT_EQ(CardStatus().statusCode, CS_GENERAL_ERROR);
}

// The tray's icon and text by quality value and noise: 0..1 poor, 2..15 marginal (a weak
// signal on a quiet channel, else interference), 16..25 good, 26 and more excellent.
TEST_F(CardStatusStandIn, TheTrayIconFollowsTheQualityThresholdsAndTheNoiseRule) {
    struct Case {
        int quality, rawNoise, icon;
        std::string text;
    } cases[] = {
        {1, 50, 6, W("Conexión por radio: Mala")},
        {2, 59, 7, W("Conexión por radio: Marginal (Señal baja)")},
        {15, 60, 7, W("Conexión por radio: Marginal (Interferencia)")},
        {15, 30, 7, W("Conexión por radio: Marginal (Señal baja)")}, // below the floor: -102 dBm
        {16, 60, 8, W("Conexión por radio: Buena")},
        {25, 60, 8, W("Conexión por radio: Buena")},
        {26, 60, 9, W("Conexión por radio: Excelente")},
    };
    for (const Case& c : cases) {
        g.quality = c.quality;
        g.rawNoise = c.rawNoise;
        const RefreshResult r = RunStatusRefresh();
        EXPECT_EQ(r.icon, c.icon) << c.quality;
        EXPECT_EQ(r.text, c.text) << c.quality;
    }
}

TEST_F(CardStatusStandIn, TheTrayShowsTheStatesBeforeTheLink) {
    struct Case {
        int flags, port, icon;
        std::string text;
    } cases[] = {
        {DRV_CARD_PRESENT | DRV_PRIMARY_MISMATCH, CONN_ASSOCIATED, 0,
         "Este controlador no es compatible con el firmware de la tarjeta."},
        {DRV_CARD_PRESENT, CONN_ASSOCIATED, 1, "La tarjeta se ha inhabilitado."},
        {DRV_CARD_PRESENT | DRV_RADIO_ENABLED | DRV_AP_MODE, CONN_ASSOCIATED, 3,
         W("Funcionando como estación base ")},
        {DRV_CARD_PRESENT | DRV_RADIO_ENABLED, CONN_SEARCHING, 4, "Buscando red"},
        {DRV_CARD_PRESENT | DRV_RADIO_ENABLED, CONN_OUT_OF_RANGE, 5,
         W("Conexión por radio: Fuera del alcance")},
        {DRV_CARD_PRESENT | DRV_RADIO_ENABLED, CONN_PEER_TO_PEER, 2,
         W("Conexión por radio: Par a par")},
        {DRV_CARD_PRESENT | DRV_RADIO_ENABLED, CONN_DISABLED, 0, "La tarjeta no funciona"},
    };
    for (const Case& c : cases) {
        g.flags = c.flags;
        g.port = c.port;
        const RefreshResult r = RunStatusRefresh();
        EXPECT_EQ(r.icon, c.icon) << c.text;
        EXPECT_EQ(r.text, c.text);
    }
}

// The detailed update through the real library and driver: the driver passes the identity and
// range checks, and a worse quality level shows only when read twice in a row.
class CardStatusInAir : public CmTest {
protected:
    void Hold(size_t station, uint8_t signal, uint8_t noise) {
        qxsim::Level l;
        l.atNs = 0;
        l.signal = signal;
        l.noise = noise;
        air_->SetLevels(station, {l});
    }
    int Update() {
        EXPECT_EQ(ApiConnect(-1), QX_SUCCESS);
        UpdateCardStatus();
        ApiDisconnect();
        return CardStatus().statusCode;
    }
};

TEST_F(CardStatusInAir, AWorseLevelShowsOnlyWhenReadTwice) {
    const size_t office = air_->AddBaseStation("Oficina", OFFICE, 6, 110, 58);
    ASSERT_TRUE(PlugAdapter());
    SelectApiLibrary();
    ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    // Signal over noise in the card's units is the quality value.
    const uint8_t excellent = 58 + 40, marginal = 58 + 10;
    struct Step {
        uint8_t signal;
        int shown;
    } sequences[][3] = {
        {{excellent, CS_EXCELLENT}, {marginal, CS_EXCELLENT}, {marginal, CS_MARGINAL}},
        {{marginal, CS_MARGINAL}, {excellent, CS_EXCELLENT}, {excellent, CS_EXCELLENT}},
    };
    for (const auto& sequence : sequences) {
        CardStatus().previousRawLevel = 0;
        for (const Step& s : sequence) {
            Hold(office, s.signal, 58);
            EXPECT_EQ(Update(), s.shown) << int(s.signal);
            EXPECT_EQ(CardStatus().compatResult, 0) << CardStatus().detailText;
        }
    }
    EXPECT_TRUE(CardStatus().usbDriver);
    EXPECT_FALSE(CardStatus().driverIdentityText.empty());
}

TEST_F(CardStatusInAir, SearchingAndTheRadioOff) {
    ASSERT_TRUE(PlugAdapter());
    SelectApiLibrary();
    EXPECT_EQ(Update(), CS_SEARCHING);
    EXPECT_EQ(CardStatus().iconLevel, 4);
    ASSERT_EQ(ApiConnect(-1), QX_SUCCESS);
    ASSERT_EQ(CM_CALL(QXRadioStatusSet, 0), QX_SUCCESS);
    ApiDisconnect();
    Wait(300);
    EXPECT_EQ(Update(), CS_CARD_DISABLED);
    EXPECT_EQ(CardStatus().shortText, "La tarjeta se ha inhabilitado.");
}

// Stand-ins over the real library for what the driver cannot be made to answer: an export that
// fails with 9005, the driver's flags with AP mode added, and the driver's identity and supplier
// range read through counting wrappers.
template <typename... A> int WINAPI FailingRead(A...) {
    return QX_DATA_NOT_AVAILABLE;
}

struct RealReads {
    FARPROC driverInfo = nullptr, identity = nullptr, supRange = nullptr;
    int addedFlags = 0;
    int identityMinorDelta = 0;
    int identityVariant = 0;                       // 0: the driver's own
    const VariantBottomTop* rangeTriple = nullptr; // null: the driver's own first triple
    int rangeReads = 0;
    bool failRange = false;
} g_real;

template <typename Fn> Fn Real(FARPROC proc) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

int WINAPI DriverInfoInApMode(DriverInfoBuffer* info) {
    const int rc = Real<PFN_QXDriverInfoGet>(g_real.driverInfo)(info);
    info->Flags |= DRV_AP_MODE;
    return rc;
}
int WINAPI DriverInfoWithFlags(DriverInfoBuffer* info) {
    const int rc = Real<PFN_QXDriverInfoGet>(g_real.driverInfo)(info);
    info->Flags |= g_real.addedFlags;
    return rc;
}
int WINAPI CountedIdentity(IdentityBuffer* id) {
    const int rc = Real<PFN_QXDRVIdentityGet>(g_real.identity)(id);
    id->Minor = id->Minor + g_real.identityMinorDelta;
    if (g_real.identityVariant != 0)
        id->Variant = g_real.identityVariant;
    return rc;
}
int WINAPI CountedSupRange(CompatibilityRangeBuffer* range) {
    ++g_real.rangeReads;
    if (g_real.failRange)
        return QX_DATA_NOT_AVAILABLE;
    const int rc = Real<PFN_QXDRVSupRangeGet>(g_real.supRange)(range);
    if (g_real.rangeTriple != nullptr)
        range->Vbt[0] = *g_real.rangeTriple;
    return rc;
}

class CardUpdateFailures : public CardStatusInAir {
protected:
    void SetUp() override {
        CardStatusInAir::SetUp();
        air_->AddBaseStation("Oficina", OFFICE, 6, 110, 58);
        ASSERT_TRUE(PlugAdapter());
        SelectApiLibrary();
        ASSERT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
        g_real = RealReads{};
        g_real.driverInfo = ApiProc(API_QXDriverInfoGet);
        g_real.identity = ApiProc(API_QXDRVIdentityGet);
        g_real.supRange = ApiProc(API_QXDRVSupRangeGet);
        // Every read of the update runs while the status window is open.
        CardStatus().statusWindowClosed = false;
    }
};

// Each read of the detailed update failing in turn ends the update with the status its result
// maps to: no later step may overwrite the failure with a status of the port state.
TEST_F(CardUpdateFailures, AFailingReadEndsTheUpdateWithItsStatus) {
    struct Case {
        const char* read;
        ApiIndex index;
        FARPROC failing;
        bool apMode;
        int stateAfter; // the connection state the update leaves
    } cases[] = {
        {"driver identity", API_QXDRVIdentityGet, Proc(FailingRead<IdentityBuffer*>), false,
         CONN_NONE},
        {"USB bridge identity", API_QXUBIIdentityGet, Proc(FailingRead<IdentityBuffer*>), false,
         CONN_NONE},
        {"USB boot loader identity", API_QXUDIIdentityGet, Proc(FailingRead<IdentityBuffer*>),
         false, CONN_NONE},
        {"driver information", API_QXDriverInfoGet, Proc(FailingRead<DriverInfoBuffer*>), false,
         CONN_NONE},
        {"network name in AP mode", API_QXSSIDGet, Proc(FailingRead<char*, unsigned*>), true,
         CONN_NONE},
        {"encryption", API_QXEncryptionEnabledGet, Proc(FailingRead<int*>), false, CONN_NONE},
        {"desired network name", API_QXSSIDGet, Proc(FailingRead<char*, unsigned*>), false,
         CONN_NONE},
        {"own address", API_QXOwnMACAddressGet, Proc(FailingRead<unsigned char*>), false,
         CONN_NONE},
        {"port status", API_QXPortStatusGet, Proc(FailingRead<int*>), false, CONN_NONE},
        {"current network name", API_QXCurrentSSIDGet, Proc(FailingRead<char*, unsigned*>), false,
         CONN_ASSOCIATED},
        {"channel", API_QXCurrentChannelGet, Proc(FailingRead<int*>), false, CONN_ASSOCIATED},
        {"BSSID", API_QXCurrentBSSIDGet, Proc(FailingRead<unsigned char*>), false, CONN_ASSOCIATED},
        {"quality", API_QXCommunicationsQualityGet, Proc(FailingRead<CommunicationsQualityBuffer*>),
         false, CONN_ASSOCIATED},
        {"rate", API_QXCurrentUsedRatesGet, Proc(FailingRead<int*>), false, CONN_ASSOCIATED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const FARPROC real = ApiProc(c.index);
        if (c.apMode)
            BindApiForTest(API_QXDriverInfoGet, Proc(DriverInfoInApMode));
        // A sound update first, so that every field holds a value the failure must not keep.
        EXPECT_EQ(Update(), c.apMode ? CS_BASE_STATION : CS_EXCELLENT);
        CardStatus().connectionState = CONN_NONE;
        BindApiForTest(c.index, c.failing);
        EXPECT_EQ(Update(), CS_GENERAL_ERROR);
        const CardStatusRecord& card = CardStatus();
        EXPECT_EQ(card.detailText, "Desconocido (9005)");
        EXPECT_EQ(card.shortText, W("La tarjeta de red inalámbrica no funciona"));
        EXPECT_EQ(card.connectionDepth, 0);
        EXPECT_EQ(card.connectionState, c.stateAfter);
        BindApiForTest(c.index, real);
        BindApiForTest(API_QXDriverInfoGet, g_real.driverInfo);
    }
}

// The driver's supplier range is read once per driver identity, and only a read that succeeded
// settles the identity: after a failed read the next update reads it again.
TEST_F(CardUpdateFailures, TheDriversRangeIsReadAgainOnlyForANewIdentityOrAfterAFailure) {
    BindApiForTest(API_QXDRVIdentityGet, Proc(CountedIdentity));
    BindApiForTest(API_QXDRVSupRangeGet, Proc(CountedSupRange));
    struct Step {
        const char* what;
        int minorDelta;
        bool failRange;
        int rangeReads; // reads so far
        int status;
    } steps[] = {
        {"first update", 0, false, 1, CS_EXCELLENT},
        {"same card", 0, false, 1, CS_EXCELLENT},
        {"new card", 1, true, 2, CS_GENERAL_ERROR},
        {"the range read after the failure", 1, false, 3, CS_EXCELLENT},
        {"same card again", 1, false, 3, CS_EXCELLENT},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        g_real.identityMinorDelta = s.minorDelta;
        g_real.failRange = s.failRange;
        EXPECT_EQ(Update(), s.status) << CardStatus().detailText;
        EXPECT_EQ(g_real.rangeReads, s.rangeReads);
        EXPECT_EQ(CardStatus().compatResult, 0);
    }
}

// The components' checks as the card status shows them: the driver against this program, and
// the firmware checks the driver's flags ask for.
TEST_F(CardUpdateFailures, TheComponentChecksShowTheirStatusAndDetail) {
    const VariantBottomTop older = {51, 2, 2}; // the program's actor triple is (51, 8, 8)
    struct Case {
        const char* what;
        const VariantBottomTop* driverRange;
        int driverVariant;
        int addedFlags;
        int status;
        int compatResult;
        std::string detail;
    } cases[] = {
        {"a driver older than the program needs", &older, 0, 0, CS_PROGRAM_INCOMPATIBLE,
         COMPAT_SUPPLIER_OLDER,
         W("Controlador - Utilidad  incompatibilidad\r\nUtilidad  más nuevo que Controlador")},
        {"a primary-firmware mismatch flagged by a driver of variant 3", nullptr, 3,
         DRV_PRIMARY_MISMATCH, CS_DRIVER_PRIMARY, 0,
         W("Firmware principal - Controlador  incompatibilidad\r\nSe ha encontrado una versión "
           "anterior de hardware")},
        {"a station-firmware mismatch whose ranges agree", nullptr, 0, DRV_STATION_MISMATCH,
         CS_DRIVER_STATION, 0, "Desconocido"},
    };
    BindApiForTest(API_QXDRVIdentityGet, Proc(CountedIdentity));
    BindApiForTest(API_QXDRVSupRangeGet, Proc(CountedSupRange));
    BindApiForTest(API_QXDriverInfoGet, Proc(DriverInfoWithFlags));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_real.rangeTriple = c.driverRange;
        g_real.identityVariant = c.driverVariant;
        g_real.addedFlags = c.addedFlags;
        // Each case is a driver of another identity, so that its range is read.
        ++g_real.identityMinorDelta;
        EXPECT_EQ(Update(), c.status);
        const CardStatusRecord& card = CardStatus();
        EXPECT_EQ(card.detailText, c.detail);
        EXPECT_EQ(card.compatResult, c.compatResult);
        // No tool is offered (the profiles come back with the disconnect's success).
        EXPECT_FALSE(card.diagnoseAllowed || card.linkTestAllowed || card.siteMonitorAllowed);
    }
}

} // namespace
