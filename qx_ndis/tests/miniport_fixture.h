// The whole driver on the virtual clock: a machine whose adapter key holds the driver's
// parameters, the emulated controller with its radio card on the emulated bus, the NDIS host
// with the driver registered, and the adapter's device for the tools. Request blocks go through
// NDIS as the tools' system call makes them.
#pragma once
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter.h"
#include "queues.h"
#include "requests.h"
#include "server.h"
#include "controller.h"
#include "machine_test.h"
#include "radio_card.h"

#include <kernel/kernel.h>
#include <ndis/ndis_host.h>
#include <sched/sched.h>
#include <usb/bus.h>
#include <win32/kernel32/device.h>

#include "qx_settings.h"
#include "qx_status.h"
#include "qx_uil.h"

// Builds a test machine in stages and takes it down again. SetUp writes the registry, Plug creates
// the card, controller, port and driver object, and Add initializes the adapter and then attaches
// the protocol sink and the device endpoint. The request helpers fill a UilRequest and pass it
// through Send to adapter_, so they need a successful Add first; the driver answers in the same
// block. Stop undoes the stages, and TearDown runs it before checking that no adapter or queue
// blocks are left in pool.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace minitest {

// The class GUID and 0007 at the end are repeated in the Driver value that SetUp writes under the
// Enum key, so the two must change together.
inline constexpr char ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
// NetCfgInstanceId, the NDIS adapter name and the device endpoint all use this one string.
inline constexpr char DEVICE_NAME[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";

inline void SleepMs(uint64_t ms) {
    qxsched::SleepNs(ms * 1000000ULL);
}

// What NDIS passed up to the protocols.
struct Protocol : qxndis::ProtocolSink {
    std::vector<NDIS_STATUS> statuses;
    // In order of completion. The packets still belong to the test, which frees them.
    std::vector<std::pair<PNDIS_PACKET, NDIS_STATUS>> sendsDone;
    void Status(NDIS_STATUS s, const void*, UINT) override { statuses.push_back(s); }
    void SendComplete(PNDIS_PACKET p, NDIS_STATUS s) override { sendsDone.push_back({p, s}); }
};

class MiniportTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::ResetDevices();
        // key_ stays open until TearDown, so a derived SetUp can call SetDword or SetText only
        // after this one has run.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ADAPTER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        SetText("NetCfgInstanceId", DEVICE_NAME);
        HKEY e = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                        "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1", 0, nullptr,
                        0, KEY_ALL_ACCESS, nullptr, &e, nullptr);
        const char driver[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
        // driver is an array, not a pointer, so sizeof counts the terminating null that a REG_SZ
        // value should include.
        RegSetValueExA(e, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver),
                       sizeof(driver));
        RegCloseKey(e);
    }
    void TearDown() override {
        // The pool checks below hold only once the adapter is halted, and a test may end with it
        // still running.
        Stop();
        RegCloseKey(key_);
        qxkernel::ClearFailures();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TAG_ADAPTER), 0u) << qxkernel::PoolReport();
        EXPECT_EQ(qxkernel::PoolBlocksWithTag(TAG_QUEUES), 0u) << qxkernel::PoolReport();
        qxhost::ResetDevices();
        MachineTest::TearDown();
    }

    // Plugs the adapter in (with the card given, else one made from cardSettings_) and
    // registers the driver; Initialize follows with Add().
    void Plug(std::unique_ptr<qxsim::RadioCard> card = nullptr) {
        // The controller is built on *card_, so the card has to exist first. Call Stop before
        // plugging again: the port and driver handles it needs are overwritten here.
        card_ = card ? std::move(card) : std::make_unique<qxsim::RadioCard>(cardSettings_);
        qxsim::ControllerSettings s;
        s.vendorId = QX_USB_VENDOR_ID;
        s.productId = QX_USB_PRODUCT_ID;
        controller_ = std::make_unique<qxsim::UsbController>(s, *card_);
        port_ = qxusb::Plug(controller_.get());
        driver_ = qxndis::CreateDriverObject(QX_DRIVER_NAME);
        ASSERT_EQ(qxndis::CallDriverEntry(driver_, DriverEntry), STATUS_SUCCESS);
    }
    NDIS_STATUS Add(std::vector<NDIS_MEDIUM> media = {NdisMedium802_3}) {
        qxndis::AdapterConfig config;
        config.name = DEVICE_NAME;
        config.driverKey = ADAPTER_KEY;
        config.physicalDevice = qxusb::PortDeviceObject(port_);
        config.media = std::move(media);
        NDIS_HANDLE handle = nullptr;
        NDIS_STATUS status = qxndis::AddAdapter(driver_, config, &handle);
        // After a failure adapter_ stays null, so Halt does nothing, while the driver and port
        // remain for another Add or for Stop.
        if (status == NDIS_STATUS_SUCCESS) {
            adapter_ = handle;
            protocol_ = std::make_shared<Protocol>();
            qxndis::SetProtocolSink(adapter_, protocol_);
            qxhost::RegisterDeviceEndpoint(DEVICE_NAME, qxndis::MakeAdapterEndpoint(adapter_),
                                           qxhost::DEVICE_DOS_NAME);
        }
        return status;
    }
    void Start() {
        Plug();
        // A failed assertion returns from Start only; the test body goes on unless it checks for
        // itself.
        ASSERT_EQ(Add(), NDIS_STATUS_SUCCESS);
    }
    void Halt() {
        if (adapter_ != nullptr) {
            // The endpoint goes first, as it was made for the adapter that is halted next.
            // protocol_ is kept, so sends completed by the halt can still be read.
            qxhost::UnregisterDeviceEndpoint(DEVICE_NAME);
            qxndis::HaltAdapter(adapter_);
            adapter_ = nullptr;
        }
    }
    // Each handle is tested and cleared, so this works after a partial start and when called
    // twice. The port is unplugged before its controller is destroyed, and the controller before
    // the card it refers to. Registry values survive for the next Plug.
    void Stop() {
        Halt();
        if (driver_ != nullptr) {
            qxndis::DeleteDriverObject(driver_);
            driver_ = nullptr;
        }
        if (port_ != 0) {
            qxusb::Unplug(port_);
            port_ = 0;
        }
        controller_.reset();
        card_.reset();
    }

    void SetDword(const char* name, DWORD v) {
        RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v);
    }
    void SetText(const char* name, const std::string& text) {
        // The extra byte is the terminating null: "abc" is stored as 4 bytes.
        RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }

    // The adapter context of the running adapter (the driver serves one at a time).
    AdapterContext* Adapter() const { return g_Driver.CurrentAdapter; }

    // ---- Request blocks ----

    static UilRequest Block(USHORT function, USHORT l, USHORT t, ULONG handle) {
        UilRequest r{};
        r.Handle = handle;
        r.Function = function;
        r.Record.L = l;
        r.Record.T = t;
        return r;
    }
    qxndis::RequestResult Send(UilRequest& r, ULONG length = sizeof(UilRequest)) {
        // The returned status is that of NDIS; the driver's own answer is in r.Result, which the
        // helpers below return.
        return qxndis::Query(adapter_, OID_UIL_REQUEST, &r, length);
    }
    // Connects and answers the handle (0 when refused).
    ULONG Connect() {
        // There is no handle yet, so 0 is sent, and the one granted is read back from the same
        // block.
        UilRequest r = Block(UIL_FUN_CONNECT, 2, 0, 0);
        Send(r);
        return r.Result == UIL_SUCCESS ? r.Handle : 0;
    }
    int Disconnect(ULONG handle) {
        UilRequest r = Block(UIL_FUN_DISCONNECT, 0, 0, handle);
        Send(r);
        return r.Result;
    }
    // A get; the answer stays in *answer.
    int Get(ULONG handle, USHORT type, USHORT l, UilRequest* answer = nullptr) {
        UilRequest r = Block(UIL_FUN_GET_INFO, l, type, handle);
        Send(r);
        // Copied whatever the result, so a test can also look at a refused block.
        if (answer != nullptr)
            *answer = r;
        return r.Result;
    }
    int Put(ULONG handle, USHORT type, std::vector<USHORT> value) {
        // L counts one word more than the value: three words give L = 4, the length the tests also
        // pass to Get for the card's address.
        UilRequest r = Block(UIL_FUN_PUT_INFO, static_cast<USHORT>(value.size() + 1), type, handle);
        for (size_t i = 0; i < value.size(); ++i)
            r.Record.Value[i] = value[i];
        Send(r);
        return r.Result;
    }
    int Action(ULONG handle, USHORT code) {
        // The action code travels in the record's T field, and the value stays zero.
        UilRequest r = Block(UIL_FUN_ACTION, UIL_ACTION_L, code, handle);
        Send(r);
        return r.Result;
    }
    // The value the card holds for a record it was given (empty when none).
    std::vector<uint16_t> CardRecord(uint16_t type) const { return card_->Answer(type).value; }

    // Change these before Plug; they are not used when a card is passed in.
    qxsim::CardSettings cardSettings_;
    std::unique_ptr<qxsim::RadioCard> card_;
    std::unique_ptr<qxsim::UsbController> controller_;
    int port_ = 0;
    HKEY key_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    NDIS_HANDLE adapter_ = nullptr;
    std::shared_ptr<Protocol> protocol_;
};

} // namespace minitest
