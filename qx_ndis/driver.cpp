// The driver's entry: the NDIS wrapper, the system's level and the miniport's registration.
#include "adapter.h"

#include <string.h>

namespace {

// Asks for the newest WDM version first, because IoIsWdmVersionAvailable also answers true for
// versions below the system's own: a 1.20 system passes the 1.10 test too and would get 49 instead
// of 50 if the order were turned round.
ULONG OsLevelFromWdm() {
    if (IoIsWdmVersionAvailable(1, 0x20))
        return 50; // power management OIDs are offered from this level on
    if (IoIsWdmVersionAvailable(1, 0x10))
        return 49;
    if (IoIsWdmVersionAvailable(1, 0x05))
        return 34;
    return 33;
}

} // namespace

extern "C" __declspec(dllexport) NTSTATUS
    DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    NDIS_HANDLE wrapper = nullptr;
    NdisMInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
    const ULONG level = OsLevelFromWdm();
    // Wipes the whole global, so the handle and level wait in locals and are stored after it. All
    // this precedes registration, after which NDIS may call MiniportInitialize.
    memset(&g_Driver, 0, sizeof(g_Driver));
    g_Driver.WrapperHandle = wrapper;
    g_Driver.OsLevel = level;

    NDIS_MINIPORT_CHARACTERISTICS c;
    // Handlers not set below stay null, which tells NDIS the miniport has none.
    memset(&c, 0, sizeof(c));
    c.MajorNdisVersion = 5;
    c.MinorNdisVersion = 0;
    c.HaltHandler = MiniportHalt;
    c.InitializeHandler = MiniportInitialize;
    c.QueryInformationHandler = MiniportQueryInformation;
    c.ResetHandler = MiniportReset;
    c.SendHandler = MiniportSend;
    c.SetInformationHandler = MiniportSetInformation;
    c.TransferDataHandler = MiniportTransferData;
    if (NdisMRegisterMiniport(wrapper, &c, sizeof(c)) != NDIS_STATUS_SUCCESS) {
        NdisTerminateWrapper(wrapper, nullptr);
        g_Driver.WrapperHandle = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
