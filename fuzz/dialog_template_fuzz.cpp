// Dialog templates come from resource modules on disk: any bytes must either make a dialog that
// can be destroyed again or be refused, never read past the template.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win32/user32/user.h"

namespace {
INT_PTR CALLBACK Proc(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that an overread is caught.
    std::vector<uint8_t> copy(data, data + size);
    HWND dialog = qxhost::CreateDialogFromTemplate(nullptr, copy.data(), copy.size(), nullptr, Proc,
                                                   0, false);
    if (dialog != nullptr)
        DestroyWindow(dialog);
    return 0;
}
