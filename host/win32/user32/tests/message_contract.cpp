// Registered window messages as the Client Manager relies on them (its single-instance message,
// the taskbar's re-creation message): one table for our host (CTest) and for Wine.
#include <windows.h>

#include "qxcheck.h"

QXCASE(messages, RegisteredMessagesAreSharedByName) {
    UINT a = RegisterWindowMessageA("QxTaskbarCreated");
    CHECK_GE(a, 0xC000u);
    CHECK_LE(a, 0xFFFFu);
    CHECK_EQ(RegisterWindowMessageA("qxtaskbarcreated"), a);
    CHECK_EQ(RegisterWindowMessageA("QxTaskbarCreated"), a);
    CHECK_NE(RegisterWindowMessageA("QxOther"), a);
    SetLastError(0);
    CHECK_EQ(RegisterWindowMessageA(""), 0u);
}
