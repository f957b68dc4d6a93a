// A setup information file is outside input: whatever text a package carries, reading it and
// planning the device's installation must keep to its buffers and either give a plan or a
// message that names the file.
#include <stdint.h>

#include <string>

#include "inf.h"
#include "qx_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    qxhost::InfFile inf;
    std::string error;
    if (!qxhost::InfParse(text, "package.inf", &inf, &error)) {
        if (error.rfind("package.inf:", 0) != 0)
            __builtin_trap(); // a refusal that does not say where
        return 0;
    }
    qxhost::InfDevicePlan plan;
    // A package folder with nothing in it: every file the text names is missing.
    if (!qxhost::InfPlanDevice(inf, QX_USB_HARDWARE_ID, "/nonexistent-package", &plan, &error)) {
        if (error.rfind("package.inf", 0) != 0)
            __builtin_trap();
        return 0;
    }
    if (plan.services.empty() || !plan.copies.empty())
        __builtin_trap(); // a plan without the driver's service, or with files nobody has
    return 0;
}
