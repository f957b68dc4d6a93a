// The global channel context. The library and the utility keep one channel per process, with
// no lock: their callers serialise the calls.
#include "uil.h"

#include "adapters.h"
#include "os.h"
#include "qx_status.h"

namespace {

UilContext* g_channel = nullptr;
// The product code of the connect whose adapter search is running.
const char* g_connectProductCode = nullptr;

} // namespace

UilContext* UilGlobalContext() {
    return g_channel;
}

int UilOpenAdapterCallback(const char* path, const char* name, int busKind) {
    (void)name;
    (void)busKind;
    if (g_channel != nullptr)
        return 1; // the first adapter is the one; later ones are only counted
    int result = UilSessionOpen(path, g_connectProductCode, &g_channel);
    if (result == UIL_SUCCESS || result == UIL_ERR_IN_USE) {
        UilSessionAttach(g_channel);
        return 1;
    }
    if (result == UIL_ERR_NO_DRV)
        return 1; // the context is gone already: try the next adapter
    return 0;     // stop; the context stays, with its open result
}

int UilOpenFirstAdapter(const char* productCode) {
    // A connect after a failed one (or one never disconnected) must not leave the old
    // context holding a device or the driver's connection.
    if (g_channel != nullptr)
        UilGlobalDisconnect();

    int os = ModuleOSType();
    if (OS_IS_WIN9X(os)) {
        int result = UilSessionOpen("", productCode, &g_channel);
        if (result == UIL_SUCCESS)
            UilSessionAttach(g_channel);
        return result;
    }
    g_connectProductCode = productCode;
    int count = EnumAdapters(UilOpenAdapterCallback, AdapterSearchList(os), productCode);
    g_connectProductCode = nullptr;
    // The first adapter refused at open stops the search before it is counted: its own code
    // says more than "no adapter".
    if (g_channel != nullptr && g_channel->OpenResult != UIL_SUCCESS)
        return static_cast<int>(g_channel->OpenResult);
    if (count == 0 || g_channel == nullptr)
        return UIL_ERR_NO_NIC;
    return static_cast<int>(g_channel->OpenResult);
}

int UilGlobalDisconnect() {
    if (g_channel == nullptr)
        return UIL_SUCCESS;
    int result = UilSessionDisconnect(g_channel);
    UilSessionClose(&g_channel);
    return result;
}

int UilGlobalGetInfo(Ltv* ltv) {
    return g_channel != nullptr ? UilSessionGetInfo(g_channel, ltv) : UIL_FAILURE;
}

int UilGlobalPutInfo(Ltv* ltv) {
    return g_channel != nullptr ? UilSessionPutInfo(g_channel, ltv) : UIL_FAILURE;
}

int UilGlobalAction(int code) {
    return g_channel != nullptr ? UilSessionAction(g_channel, code) : UIL_FAILURE;
}

int UilGlobalSendDiagMsg(const void* frame, unsigned count) {
    return g_channel != nullptr ? UilSessionSendDiagMsg(g_channel, frame, count, 0) : UIL_FAILURE;
}

int UilGlobalAttach() {
    return g_channel != nullptr ? UilSessionAttach(g_channel) : UIL_FAILURE;
}

int UilGlobalDetach() {
    return g_channel != nullptr ? UilSessionDetach(g_channel) : UIL_FAILURE;
}

int UilGlobalCreateFile(const char* productCode) {
    int result = UilOpenFirstAdapter(productCode);
    if (result == UIL_SUCCESS)
        UilGlobalDetach();
    return result;
}

int UilGlobalCloseFile() {
    return g_channel != nullptr ? UilSessionClose(&g_channel) : UIL_FAILURE;
}
