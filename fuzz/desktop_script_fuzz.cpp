// Desktop scripts are typed by people: any text must either queue its steps or be refused with
// the line at fault, never crash. A "wait" step would run the clock on, so inputs holding one
// are left out and the clock stays where it is; steps that act later (clicks, tray clicks,
// power events) are queued on the clock and never come due. The fuzzer's thread holds the
// scheduler's baton for the whole run, so the check on long-held batons is off.
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/desktop.h"
#include "sched/sched.h"
#include "win32/shell32/shell_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (qxsched::SetWatchdogLimitNs(0), true);
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("wait") != std::string::npos)
        return 0;
    std::string error;
    if (!qxhost::DesktopRunScript(text, &error) && error.compare(0, 5, "line ") != 0)
        __builtin_trap(); // a refusal always names its line
    // Answers and rules queued by the script go, so that each input starts from the same desktop.
    qxhost::DesktopReset();
    qxhost::ResetShellRecords();
    return 0;
}
