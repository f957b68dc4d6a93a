// The OS, device and registry module is compiled into the library and into the applet, and a
// process may hold both (the Client Manager loads the library, the library loads the applet):
// each copy keeps its own state. Here the built library holds the driver's one connection
// through its global channel context while the applet's model, with its own copy of the module,
// builds its adapter list and opens a connection of its own beside it, and the built applet
// module is loaded and unloaded meanwhile; the library's connection is untouched by all of it.
#include "applet_fixture.h"

#include "package_modules.h"
#include "uil.h"

namespace {

using namespace applettest;
using qxtest::Proc;

typedef int(WINAPI* VoidFn)();
typedef int(WINAPI* LtvFn)(Ltv*);

TEST_F(AppletMachineTest, TheAppletsCopyOfTheModuleKeepsItsOwnStateBesideTheLibrarys) {
    Install(1, XP);
    Plug(1);
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);
    auto connect = Proc<VoidFn>(library, "QXConnect");
    auto disconnect = Proc<VoidFn>(library, "QXDisconnect");
    auto get = Proc<LtvFn>(library, "QXGenericGet");
    ASSERT_TRUE(connect && disconnect && get);
    ASSERT_EQ(connect(), QX_SUCCESS);

    HMODULE applet = LoadLibraryA(QX_APPLET_FILE);
    ASSERT_NE(applet, nullptr);
    // This copy's global channel context is not the library's.
    EXPECT_EQ(UilGlobalContext(), nullptr);
    ASSERT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
    AdapterNode* node = SelectedAdapter();
    // The driver serves the library: the applet's open is told so, and the adapter counts.
    EXPECT_TRUE(AdapterPresent(node));
    EXPECT_NE(AdapterConnection(node), nullptr);
    FreeAdapterList();
    FreeLibrary(applet);
    EXPECT_EQ(GetModuleHandleA(QX_APPLET_FILE), nullptr); // really unloaded

    LtvBuffer<15> info{};
    info.Record.L = 15;
    info.Record.T = CFG_DRV_INFO;
    EXPECT_EQ(get(&info.Record), QX_SUCCESS);
    EXPECT_EQ(info.Record.Value[4], QX_DRIVER_VERSION_WORD);
    EXPECT_EQ(disconnect(), QX_SUCCESS);
    FreeLibrary(library);
}

} // namespace
