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
    // Each Windows reads its own sections; a package folder with nothing in it: every file the
    // text names is missing.
    for (qxhost::InfSystem system :
         {qxhost::InfSystem::Win9x, qxhost::InfSystem::Nt4, qxhost::InfSystem::Nt5}) {
        qxhost::InfDevicePlan plan;
        if (!qxhost::InfPlanDevice(inf, system, QX_USB_HARDWARE_ID, "/nonexistent-package", &plan,
                                   &error)) {
            if (error.rfind("package.inf", 0) != 0)
                __builtin_trap();
            continue;
        }
        if (!plan.copies.empty())
            __builtin_trap(); // a plan with files nobody has
        if (system != qxhost::InfSystem::Win9x && plan.services.empty())
            __builtin_trap(); // NT without the driver's service
        if (system == qxhost::InfSystem::Nt4 && plan.services.size() != 1)
            __builtin_trap();
    }
    return 0;
}
