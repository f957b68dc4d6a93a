// Finding, probing and binding the configuration library among the system folder's files, end
// to end: the built library through the real driver to the emulated adapter.
#include "cm_fixture.h"

#include "core/compat_range.h"
#include "core/status_refresh.h"

#include "desktop/desktop.h"
#include "qx_settings.h"

namespace {

using namespace cmtest;

class Binding : public CmTest {};

TEST_F(Binding, ThePackagesLibraryIsChosenBoundToLevelFiveAndSuitsTheProgram) {
    air_->AddBaseStation("Oficina", OFFICE, 6, 100, 50);
    ASSERT_TRUE(PlugAdapter());
    SelectApiLibrary();
    const CardStatusRecord& card = CardStatus();
    EXPECT_EQ(card.apiLibraryStatus, PROBE_USABLE);
    EXPECT_EQ(card.libraryFileName, QX_LIBRARY_FILE);
    EXPECT_EQ(card.osType, 32); // the machine's default Windows XP
    // The package's library has no multi-adapter exports: level 5, QXConnectNIC unbound.
    EXPECT_EQ(BindingLevel(), 5);
    EXPECT_EQ(ApiProc(API_QXConnectNIC), nullptr);
    EXPECT_NE(ApiProc(API_QXActiveProfileNumberGet), nullptr);
    // The library's supplier range is what the program's actor range (1, 2, 2) accepts.
    CompatibilityRangeBuffer supplier = EmptyRange();
    ASSERT_EQ(CM_CALL(QXDAISupRangeGet, &supplier), QX_SUCCESS);
    EXPECT_EQ(CheckCompatRange(supplier, ActorRange(ACTOR_IF_LIBRARY)), COMPAT_OK);
    // The connection wrapper reaches the driver through the bound table.
    const RefreshResult r = RunStatusRefresh();
    EXPECT_EQ(r.connect, QX_SUCCESS);
    EXPECT_EQ(r.portStatus, CONN_ASSOCIATED);
    EXPECT_EQ(r.disconnect, QX_SUCCESS);
}

// The range check against the library's actor range (1, 2, 2): each of its four answers. Only
// the supplier's first triple counts; roles and an empty actor make it not applicable.
TEST(CompatRange, EachAnswerOfTheCheck) {
    struct Case {
        const char* what;
        int role, variant, bottom, top;
        int answer;
    } const cases[] = {
        {"the same range", COMP_ROLE_SUPL, 1, 2, 2, COMPAT_OK},
        {"a range around it", COMP_ROLE_SUPL, 1, 1, 3, COMPAT_OK},
        {"supplier newer", COMP_ROLE_SUPL, 1, 3, 3, COMPAT_SUPPLIER_NEWER},
        {"supplier older", COMP_ROLE_SUPL, 1, 1, 1, COMPAT_SUPPLIER_OLDER},
        {"another variant", COMP_ROLE_SUPL, 2, 2, 2, COMPAT_NOT_APPLICABLE},
        {"not a supplier", COMP_ROLE_ACT, 1, 2, 2, COMPAT_NOT_APPLICABLE},
    };
    const CompatibilityRangeBuffer& actor = ActorRange(ACTOR_IF_LIBRARY);
    for (const Case& c : cases) {
        CompatibilityRangeBuffer supplier = EmptyRange();
        supplier.Role = c.role;
        supplier.Num = 2;
        supplier.Vbt[0] = {c.variant, c.bottom, c.top};
        supplier.Vbt[1] = {1, 2, 2}; // never looked at
        EXPECT_EQ(CheckCompatRange(supplier, actor), c.answer) << c.what;
    }
    CompatibilityRangeBuffer supplier = EmptyRange();
    supplier.Role = COMP_ROLE_SUPL;
    supplier.Num = 1;
    supplier.Vbt[0] = {1, 2, 2};
    CompatibilityRangeBuffer other = actor;
    other.Role = COMP_ROLE_SUPL;
    EXPECT_EQ(CheckCompatRange(supplier, other), COMPAT_NOT_APPLICABLE) << "not an actor";
    other = actor;
    other.Num = 0;
    EXPECT_EQ(CheckCompatRange(supplier, other), COMPAT_NOT_APPLICABLE) << "an empty actor";
}

// Only names of 11 characters or more whose characters 5 and 6 name a known driver variant are
// probed; a library whose driver does not carry its name is not usable; several usable ones
// are reported once and the first listed is bound.
TEST_F(Binding, CandidatesAreFilteredProbedAndSortedIntoBins) {
    ASSERT_TRUE(PlugAdapter());
    for (const char* copy : {"qazeb.dll", "qazeb77.dll", "qazeb48b.dll", "qazeb51b.dll"})
        ASSERT_TRUE(InstallAs(QX_LIBRARY_FILE, copy));
    // A module without even the first group of exports is no candidate at all.
    ASSERT_TRUE(InstallAs(QX_CMRES_FILE, "qazeb52.dll"));
    EXPECT_EQ(FindApiLibraries("zeb"), "$M$qazeb51.dll");
    const CandidateBins& bins = LastCandidateBins();
    ASSERT_EQ(bins.counts[0], 2); // not qazeb.dll, qazeb77.dll, nor qazeb48b.dll (driver 51)
    EXPECT_EQ(bins.names[0][0], "qazeb51.dll");
    EXPECT_EQ(bins.names[0][1], "qazeb51b.dll");
    EXPECT_EQ(bins.counts[1] + bins.counts[2] + bins.counts[3], 0);
    EXPECT_FALSE(ApiLibraryLoaded()); // each probe's library is let go

    qxhost::DesktopAnswerMessageBox(IDOK);
    SelectApiLibrary();
    EXPECT_EQ(CardStatus().libraryFileName, "qazeb51.dll");
    EXPECT_EQ(CardStatus().apiLibraryStatus, PROBE_USABLE);
    const auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              W("Hay varias tarjetas inalámbricas.\nSe utilizará la primera tarjeta activa."));
}

// Without the adapter the library still suits the program but cannot connect: chosen with
// result 2, and every tick shows the missing driver.
TEST_F(Binding, WithoutTheAdapterTheLibraryIsChosenButTheTrayShowsNoDriver) {
    SelectApiLibrary();
    EXPECT_EQ(CardStatus().apiLibraryStatus, PROBE_NO_CONNECTION);
    EXPECT_EQ(CardStatus().libraryFileName, QX_LIBRARY_FILE);
    const RefreshResult r = RunStatusRefresh();
    EXPECT_EQ(r.connect, QX_NOT_CONNECTED);
    EXPECT_EQ(r.icon, 1);
    EXPECT_EQ(r.text, W("No hay ningún controlador de tarjeta de red inalámbrica"));
}

// A driver held by another program: the probe says so (result 3) and the tray tells it.
TEST_F(Binding, ADriverInUseByAnotherProgramIsToldApart) {
    ASSERT_TRUE(PlugAdapter());
    // Another program's copy of the library, with its own connection.
    ASSERT_TRUE(InstallAs(QX_LIBRARY_FILE, "other.dll"));
    HMODULE other = LoadLibraryA("C:\\Windows\\System32\\other.dll");
    ASSERT_NE(other, nullptr);
    auto connect = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(other, "QXConnect")));
    auto disconnect = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(other, "QXDisconnect")));
    ASSERT_EQ(connect(), QX_SUCCESS);
    SelectApiLibrary();
    EXPECT_EQ(CardStatus().apiLibraryStatus, PROBE_IN_USE);
    const RefreshResult r = RunStatusRefresh();
    EXPECT_EQ(r.connect, QX_IN_USE);
    EXPECT_EQ(r.text, W("Otra utilidad está usando el controlador de tarjeta de red inalámbrica"));
    EXPECT_TRUE(CardStatus().driverInUse);
    disconnect();
    FreeLibrary(other);
}

// After an unload nothing of the old library can be called: the table is empty and calls are
// refused.
TEST_F(Binding, UnloadingClearsEveryBoundPointer) {
    ASSERT_TRUE(PlugAdapter());
    SelectApiLibrary();
    ASSERT_NE(ApiProc(API_QXConnect), nullptr);
    UnloadApiLibrary();
    for (int i = 0; i < API_COUNT; ++i)
        EXPECT_EQ(ApiProc(static_cast<ApiIndex>(i)), nullptr) << ApiExportName(ApiIndex(i));
    EXPECT_EQ(BindingLevel(), 0);
    EXPECT_EQ(CM_CALL(QXConnect), QX_NOT_CONNECTED);
}

} // namespace
