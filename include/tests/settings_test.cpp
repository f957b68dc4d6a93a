#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "qx_settings.h"

// The default build is the USB driver's: component 51, variant 1, version 7.86.
TEST(BuildSettings, DefaultBuildNames) {
    if (QX_VARIANT != 1)
        GTEST_SKIP() << "a build of variant " << QX_VARIANT;
    EXPECT_EQ(QX_COMPONENT_ID, 51);
    EXPECT_EQ(QX_VARIANT, 1);
    EXPECT_EQ(QX_DRIVER_VERSION_WORD, 0x0756);
    EXPECT_STREQ(QX_LIBRARY_NAME, "QAZEB51");
    EXPECT_STREQ(QX_DRIVER_NAME, "QXZEB51");
    EXPECT_STREQ(QX_APPLET_NAME, "QNZEB51");
    EXPECT_STREQ(QX_LIBRARY_FILE, "qazeb51.dll");
    EXPECT_STREQ(QX_CMRES_FILE, "cmzebnls.dll");
}

// Every variant names the modules of its own build with its letter: none for 1, B to D for 2
// to 4; the driver and the utility are one for all variants.
TEST(BuildSettings, TheVariantsLetterIsInItsModulesNames) {
    const char* const letters[] = {"", "B", "C", "D"};
    ASSERT_GE(QX_VARIANT, 1);
    ASSERT_LE(QX_VARIANT, 4);
    const std::string letter = letters[QX_VARIANT - 1];
    EXPECT_STREQ(QX_VARIANT_SUFFIX, letter.c_str());
    EXPECT_EQ(std::string(QX_LIBRARY_NAME), "QAZEB51" + letter);
    EXPECT_EQ(std::string(QX_APPLET_NAME), "QNZEB51" + letter);
    EXPECT_EQ(std::string(QX_COINSTALLER_NAME), "QDZEB51" + letter);
    EXPECT_STREQ(QX_DRIVER_NAME, "QXZEB51");
    EXPECT_STREQ(QX_REGCFG_NAME, "QCZEB51");
}
