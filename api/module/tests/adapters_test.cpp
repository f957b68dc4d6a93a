/*
 * Checks how adapters are found in the registry on each Windows family, and how service, device
 * and VxD names are built. The fixture describes a machine as version settings plus registry
 * entries, and Collect gathers what EnumAdapters reports into g_found for comparison with an
 * expected list in order. Tests that need a machine call Machine first, because it also refreshes
 * the detected system type; the plain name tests work on strings alone.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "adapters.h"
#include "machine_test.h"
#include "os.h"
#include "qx_settings.h"
#include "registry.h"

namespace {

// The setup class GUID of network adapters on the NT family. It is a macro rather than a constant
// so that it can be joined to neighbouring string literals.
#define NET_CLASS "{4D36E972-E325-11CE-BFC1-08002BE10318}"
const char PCCARD_ID[] = "TESTCO-WAVE_CARD-1A2B";
const char PCI_ID[] = "VEN_7A65&DEV_0B48";

// One registry value to install. A non-null text wins and the number is then ignored, which is why
// the text rows end in 0.
struct Entry {
    const char* path;
    const char* name;
    const char* text; // null: the number below, as REG_DWORD
    DWORD number;
};

struct Found {
    std::string path;
    std::string name;
    int bus;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument lookup and uses it to show readable entries when two lists
// differ.
void PrintTo(const Found& f, std::ostream* os) {
    *os << "{" << f.path << ", " << f.name << ", " << f.bus << "}";
}

std::vector<Found> g_found;
// Collect refuses once g_found holds this many entries. The default of 1000 is far above what
// these tests install, so it acts as no limit.
int g_accept = 1000; // how many adapters the callback takes before it says stop

// The callback gets no context argument, so its results have to go into globals. It answers 1 for
// an adapter it took and 0 for one it refused.
int Collect(const char* path, const char* name, int bus) {
    if (static_cast<int>(g_found.size()) >= g_accept) {
        return 0;
    }
    g_found.push_back({path, name, bus});
    return 1;
}

class AdapterTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The globals outlive a single test. Without this reset, the limit of 10 left by
        // CallbackDecidesHowManyAreCounted would reach the tests that run after it.
        g_found.clear();
        g_accept = 1000;
    }
    // Sets the system and installs registry entries, as a new process would find them.
    void Machine(const std::string& windows, const std::vector<Entry>& entries) {
        SetMachineIni("[windows]\n" + windows);
        // ModuleOSType detects only while the type is unknown, so a type left by an earlier test
        // would stay in force without this explicit detection.
        DetectOSType(nullptr, 0);
        for (const Entry& e : entries) {
            if (e.text != nullptr) {
                // A failed ASSERT leaves only this helper, not the test that called it, so the
                // test goes on with the entries installed so far.
                ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, e.path, e.name, e.text), 1);
            } else {
                ASSERT_EQ(RegWriteDwordValue(HKEY_LOCAL_MACHINE, e.path, e.name, e.number), 1);
            }
        }
    }
    // Collects a fresh list for one id list. The returned count must match what Collect took, so
    // each caller checks the return value of EnumAdapters as well. g_accept is left alone.
    std::vector<Found> Enumerate(const char* const* list) {
        g_found.clear();
        int count = EnumAdapters(Collect, list, QX_PRODUCT_CODE);
        EXPECT_EQ(count, static_cast<int>(g_found.size()));
        return g_found;
    }
};

// In DetectOSType's terms these four are OS_WIN2001 (NT platform, 5.1), OS_WIN2000 (5.0), OS_WINNT
// (4.0) and OS_WIN98 (Windows platform, 4.10, a minor version above 9). Each line ends in a
// newline because Machine puts the text straight behind the section header.
const char XP[] = "platform = 2\nmajor = 5\nminor = 1\n";
const char W2K[] = "platform = 2\nmajor = 5\nminor = 0\n";
const char NT4[] = "platform = 2\nmajor = 4\nminor = 0\n";
const char W98[] = "platform = 1\nmajor = 4\nminor = 10\n";

#define XP_USB "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID
#define XP_CLASS "System\\CurrentControlSet\\Control\\Class\\" NET_CLASS

TEST(AdapterClassify, HardwareIdForms) {
    struct Case {
        const char* id;
        bool usb, pci;
    };
    // Letter case does not matter, and text behind the device number is allowed. An id needs both
    // halves: a vendor part alone is neither USB nor PCI.
    const Case cases[] = {
        {"VID_7A65&PID_0B51", true, false},
        {"vid_7a65&pid_0b51", true, false},
        {"Vid_7A65#Pid_0B51", true, false}, // the separator is not examined
        {"VID_7A6&PID_0B51", false, false}, // three vendor digits: "PID_" is not at 9
        {"VEN_7A65&DEV_0B48", false, true},
        {"ven_7a65&dev_0b48&SUBSYS_00000000&REV_01", false, true},
        {"VID_7A65", false, false},
        {"TESTCO-WAVE_CARD-1A2B", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IsUsbHardwareId(c.id), c.usb);
        EXPECT_EQ(IsPciHardwareId(c.id), c.pci);
    }
    EXPECT_FALSE(IsUsbHardwareId(nullptr));
    // Entry 1 is the USB id of the build's list, which stands between the two card ids. Reordering
    // that list breaks this line.
    EXPECT_TRUE(IsUsbHardwareId(HardwareIdList[1]));
}

TEST_F(AdapterTest, WindowsXpWalksEachBusInListOrder) {
    // The three adapters cover the three sources of a name. Instance 0001 has FriendlyName, which
    // wins over DeviceDesc; 0003 has only DeviceDesc; the card has neither and takes DriverDesc
    // from its driver key.
    Machine(XP, {
                    {XP_USB "\\0001", "Driver", NET_CLASS "\\0007", 0},
                    {XP_USB "\\0001", "FriendlyName", "USB one", 0},
                    {XP_USB "\\0001", "DeviceDesc", "not this", 0},
                    {XP_USB "\\0002", "DeviceDesc", "never installed", 0}, // no Driver: passed over
                    {XP_USB "\\0003", "Driver", NET_CLASS "\\0009", 0},
                    {XP_USB "\\0003", "DeviceDesc", "USB two", 0},
                    {"System\\CurrentControlSet\\Enum\\PCMCIA\\TESTCO-WAVE_CARD-1A2B\\1", "Driver",
                     NET_CLASS "\\0004", 0},
                    {XP_CLASS "\\0004", "DriverDesc", "Card from its driver key", 0},
                });
    // The card id comes first here although its entries were installed last, so the expected order
    // can only come from the list. Within the USB id the instances follow as 0001 and 0003.
    const char* const list[] = {PCCARD_ID, QX_USB_ENUM_ID, nullptr};
    std::vector<Found> expected = {
        {XP_CLASS "\\0004", "Card from its driver key", ADAPTER_BUS_PCCARD},
        {XP_CLASS "\\0007", "USB one", ADAPTER_BUS_USB},
        {XP_CLASS "\\0009", "USB two", ADAPTER_BUS_USB},
    };
    EXPECT_EQ(Enumerate(list), expected);

    // FindAdapterKey remembers the first adapter of the same order in AdapterKeyPath, so the
    // card's key 0004 wins over the USB keys.
    ASSERT_EQ(FindAdapterKey(list, QX_PRODUCT_CODE), 1);
    EXPECT_STREQ(AdapterKeyPath, XP_CLASS "\\0004");
    // The build's own list finds the USB adapters only (the test card is not one of its).
    ASSERT_EQ(FindAdapterKey(HardwareIdList, QX_PRODUCT_CODE), 1);
    EXPECT_STREQ(AdapterKeyPath, XP_CLASS "\\0007");
}

// The build's one list of ids, which the resource module and the co-installer carry too: each
// of its adapters is found under the id setup gave it, in the list's order.
TEST_F(AdapterTest, TheBuildsListFindsEachOfItsAdapters) {
    // The entries are installed as USB, second card, first card, an order that differs from the
    // expected one.
    Machine(XP, {
                    {XP_USB "\\0001", "Driver", NET_CLASS "\\0007", 0},
                    {XP_USB "\\0001", "DeviceDesc", "USB adapter", 0},
                    {"System\\CurrentControlSet\\Enum\\PCMCIA\\" QX_PCCARD2_HARDWARE_ID "\\1",
                     "Driver", NET_CLASS "\\0005", 0},
                    {"System\\CurrentControlSet\\Enum\\PCMCIA\\" QX_PCCARD2_HARDWARE_ID "\\1",
                     "DeviceDesc", "Second card", 0},
                    {"System\\CurrentControlSet\\Enum\\PCMCIA\\" QX_PCCARD_HARDWARE_ID "\\1",
                     "Driver", NET_CLASS "\\0004", 0},
                    {"System\\CurrentControlSet\\Enum\\PCMCIA\\" QX_PCCARD_HARDWARE_ID "\\1",
                     "DeviceDesc", "First card", 0},
                });
    std::vector<Found> expected = {
        {XP_CLASS "\\0004", "First card", ADAPTER_BUS_PCCARD},
        {XP_CLASS "\\0007", "USB adapter", ADAPTER_BUS_USB},
        {XP_CLASS "\\0005", "Second card", ADAPTER_BUS_PCCARD},
    };
    EXPECT_EQ(Enumerate(HardwareIdList), expected);
}

TEST_F(AdapterTest, Windows98UsesItsEnumAndClassRoots) {
    // The Driver value is relative to the class root: "Net\0002" ends up below Services\Class,
    // where the NT layout would have Control\Class and a GUID. The second adapter has no
    // description of its own and gets its name from DriverDesc there.
    Machine(W98, {
                     {"Enum\\USB\\" QX_USB_ENUM_ID "\\5&1F", "Driver", "Net\\0002", 0},
                     {"Enum\\USB\\" QX_USB_ENUM_ID "\\5&1F", "DeviceDesc", "Adapter 98", 0},
                     {"Enum\\PCMCIA\\TESTCO-WAVE_CARD-1A2B\\1", "Driver", "Net\\0001", 0},
                     {"System\\CurrentControlSet\\Services\\Class\\Net\\0001", "DriverDesc",
                      "Card 98", 0},
                     // The NT layout on the same machine is not looked at.
                     {XP_USB "\\0001", "Driver", NET_CLASS "\\0007", 0},
                 });
    const char* const list[] = {QX_USB_ENUM_ID, PCCARD_ID, nullptr};
    std::vector<Found> expected = {
        {"System\\CurrentControlSet\\Services\\Class\\Net\\0002", "Adapter 98", ADAPTER_BUS_USB},
        {"System\\CurrentControlSet\\Services\\Class\\Net\\0001", "Card 98", ADAPTER_BUS_PCCARD},
    };
    EXPECT_EQ(Enumerate(list), expected);
}

TEST_F(AdapterTest, Windows2000FindsThePciInstanceByItsIdPrefix) {
    const char pci[] = "System\\CurrentControlSet\\Enum\\PCI\\";
    // Entry keeps bare pointers, so these strings must live until Machine has written them. The
    // other key differs from ours in vendor and device, and must not be taken for a match.
    std::string other = std::string(pci) + "VEN_7A66&DEV_0001&SUBSYS_00000000&REV_01\\1";
    std::string ours = std::string(pci) + "VEN_7A65&DEV_0B48&SUBSYS_00000000&REV_01\\3&13C0&0&58";
    Machine(W2K, {
                     {other.c_str(), "Driver", NET_CLASS "\\0001", 0},
                     {ours.c_str(), "Driver", NET_CLASS "\\0003", 0},
                     {ours.c_str(), "FriendlyName", "PCI adapter", 0},
                 });
    const char* const list[] = {PCI_ID, nullptr};
    std::vector<Found> expected = {{XP_CLASS "\\0003", "PCI adapter", ADAPTER_BUS_PCI}};
    EXPECT_EQ(Enumerate(list), expected);

    // The buffer is both input and output: it starts as the enumeration root and comes back
    // extended by the bus and the full device key. The instance below that key, "3&13C0&0&58", is
    // not part of the answer.
    char key[ADAPTER_TEXT_SIZE] = ENUM_ROOT_NT;
    FindPciInstanceKey(PCI_ID, key, sizeof(key));
    EXPECT_STREQ(key,
                 "System\\CurrentControlSet\\Enum\\PCI\\VEN_7A65&DEV_0B48&SUBSYS_00000000&REV_01");
    // No instance of that id: the id itself stands in.
    char none[ADAPTER_TEXT_SIZE] = ENUM_ROOT_NT;
    FindPciInstanceKey("VEN_9999&DEV_9999", none, sizeof(none));
    EXPECT_STREQ(none, "System\\CurrentControlSet\\Enum\\PCI\\VEN_9999&DEV_9999");
}

TEST_F(AdapterTest, Nt4ProbesServicesOneToNineOfEachPattern) {
#define SVC "System\\CurrentControlSet\\Services\\"
    // Two name patterns are covered, QXZEB52 and QXZEB52B, each followed by one digit from 1 to 9.
    // A service counts as an adapter by its VendorDescription: the first has one and BusType 5 and
    // is expected as PCI, while the B9 service has no BusType and is expected as a PC card.
    Machine(
        NT4,
        {
            {SVC "QXZEB521\\Parameters", "BusType", nullptr, 5},
            {SVC "QXZEB521\\Parameters", "VendorDescription", "PCI on NT 4", 0},
            {SVC "QXZEB522\\Parameters", "BusType", nullptr, 1}, // no description: not an adapter
            {SVC "QXZEB52B9\\Parameters", "VendorDescription", "Card on NT 4", 0},
            {SVC "QXZEB5210\\Parameters", "VendorDescription", "instance 10 is never probed", 0},
            // Enumeration keys mean nothing on NT 4.
            {XP_USB "\\0001", "Driver", NET_CLASS "\\0007", 0},
        });
    std::vector<Found> expected = {
        {SVC "QXZEB521\\Parameters", "PCI on NT 4", ADAPTER_BUS_PCI},
        {SVC "QXZEB52B9\\Parameters", "Card on NT 4", ADAPTER_BUS_PCCARD},
    };
    // The id list must suit the system: NT 4 has its own list of service patterns, and the
    // hardware ids used elsewhere find nothing there.
    EXPECT_EQ(Enumerate(AdapterSearchList(OS_WINNT)), expected);
    EXPECT_TRUE(Enumerate(HardwareIdList).empty());
    EXPECT_EQ(AdapterSearchList(OS_WIN2001), HardwareIdList);

    char service[ADAPTER_TEXT_SIZE];
    ASSERT_TRUE(ServiceNameFromKeyPath(expected[1].path.c_str(), service, sizeof(service)));
    EXPECT_STREQ(service, "QXZEB52B9");
#undef SVC
}

TEST_F(AdapterTest, UnknownSystemFindsNothing) {
    // Platform 3 is neither Windows nor NT, so DetectOSType leaves OS_UNKNOWN. The USB entry would
    // be found on XP, which shows that the system type alone decides here.
    Machine("platform = 3\n", {{XP_USB "\\0001", "Driver", NET_CLASS "\\0007", 0}});
    EXPECT_TRUE(Enumerate(HardwareIdList).empty());
    EXPECT_EQ(FindAdapterKey(HardwareIdList, QX_PRODUCT_CODE), 0);
}

TEST_F(AdapterTest, CallbackDecidesHowManyAreCounted) {
    Machine(XP, {
                    {XP_USB "\\0001", "Driver", NET_CLASS "\\0001", 0},
                    {XP_USB "\\0002", "Driver", NET_CLASS "\\0002", 0},
                    {XP_USB "\\0003", "Driver", NET_CLASS "\\0003", 0},
                });
    struct Case {
        int accept, count;
    };
    // The count is of adapters the callback took, not of those present: with three installed, a
    // limit of 1 gives 1 and a limit of 10 gives 3. Collect goes on refusing once full, so this
    // does not show whether the search stops at the first refusal.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{10, 3}}) {
        SCOPED_TRACE(c.accept);
        g_found.clear();
        g_accept = c.accept;
        EXPECT_EQ(EnumAdapters(Collect, HardwareIdList, QX_PRODUCT_CODE), c.count);
    }
    // A null callback is accepted and gives a count of 0.
    EXPECT_EQ(EnumAdapters(nullptr, HardwareIdList, QX_PRODUCT_CODE), 0);
}

TEST_F(AdapterTest, OversizedRegistryTextsAreSkippedOrCut) {
    // Class root 38, backslash 1 and value 250 make 289 characters, so the whole adapter is
    // skipped, since a cut key path would name a different key.
    std::string longDriver(250, 'D'); // the driver key path would pass 255 characters
    // With its terminator this takes 259 bytes, exactly REG_READ_MAX. Unlike a path, a name may be
    // cut, so the adapter stays with the first ADAPTER_TEXT_SIZE - 1 characters.
    std::string longName(258, 'N');
    Machine(XP, {
                    {XP_USB "\\0001", "Driver", longDriver.c_str(), 0},
                    {XP_USB "\\0002", "Driver", NET_CLASS "\\0002", 0},
                    {XP_USB "\\0002", "FriendlyName", longName.c_str(), 0},
                });
    std::vector<Found> found = Enumerate(HardwareIdList);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, XP_CLASS "\\0002");
    EXPECT_EQ(found[0].name, std::string(ADAPTER_TEXT_SIZE - 1, 'N'));
}

TEST_F(AdapterTest, KeyPathTooLongToRememberIsNotCut) {
    // 127 characters fit AdapterKeyPath, 128 do not; the driver key path is the class root
    // (38 characters), a backslash and the "Driver" value.
    std::string fits(127 - 39, 'F');
    // That makes 88 characters for the path that fits and 89 for this one: 38 + 1 + 89 = 128.
    std::string over(128 - 39, 'O');
    Machine(XP, {{XP_USB "\\0001", "Driver", fits.c_str(), 0}});
    ASSERT_EQ(FindAdapterKey(HardwareIdList, QX_PRODUCT_CODE), 1);
    EXPECT_EQ(strlen(AdapterKeyPath), 127u);
    // Replaces the Driver value of the same instance, so the machine still has one adapter, now
    // with a path one character longer.
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, XP_USB "\\0001", "Driver", over.c_str()), 1);
    EXPECT_EQ(FindAdapterKey(HardwareIdList, QX_PRODUCT_CODE), 0);
    // The path remembered by the successful call above must be gone too; a failed search leaves no
    // stale key behind.
    EXPECT_STREQ(AdapterKeyPath, "");
    // The search itself still reports it, whole.
    std::vector<Found> found = Enumerate(HardwareIdList);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, std::string(CLASS_ROOT_NT "\\") + over);
}

TEST(AdapterNames, ServiceNamesAndDevicePaths) {
    struct Case {
        const char* path;
        const char* service; // null: none
    };
    // The service is the part before the last backslash, and the last part need not be
    // "Parameters", as "A\B" shows. There is no name when the backslash is missing or when the
    // part before it is empty.
    const Case cases[] = {
        {"System\\CurrentControlSet\\Services\\QXZEB521\\Parameters", "QXZEB521"},
        {"A\\B", "A"},
        {"Parameters", nullptr},
        {"\\Parameters", nullptr},
        {"A\\\\B", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char name[16] = "";
        EXPECT_EQ(ServiceNameFromKeyPath(c.path, name, sizeof(name)), c.service != nullptr);
        if (c.service != nullptr) {
            EXPECT_STREQ(name, c.service);
        }
    }
    // The name has 8 characters and needs 9 bytes, so the call must refuse instead of cutting it.
    char tiny[4];
    EXPECT_FALSE(ServiceNameFromKeyPath("X\\QXZEB521\\Parameters", tiny, sizeof(tiny)));

    char path[16];
    ASSERT_TRUE(FormatDevicePath("QXZEB521", path, sizeof(path)));
    EXPECT_STREQ(path, "\\\\.\\QXZEB521");
    EXPECT_FALSE(FormatDevicePath("QXZEB521-TOO-LONG", path, sizeof(path)));
}

TEST(AdapterNames, VxdNamesAndTheirSecondTry) {
    // Indexes go in pairs, first the plain name and then the one with C: index 2 is QUZEB48.VXD
    // and index 3 is QUZEB48C.VXD. Indexes outside 0 to VXD_NAME_COUNT - 1 are refused below.
    const char* const names[VXD_NAME_COUNT] = {"QUZEB41.VXD",  "QUZEB41C.VXD", "QUZEB48.VXD",
                                               "QUZEB48C.VXD", "QUZEB51.VXD",  "QUZEB51C.VXD"};
    for (int i = 0; i < VXD_NAME_COUNT; ++i) {
        char name[32];
        ASSERT_TRUE(FormatVxdName(i, "ZEB", name, sizeof(name)));
        EXPECT_STREQ(name, names[i]);
    }
    char name[32];
    EXPECT_FALSE(FormatVxdName(VXD_NAME_COUNT, "ZEB", name, sizeof(name)));
    EXPECT_FALSE(FormatVxdName(-1, "ZEB", name, sizeof(name)));

    // The second try swaps the two digits for 51 and keeps the C if there was one. A name with one
    // digit too few, or with another middle part than the one given, has no second try.
    ASSERT_TRUE(VxdFallbackName("QUZEB48C.VXD", "ZEB", name, sizeof(name)));
    EXPECT_STREQ(name, "QUZEB51C.VXD");
    ASSERT_TRUE(VxdFallbackName("QUZEB41.VXD", "ZEB", name, sizeof(name)));
    EXPECT_STREQ(name, "QUZEB51.VXD");
    EXPECT_FALSE(VxdFallbackName("QUZEB4.VXD", "ZEB", name, sizeof(name)));
    EXPECT_FALSE(VxdFallbackName("QUABC41.VXD", "ZEB", name, sizeof(name)));
    // The result QUZEB51.VXD needs 12 bytes, so 8 must be refused.
    char small[8];
    EXPECT_FALSE(VxdFallbackName("QUZEB41.VXD", "ZEB", small, sizeof(small)));
}

TEST_F(AdapterTest, Nt4DosDeviceIsDefinedOnlyWhenMissing) {
    char target[MAX_PATH];
    char answer[MAX_PATH];
    // Starts at 2, a value the calls below are not expected to give, so that a 0 or 1 proves the
    // call wrote it.
    BYTE defined = 2;
    ASSERT_EQ(Nt4PrepareDosDevice("QXZEB521", target, answer, MAX_PATH, &defined), 1);
    EXPECT_EQ(defined, 1);
    EXPECT_STREQ(target, "\\Device\\QXZEB521");
    EXPECT_STREQ(answer, "\\Device\\QXZEB521");
    Nt4RemoveDosDevice("QXZEB521", target);
    // QueryDosDeviceA answers 0 for a name that does not exist, so the removal took effect.
    EXPECT_EQ(QueryDosDeviceA("QXZEB521", answer, MAX_PATH), 0u);

    // A name that exists already is used as it is, and nothing is defined over it.
    ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "QXZEB522", "\\Device\\Elsewhere"));
    ASSERT_EQ(Nt4PrepareDosDevice("QXZEB522", target, answer, MAX_PATH, &defined), 1);
    // 0 tells the caller that the name was there before and is not its own to remove. The query
    // after it confirms that the old target still stands.
    EXPECT_EQ(defined, 0);
    EXPECT_STREQ(answer, "\\Device\\Elsewhere");
    EXPECT_NE(QueryDosDeviceA("QXZEB522", answer, MAX_PATH), 0u);
    EXPECT_STREQ(answer, "\\Device\\Elsewhere");

    // An empty name is refused.
    EXPECT_EQ(Nt4PrepareDosDevice("", target, answer, MAX_PATH, &defined), 0);
}

} // namespace
