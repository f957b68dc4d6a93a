/*
 * Sets the version numbers of a simulated Windows machine and checks the OS_ code and the text
 * line that detection makes of them. SetWindows rewrites the machine's ini text, then DetectOSType
 * fills the caller's buffer and updates what ModuleOSType and ModuleOSText answer. That module
 * text outlives a single detection, so one test depends on the order of two detections.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine_test.h"
#include "os.h"

namespace {

class OsTypeTest : public qxtest::MachineTest {
protected:
    void SetWindows(int platform, int major, int minor, int build, const std::string& csd) {
        SetMachineIni("[windows]\nplatform = " + std::to_string(platform) +
                      "\nmajor = " + std::to_string(major) + "\nminor = " + std::to_string(minor) +
                      "\nbuild = " + std::to_string(build) + "\ncsd = " + csd + "\n");
    }
};

struct DetectCase {
    int platform, major, minor, build;
    const char* csd;
    int type;
    const char* text;
};

TEST_F(OsTypeTest, DetectsEachFamilyWithItsText) {
    const DetectCase cases[] = {
        {1, 4, 0, 950, "", OS_WIN95, "WIN95 Version 4.00  Build 950"},
        {1, 4, 9, 1111, "B", OS_WIN95, "WIN95 Version 4.09 B Build 1111"},
        {1, 4, 10, 2222, "A", OS_WIN98, "WIN98 Version 4.10 A Build 2222"},
        {1, 4, 90, 3000, "", OS_WIN98, "WIN98 Version 4.90  Build 3000"},
        {2, 3, 51, 1057, "Service Pack 5", OS_WINNT,
         "WINNT Version 3.51 Service Pack 5 Build 1057"},
        {2, 4, 0, 1381, "Service Pack 6", OS_WINNT, "WINNT Version 4.00 Service Pack 6 Build 1381"},
        {2, 5, 0, 2195, "Service Pack 4", OS_WIN2000,
         "WIN2000 Version 5.00 Service Pack 4 Build 2195"},
        {2, 5, 1, 2600, "Service Pack 2", OS_WIN2001,
         "WIN2001 Version 5.01 Service Pack 2 Build 2600"},
        {2, 5, 2, 3790, "", OS_WIN2001, "WIN2001 Version 5.02  Build 3790"},
        // A later NT with minor version 0 falls into the 2000 branch.
        {2, 6, 0, 6000, "", OS_WIN2000, "WIN2000 Version 6.00  Build 6000"},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.text);
        SetWindows(c.platform, c.major, c.minor, c.build, c.csd);
        // Starting from "junk" shows that the text is replaced, not appended to.
        char text[OS_TEXT_SIZE] = "junk";
        EXPECT_EQ(DetectOSType(text, sizeof(text)), c.type);
        EXPECT_STREQ(text, c.text);
        EXPECT_STREQ(ModuleOSText(), c.text);
        EXPECT_EQ(ModuleOSType(), c.type);
        // The two family tests must disagree, so no row may count as both families or as neither.
        EXPECT_NE(OS_IS_NT_FAMILY(c.type), OS_IS_WIN9X(c.type));
    }
}

TEST_F(OsTypeTest, OtherPlatformIsUnknownAndKeepsTheLastText) {
    SetWindows(2, 5, 1, 2600, "Service Pack 2");
    // A null buffer of size 0 is allowed: the text is still kept in the module, which the next
    // detection relies on.
    ASSERT_EQ(DetectOSType(nullptr, 0), OS_WIN2001);
    // Platform 3 is neither of the two platforms in the table above, so no new text is made for
    // it.
    SetWindows(3, 5, 1, 2600, "");
    char text[OS_TEXT_SIZE] = "";
    EXPECT_EQ(DetectOSType(text, sizeof(text)), OS_UNKNOWN);
    EXPECT_STREQ(text, "WIN2001 Version 5.01 Service Pack 2 Build 2600");
}

TEST_F(OsTypeTest, TextIsCutToTheCallersBuffer) {
    SetWindows(2, 5, 1, 2600, "Service Pack 2");
    char text[8];
    EXPECT_EQ(DetectOSType(text, sizeof(text)), OS_WIN2001);
    // Eight bytes hold the seven characters of "WIN2001" and the terminator; the cut does not
    // change the returned type.
    EXPECT_STREQ(text, "WIN2001");
}

} // namespace
