// The tick's read of one tray slot.
#include "core/status_refresh.h"

#include "core/api_binding.h"
#include "core/oem_settings.h"

// Only a successful connect is evaluated and paired with a disconnect. After a failed one the icon
// and short text come from the connect code alone and r.disconnect stays NOT_RUN, which tells a
// caller that no disconnect was tried.
RefreshResult RunStatusRefresh(int adapterId) {
    RefreshResult r;
    r.connect = ApiConnect(adapterId);
    switch (r.connect) {
    case QX_SUCCESS:
        EvaluateAdapterStatus(&r.icon, &r.text, &r);
        r.disconnect = ApiDisconnect();
        break;
    case QX_NOT_CONNECTED:
        r.icon = 1;
        r.text = ResString(CardStatus().apiLibraryStatus == PROBE_INCOMPATIBLE
                               ? IDS_PROGRAM_INCOMPATIBLE_SHORT
                               : IDS_NO_DRIVER_SHORT);
        break;
    case QX_IN_USE:
        r.icon = 1;
        r.text = ResString(IDS_DRIVER_IN_USE_SHORT);
        break;
    default:
        r.icon = 0;
        r.text = ResString(IDS_CARD_FAILS_SHORT);
        break;
    }
    return r;
}
