// Scan results, link status words and the card's answers about the link, from a card that says
// anything, into the driver's 802.11 state: the scan table, the BSSID list, the association
// information and the current name must stay inside their buffers whatever arrives.
//
// Input: a sequence of steps {op, length, length bytes}.
//   0 scan result record          1 link status (first two bytes)   2 link tick
//   3 BSSID list into a buffer of (first two bytes) bytes           4 scan request
//   5 association record answer, then the query                     6 current name answer,
//   then the query                7 BSSID answer, then the query
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <vector>

#include "ktl.h"
#include "qx_records.h"
#include "qx_status.h"
#include "wlan.h"

namespace {

std::map<USHORT, std::vector<USHORT>> g_Records;

int Answer(void*, USHORT type, const USHORT*, ULONG, Ltv* answer) {
    if (answer == nullptr)
        return KTL_SUCCESS;
    auto it = g_Records.find(type);
    if (it == g_Records.end())
        return KTL_ERR_TIME_OUT;
    const std::vector<USHORT>& v = it->second;
    ULONG fit = v.size() + 1 <= answer->L ? v.size() : answer->L - 1u;
    answer->L = static_cast<USHORT>(fit + 1);
    answer->T = type;
    if (fit != 0)
        memcpy(answer->Value, v.data(), fit * 2);
    return fit == v.size() ? KTL_SUCCESS : KTL_ERR_LEN;
}

void Media(AdapterContext* adapter, NDIS_STATUS status) {
    adapter->MediaState = static_cast<ULONG>(status);
}
void Status(AdapterContext*, NDIS_STATUS, PVOID, ULONG) {}
void Complete(AdapterContext*, NDIS_STATUS) {}
void Apply(AdapterContext*) {}

std::vector<USHORT> Words(const uint8_t* p, size_t n) {
    std::vector<USHORT> w(n / 2);
    if (!w.empty())
        memcpy(w.data(), p, w.size() * 2);
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static AdapterContext adapter;
    static KtlContext ktl;
    memset(&adapter, 0, sizeof(adapter));
    KtlTransport transport{};
    transport.RecordRequest = Answer;
    KtlInitialize(&ktl, &transport);
    adapter.Ktl = &ktl;
    adapter.MediaState = static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
    adapter.Shadow.DesiredSsid.L = NAME_RECORD_WORDS + 1;
    g_Records.clear();
    const WlanCallbacks callbacks = {Media, Status, Complete, Apply};
    WlanState* wlan = WlanCreate(&adapter, &callbacks);
    if (wlan == nullptr)
        return 0;

    std::vector<UCHAR> out;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at)
            n = size - at;
        const uint8_t* p = data + at;
        at += n;
        const USHORT word = n >= 2 ? static_cast<USHORT>(p[0] | p[1] << 8) : 0;
        ULONG written = 0, needed = 0;
        switch (op & 7) {
        case 0: {
            // The transport hands over at most what it received; a copy keeps the record's own
            // end where the fuzzer's bytes end.
            std::vector<uint8_t> record(p, p + n);
            wlan->ScanRequested = TRUE;
            WlanScanResultArrived(wlan, reinterpret_cast<const Ltv*>(record.data()),
                                  static_cast<ULONG>(record.size()));
            break;
        }
        case 1:
            WlanLinkStatus(wlan, word);
            break;
        case 2:
            WlanLinkTickWork(wlan);
            break;
        case 3:
            out.assign(word, 0);
            WlanQueryOid(wlan, OID_802_11_BSSID_LIST, out.data(), word, &written, &needed);
            break;
        case 4:
            WlanSetOid(wlan, OID_802_11_BSSID_LIST_SCAN, nullptr, 0, &written, &needed);
            break;
        case 5:
            g_Records[CFG_ASSOCIATION_REQUEST_INFO] = Words(p, n);
            out.assign(n + 64, 0);
            WlanQueryOid(wlan, OID_802_11_ASSOCIATION_INFORMATION, out.data(),
                         static_cast<ULONG>(out.size()), &written, &needed);
            break;
        case 6:
            g_Records[CFG_CNF_CURRENT_SSID] = Words(p, n);
            memset(&wlan->CurrentName, 0, sizeof(wlan->CurrentName));
            out.assign(sizeof(NDIS_802_11_SSID), 0);
            WlanQueryOid(wlan, OID_802_11_SSID, out.data(), static_cast<ULONG>(out.size()),
                         &written, &needed);
            break;
        case 7:
            g_Records[CFG_CURRENT_BSSID] = Words(p, n);
            out.assign(6, 0);
            WlanQueryOid(wlan, OID_802_11_BSSID, out.data(), 6, &written, &needed);
            break;
        }
        if (written > out.size() && (op & 7) >= 3 && (op & 7) != 4)
            __builtin_trap(); // an answer longer than its buffer
    }
    WlanFree(wlan);
    return 0;
}
