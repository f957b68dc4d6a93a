// Helpers a USB function driver links with: building URBs and walking configuration
// descriptors.
#pragma once
#include "usbdi.h"

// USBD_INTERFACE_INFORMATION already contains one pipe, which the last term takes off again. With
// 8-byte pointers the sizes are 48 and 24, so two endpoints give 48 + 48 - 24 = 72 bytes, and none
// gives 24, the bare header. The result suits the record's Length.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                                      \
    (sizeof(USBD_INTERFACE_INFORMATION) + (sizeof(USBD_PIPE_INFORMATION) * (numEndpoints)) -       \
     sizeof(USBD_PIPE_INFORMATION))
// The request structure holds the first interface with one pipe, and each further interface brings
// one more, so totalInterfaces pipes are counted already and the last term adds the rest. With
// 8-byte pointers, 2 interfaces and 5 pipes take 88 + 48 + 3 * 24 = 208 bytes. With int arguments,
// fewer pipes than interfaces also works: the negative count wraps in size_t and the sum wraps
// back, so 1 and 0 give 88 - 24 = 64.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                         \
    (sizeof(struct _URB_SELECT_CONFIGURATION) +                                                    \
     ((totalInterfaces)-1) * sizeof(USBD_INTERFACE_INFORMATION) +                                  \
     ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))
// One pipe is in the structure already, so three pipes add two: 80 + 48 = 128 bytes with 8-byte
// pointers.
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes)                                              \
    (sizeof(struct _URB_SELECT_INTERFACE) + ((totalPipes)-1) * sizeof(USBD_PIPE_INFORMATION))

// Writes just the fields named here. Status, UsbdDeviceHandle, UsbdFlags and the hca area keep
// what they held, so zero the memory beforehand. urb is evaluated once per assignment and must
// have no side effects; the do-while (0) makes the macro one statement, which an if without braces
// needs.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId,     \
                                     transferBuffer, transferBufferMDL, transferBufferLength,      \
                                     link)                                                         \
    do {                                                                                           \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                       \
        (urb)->UrbHeader.Length = (length);                                                        \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);          \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                      \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                      \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                              \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                              \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                       \
    } while (0)

// The bus overwrites TransferBufferLength with the bytes moved, so an URB used again has to be
// built again, or at least given its length anew: a 64-byte read that brought 10 would otherwise
// ask for 10.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer,            \
                                               transferBufferMDL, transferBufferLength,            \
                                               transferFlags, link)                                \
    do {                                                                                           \
        (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                       \
        (urb)->UrbHeader.Length = (length);                                                        \
        (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                               \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);           \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                 \
        (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                       \
        (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                         \
        (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                        \
    } while (0)

// cmd picks vendor or class and the recipient, for example URB_FUNCTION_CLASS_INTERFACE; the macro
// takes it unchecked, and the direction comes from transferFlags, not from cmd.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value,       \
                              index, transferBuffer, transferBufferMDL, transferBufferLength,      \
                              link)                                                                \
    do {                                                                                           \
        (urb)->UrbHeader.Function = (cmd);                                                         \
        (urb)->UrbHeader.Length = (length);                                                        \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);         \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);               \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                     \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);              \
        (urb)->UrbControlVendorClassRequest.Request = (request);                                   \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                       \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                       \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                       \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                      \
    } while (0)

// Fills in the function, length and descriptor alone. The Interface records, with their Length and
// numbers, are left to the caller, unless the descriptor is NULL to unconfigure the device.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor)                   \
    do {                                                                                           \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;                             \
        (urb)->UrbHeader.Length = (length);                                                        \
        (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor);         \
    } while (0)

// Usual order: find each wanted interface with USBD_ParseConfigurationDescriptorEx, put the
// results in a list, build the URB from it, submit it, then copy the pipe handles out. The list's
// Interface pointers lead into the URB, so they die when it is freed.
QX_EXTERN_C_BEGIN
// The first interface descriptor at or after startPosition matching the given values (-1 for
// any), within the configuration's wTotalLength; NULL when there is none.
PUSB_INTERFACE_DESCRIPTOR
USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                    PVOID StartPosition, LONG InterfaceNumber,
                                    LONG AlternateSetting, LONG InterfaceClass,
                                    LONG InterfaceSubClass, LONG InterfaceProtocol);
// The first descriptor of the given type at or after StartPosition within DescriptorBuffer.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType);
// A select-configuration URB from pool (free it with ExFreePool) for the listed interfaces;
// each list entry's Interface is pointed at its part of the URB. The list ends with a NULL
// InterfaceDescriptor.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);
QX_EXTERN_C_END
