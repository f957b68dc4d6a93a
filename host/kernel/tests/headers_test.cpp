// The driver headers compile together with windows.h in either order, and the USB wire
// structures have their wire sizes.
#include <wdm.h>
#include <usbdlib.h>
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

// Pins the USB descriptor layouts and control codes at compile time, so a wrong packing or
// definition stops the build. The one run-time test checks how the status macros sort codes into
// success, error and halted.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(offsetof(USB_DEVICE_DESCRIPTOR, idVendor) == 8);
static_assert(offsetof(USB_CONFIGURATION_DESCRIPTOR, wTotalLength) == 2);
// The low two bits hold the transfer method and the function number starts at bit 2: 0x220013 is
// function 4 with method 3.
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007);
static_assert(IOCTL_INTERNAL_USB_GET_PORT_STATUS == 0x220013);

TEST(DriverHeaders, StatusClasses) {
    // NT_SUCCESS tests the sign, so pending and timeout count as success while the warning
    // STATUS_BUFFER_OVERFLOW does not.
    struct Case {
        NTSTATUS status;
        bool success;
    } cases[] = {{STATUS_SUCCESS, true},       {STATUS_PENDING, true},
                 {STATUS_TIMEOUT, true},       {STATUS_BUFFER_OVERFLOW, false},
                 {STATUS_UNSUCCESSFUL, false}, {STATUS_MORE_PROCESSING_REQUIRED, false}};
    for (const Case& c : cases)
        EXPECT_EQ(NT_SUCCESS(c.status), c.success) << std::hex << c.status;
    EXPECT_TRUE(USBD_SUCCESS(USBD_STATUS_SUCCESS));
    EXPECT_TRUE(USBD_ERROR(USBD_STATUS_CANCELED));
    EXPECT_TRUE(USBD_HALTED(USBD_STATUS_STALL_PID));
    EXPECT_FALSE(USBD_HALTED(USBD_STATUS_INVALID_PIPE_HANDLE));
}
