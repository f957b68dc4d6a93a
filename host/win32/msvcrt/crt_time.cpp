// The C runtime's time calls for package code (reached through -Wl,--wrap): the calendar time
// is the machine clock's, and the machine keeps UTC, so local time and UTC agree.
#include <errno.h>
#include <time.h>

#include "sched/sched.h"

namespace {

// One conversion buffer per thread, shared by gmtime and localtime as in the Windows runtime.
thread_local tm t_converted;

tm* Convert(const time_t* value) {
    // The Windows runtime has no calendar before 1970.
    if (!value || *value < 0) {
        errno = EINVAL;
        return nullptr;
    }
    return gmtime_r(value, &t_converted);
}

} // namespace

extern "C" time_t __wrap_time(time_t* out) {
    int64_t ns = qxsched::WallTimeNs();
    time_t seconds = static_cast<time_t>(ns / 1000000000);
    if (ns < 0 && ns % 1000000000 != 0)
        --seconds;
    if (out)
        *out = seconds;
    return seconds;
}

extern "C" tm* __wrap_gmtime(const time_t* value) {
    return Convert(value);
}

extern "C" tm* __wrap_localtime(const time_t* value) {
    return Convert(value);
}

extern "C" time_t __wrap_mktime(tm* fields) {
    if (!fields)
        return -1;
    fields->tm_isdst = 0;
    time_t value = timegm(fields);
    return value < 0 ? -1 : value;
}
