# Build settings of the package: one place for the component id, variant, versions, product
# code, hardware ids and every file name derived from them. The default is the USB build,
# component 51, variant 1, driver 7.86, product code "ZEB".

set(QX_PRODUCT_CODE "ZEB" CACHE STRING "Product code inside every file name")
set(QX_COMPONENT_ID 51 CACHE STRING "Component id of the driver this package serves (48 or 51)")
set(QX_VARIANT 1 CACHE STRING "Build variant 1..4")
set(QX_DRIVER_MAJOR 7 CACHE STRING "Driver major version")
set(QX_DRIVER_MINOR 86 CACHE STRING "Driver minor version")
set(QX_CM_VERSION "1.3.2.0" CACHE STRING "Client Manager product version")
set(QX_FIRMWARE_RELEASE 918 CACHE STRING "Firmware release the package ships with")
set(QX_PACKAGE_VERSION "7.86.38.623" CACHE STRING
    "File and product version of the utility and the co-installer (driver major.minor first)")
set(QX_USB_VID 0x7A65 CACHE STRING "USB vendor id of the adapter")
set(QX_USB_PID 0x0B51 CACHE STRING "USB product id of the adapter")
set(QX_BRAND "Velto Wireless" CACHE STRING "Brand name in the registry paths")
# The PC Card models' Plug and Play ids: the brand, the card's name with underscores for blanks
# and a four-digit check value, joined by hyphens.
set(QX_PCCARD_ID "Velto-Wireless_PC_Card-5A17" CACHE STRING "Hardware id of the PC Card model")
set(QX_PCCARD2_ID "Velto-Wireless_PC_Card_2-C3E2" CACHE STRING
    "Hardware id of the second PC Card model")
set(QX_KEYTEXT_TAG 0x4B5A3531 CACHE STRING "Tag of a valid stored key record")
set(QX_KEYTEXT_CODE "Zb51kEyTxt7q" CACHE STRING "Code text of the stored key scrambler (12 characters)")
set(QX_KEYTEXT_OFFSET 0x30 CACHE STRING "First character of the stored key text's alphabet")

if(NOT QX_VARIANT MATCHES "^[1-4]$")
    message(FATAL_ERROR "QX_VARIANT must be 1..4, not ${QX_VARIANT}")
endif()
string(LENGTH "${QX_KEYTEXT_CODE}" _codelen)
if(NOT _codelen EQUAL 12 OR QX_KEYTEXT_CODE MATCHES "[\"\\]")
    message(FATAL_ERROR "QX_KEYTEXT_CODE must be 12 characters without quotes or backslashes")
endif()
if(NOT QX_COMPONENT_ID MATCHES "^(48|51)$")
    message(FATAL_ERROR "QX_COMPONENT_ID must be 48 or 51, not ${QX_COMPONENT_ID}")
endif()

# Variant 1 has no suffix; 2, 3 and 4 give "B", "C" and "D".
set(_suffixes "" "B" "C" "D")
math(EXPR _vi "${QX_VARIANT} - 1")
list(GET _suffixes ${_vi} QX_VARIANT_SUFFIX)

set(_base "${QX_PRODUCT_CODE}${QX_COMPONENT_ID}${QX_VARIANT_SUFFIX}")
set(QX_LIBRARY_NAME "QA${_base}")          # configuration library
set(QX_DRIVER_NAME "QX${QX_PRODUCT_CODE}${QX_COMPONENT_ID}") # driver base name
set(QX_APPLET_NAME "QN${_base}")           # Control Panel applet
set(QX_REGCFG_NAME "QC${QX_PRODUCT_CODE}${QX_COMPONENT_ID}") # registry utility
set(QX_COINST_NAME "QD${_base}")           # co-installer
set(QX_VXD_NAME "QU${QX_PRODUCT_CODE}${QX_COMPONENT_ID}")    # Windows 98/Me companion
string(TOLOWER "${QX_PRODUCT_CODE}" _pc)
set(QX_CM_NAME "cm${_pc}")                  # Client Manager
set(QX_CMRES_NAME "cm${_pc}nls")            # its resource module

string(TOLOWER "${QX_LIBRARY_NAME}" QX_LIBRARY_FILE_BASE)
string(TOLOWER "${QX_DRIVER_NAME}" QX_DRIVER_FILE_BASE)
string(TOLOWER "${QX_APPLET_NAME}" QX_APPLET_FILE_BASE)
string(TOLOWER "${QX_REGCFG_NAME}" QX_REGCFG_FILE_BASE)
string(TOLOWER "${QX_COINST_NAME}" QX_COINST_FILE_BASE)

# USB hardware id in both spellings the package meets.
string(SUBSTRING "${QX_USB_VID}" 2 -1 _vid)
string(SUBSTRING "${QX_USB_PID}" 2 -1 _pid)
string(TOUPPER "${_vid}" _vid)
string(TOUPPER "${_pid}" _pid)
set(QX_USB_ID "Vid_${_vid}&Pid_${_pid}")
set(QX_USB_HWID "USB\\\\${QX_USB_ID}")
set(QX_USB_ENUM_ID "VID_${_vid}&PID_${_pid}")

if(NOT QX_PACKAGE_VERSION MATCHES "^${QX_DRIVER_MAJOR}\\.${QX_DRIVER_MINOR}\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "QX_PACKAGE_VERSION must begin with the driver's version")
endif()
string(REPLACE "." "," QX_PACKAGE_VERSION_NUMBERS "${QX_PACKAGE_VERSION}")

string(REPLACE "." ";" _cmv "${QX_CM_VERSION}")
list(GET _cmv 0 QX_CM_VER_MAJOR)
list(GET _cmv 1 QX_CM_VER_MINOR)
list(GET _cmv 2 QX_CM_VER_BUILD)
list(GET _cmv 3 QX_CM_VER_REV)

message(STATUS "Package build: component ${QX_COMPONENT_ID}, variant ${QX_VARIANT}, "
               "driver ${QX_DRIVER_MAJOR}.${QX_DRIVER_MINOR}, library ${QX_LIBRARY_NAME}")
