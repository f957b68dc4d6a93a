// What tells this build of the co-installer from the package's other builds, all taken from the
// build's settings: the applet it starts, the product code that fills the applet's name, whether
// it tells the driver of the system's USB stack, the special-build text of its version block,
// and the adapters' hardware ids. The ids are the same the Client Manager's resource module
// lists; the co-installer only carries them.
#pragma once
#include "qx_settings.h"

namespace qxdci {

#define QX_DCI_TEXT_OF(x) #x
#define QX_DCI_TEXT(x) QX_DCI_TEXT_OF(x)

// The applet's file name with "%s" where the product code goes.
inline constexpr char APPLET_FORMAT[] =
    "QN%s" QX_DCI_TEXT(QX_COMPONENT_ID) QX_VARIANT_SUFFIX ".CPL";
inline constexpr char PRODUCT_CODE[] = QX_PRODUCT_CODE;
// The USB build tells its driver how the system's USB stack behaves.
inline constexpr bool WRITES_USB_FLAGS = QX_COMPONENT_ID == 51;
inline constexpr char SPECIAL_BUILD[] = QX_COINSTALLER_SPECIAL_BUILD;

// "Vid_vvvv&Pid_pppp" from the build's vendor and product ids, hexadecimal in upper case.
struct UsbHardwareId {
    char text[18];
};
constexpr UsbHardwareId MakeUsbHardwareId(unsigned vendor, unsigned product) {
    UsbHardwareId id = {"Vid_0000&Pid_0000"};
    const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) {
        id.text[4 + i] = digits[(vendor >> (12 - 4 * i)) & 0xF];
        id.text[13 + i] = digits[(product >> (12 - 4 * i)) & 0xF];
    }
    return id;
}
inline constexpr UsbHardwareId USB_HARDWARE_ID =
    MakeUsbHardwareId(QX_USB_VENDOR_ID, QX_USB_PRODUCT_ID);

// The package's adapters in the resource module's order: the PC Card, the USB adapter, the
// second PC Card. Null-terminated.
inline constexpr const char* HARDWARE_IDS[] = {
    "Velto-Wireless_PC_Card-5A17",
    USB_HARDWARE_ID.text,
    "Velto-Wireless_PC_Card_2-C3E2",
    nullptr,
};

} // namespace qxdci
