// The adapter's device: what a program reaches through "\\.\" + the adapter's instance id.
#include "ndis_internal.h"

#include <winioctl.h>

#include <cstring>

namespace qxndis {

namespace {

constexpr DWORD QUERY_GLOBAL_STATS = 0x00170002;

DWORD Win32Error(NDIS_STATUS status) {
    switch (status) {
    case NDIS_STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case NDIS_STATUS_INVALID_LENGTH:
    case NDIS_STATUS_BUFFER_TOO_SHORT:
        return ERROR_INSUFFICIENT_BUFFER;
    case NDIS_STATUS_NOT_SUPPORTED:
        return ERROR_NOT_SUPPORTED;
    case NDIS_STATUS_RESOURCES:
        return ERROR_NO_SYSTEM_RESOURCES;
    case NDIS_STATUS_ADAPTER_REMOVED:
        return ERROR_DEVICE_NOT_CONNECTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

class AdapterEndpoint : public qxhost::DeviceEndpoint {
public:
    explicit AdapterEndpoint(NDIS_HANDLE adapter) : adapter_(adapter) {}

    DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned) override {
        *returned = 0;
        if (code != QUERY_GLOBAL_STATS)
            return ERROR_NOT_SUPPORTED;
        if (in == nullptr || inSize < sizeof(NDIS_OID))
            return ERROR_INVALID_PARAMETER;
        const auto* b = static_cast<const uint8_t*>(in);
        NDIS_OID oid = ULONG(b[0]) | ULONG(b[1]) << 8 | ULONG(b[2]) << 16 | ULONG(b[3]) << 24;
        // The information buffer is the caller's output buffer as it stands (the request
        // channel's block travels in it), handed to the driver in place as with direct I/O: what
        // the driver writes there is what the caller gets back, and nothing is copied.
        RequestResult r;
        if (out != nullptr || outSize == 0) {
            r = Query(adapter_, oid, outSize != 0 ? out : nullptr, outSize);
        } else {
            // No buffer behind a length: the driver still gets one of that length to answer in.
            std::vector<uint8_t> scratch(outSize);
            r = Query(adapter_, oid, scratch.data(), outSize);
        }
        if (r.status != NDIS_STATUS_SUCCESS)
            return Win32Error(r.status);
        *returned = r.bytes < outSize ? r.bytes : outSize;
        return ERROR_SUCCESS;
    }

private:
    NDIS_HANDLE adapter_;
};

} // namespace

std::shared_ptr<qxhost::DeviceEndpoint> MakeAdapterEndpoint(NDIS_HANDLE adapter) {
    AdapterFromHandle(adapter, "MakeAdapterEndpoint");
    return std::make_shared<AdapterEndpoint>(adapter);
}

} // namespace qxndis
