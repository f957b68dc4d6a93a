// What tells this build of the co-installer from the package's other builds, all taken from the
// build's settings: the applet it starts, the product code that fills the applet's name, whether
// it tells the driver of the system's USB stack, the special-build text of its version block,
// and the adapters' hardware ids (the build's one list, which the Client Manager's resource
// module and the adapter search use too); the co-installer only carries them.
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

// The package's adapters in the order of the build's one list. Null-terminated.
inline constexpr const char* HARDWARE_IDS[] = {QX_HARDWARE_ID_LIST, nullptr};

} // namespace qxdci
