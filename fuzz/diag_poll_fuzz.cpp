// Mailbox entries into the Client Manager's diagnostic frame engine: the input is a state byte
// (test state, port status, whether a name list was asked for) and then entries, each a 16-bit
// byte count and that many bytes, which a stand-in for the library's record read hands out one
// per read as the driver's mailbox would, within the capacity the engine offered. Whatever the
// entries claim, the partner and name tables stay inside their bounds.
#include "core/api_binding.h"
#include "core/bs_names.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "qx_records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* g_data = nullptr;
size_t g_left = 0;
size_t g_scanBytes = 0;

int WINAPI ReadEntry(Ltv* record) {
    const size_t capacity = 2u * record->L + 2u;
    if (g_left < 2) {
        record->L = 1;
        record->T = CFG_MAILBOX;
        return QX_SUCCESS;
    }
    size_t n = static_cast<size_t>(g_data[0] | (g_data[1] << 8));
    g_data += 2;
    g_left -= 2;
    n = n < g_left ? n : g_left;
    const size_t copied = n < capacity ? n : capacity;
    std::memset(record, 0, capacity);
    std::memcpy(record, g_data, copied);
    g_data += n;
    g_left -= n;
    return QX_SUCCESS;
}

void TakeScan(const uint8_t* value, size_t bytes) {
    // Touch every byte the engine says is there.
    for (size_t i = 0; i < bytes; ++i)
        g_scanBytes += value[i];
}

template <typename Fn> FARPROC Proc(Fn fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        ResetPartnerTable();
        BindApiForTest(API_QXGenericGet, Proc(ReadEntry));
        SetScanResultSink(TakeScan);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    CardStatusRecord& card = CardStatus();
    card.connectionDepth = 2;
    card.driverInUse = false;
    DiagState().testState = data[0] & 0x03; // idle, discover, discovered, link
    card.connectionState = (data[0] >> 2) & 0x07;
    DiagState().partnerIndex = (data[0] & 0x80) ? 0 : DiagState().partnerIndex;
    DiagEngineState& st = DiagState();
    st.nameRequested = (data[0] & 0x20) != 0;
    std::memset(st.nameRequestTo, 0, 6);
    st.nameRequestAt = GetTickCount();
    g_data = data + 1;
    g_left = size - 1;
    PollDiagFrames();
    if (GetPartnerCount() < 0 || GetPartnerCount() > MAX_DISCOVERED_PARTNERS)
        std::abort();
    if (DiagState().partnerIndex < 0 || DiagState().partnerIndex >= PARTNER_ENTRIES)
        std::abort();
    const LinkTestPartner& p = GetCurrentPartner();
    if (p.name[PARTNER_NAME_BYTES] != '\0')
        std::abort();
    return 0;
}
