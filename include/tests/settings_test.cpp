#include <gtest/gtest.h>
#include <cstring>
#include "qx_settings.h"

// The default build is the USB driver's: component 51, variant 1, version 7.86.
TEST(BuildSettings, DefaultBuildNames) {
    EXPECT_EQ(QX_COMPONENT_ID, 51);
    EXPECT_EQ(QX_VARIANT, 1);
    EXPECT_EQ(QX_DRIVER_VERSION_WORD, 0x0756);
    EXPECT_STREQ(QX_LIBRARY_NAME, "QAZEB51");
    EXPECT_STREQ(QX_DRIVER_NAME, "QXZEB51");
    EXPECT_STREQ(QX_APPLET_NAME, "QNZEB51");
    EXPECT_STREQ(QX_LIBRARY_FILE, "qazeb51.dll");
    EXPECT_STREQ(QX_CMRES_FILE, "cmzebnls.dll");
}
