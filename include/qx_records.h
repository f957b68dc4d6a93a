// Record types of the LTV records (qx_ltv.h), grouped by family: the high byte of the type says
// who owns the record and whether it can be written.
#pragma once

#include <stdint.h>

// clang-format off
// ---- card configuration (high byte 0xFC): written by the tools, applied by the card ----------
inline constexpr uint16_t CFG_CNF_PORT_TYPE              = 0xFC00;
inline constexpr uint16_t CFG_CNF_OWN_MAC_ADDR           = 0xFC01;
inline constexpr uint16_t CFG_CNF_DESIRED_SSID           = 0xFC02;
inline constexpr uint16_t CFG_CNF_OWN_CHANNEL            = 0xFC03;
inline constexpr uint16_t CFG_CNF_OWN_SSID               = 0xFC04;
inline constexpr uint16_t CFG_CNF_OWN_ATIM_WINDOW        = 0xFC05;
inline constexpr uint16_t CFG_CNF_SYSTEM_SCALE           = 0xFC06;
inline constexpr uint16_t CFG_CNF_MAX_DATA_LENGTH        = 0xFC07;
inline constexpr uint16_t CFG_CNF_WDS_ADDRESS            = 0xFC08;
inline constexpr uint16_t CFG_CNF_PM_ENABLED             = 0xFC09;
inline constexpr uint16_t CFG_CNF_MULTICAST_RECEIVE      = 0xFC0B;
inline constexpr uint16_t CFG_CNF_MAX_SLEEP_DURATION     = 0xFC0C;
inline constexpr uint16_t CFG_CNF_PM_HOLDOVER_DURATION   = 0xFC0D;
inline constexpr uint16_t CFG_CNF_OWN_NAME               = 0xFC0E;
inline constexpr uint16_t CFG_CNF_OWN_DTIM_PERIOD        = 0xFC10;
inline constexpr uint16_t CFG_CNF_MULTICAST_PM_BUFFERING = 0xFC17;
inline constexpr uint16_t CFG_CNF_REJECT_ANY             = 0xFC18;
inline constexpr uint16_t CFG_CNF_ENCRYPTION             = 0xFC20;
inline constexpr uint16_t CFG_CNF_AUTHENTICATION         = 0xFC21;
inline constexpr uint16_t CFG_CNF_EXCLUDE_UNENCRYPTED    = 0xFC22;
inline constexpr uint16_t CFG_CNF_MULTICAST_RATE         = 0xFC23;
inline constexpr uint16_t CFG_CNF_INTRA_BSS_RELAY        = 0xFC24;
inline constexpr uint16_t CFG_CNF_MICROWAVE_ROBUSTNESS   = 0xFC25;
inline constexpr uint16_t CFG_CNF_LOAD_BALANCING         = 0xFC26;
inline constexpr uint16_t CFG_CNF_MEDIUM_DISTRIBUTION    = 0xFC27;
inline constexpr uint16_t CFG_CNF_GROUP_ADDRESS_FILTER   = 0xFC28;
inline constexpr uint16_t CFG_CNF_GROUP_ADDRESSES        = 0xFC80;
inline constexpr uint16_t CFG_CNF_CREATE_IBSS            = 0xFC81;
inline constexpr uint16_t CFG_CNF_RTS_THRESHOLD          = 0xFC83;
inline constexpr uint16_t CFG_CNF_TX_RATE_CONTROL        = 0xFC84;
inline constexpr uint16_t CFG_CNF_PROMISCUOUS_MODE       = 0xFC85;
inline constexpr uint16_t CFG_CNF_WAKE_ON_LAN            = 0xFC86;
inline constexpr uint16_t CFG_CNF_DEFAULT_KEYS           = 0xFCB0;
inline constexpr uint16_t CFG_CNF_TX_KEY_ID              = 0xFCB1;
inline constexpr uint16_t CFG_CNF_SCAN_SSID              = 0xFCB2;
inline constexpr uint16_t CFG_CNF_TICK_TIME              = 0xFCE0;

// ---- card information (high byte 0xFD): read-only values the card reports -------------------
inline constexpr uint16_t CFG_MAX_LOAD_TIME              = 0xFD00;
inline constexpr uint16_t CFG_DOWNLOAD                   = 0xFD01;
inline constexpr uint16_t CFG_PRI_IDENTITY               = 0xFD02;
inline constexpr uint16_t CFG_PRI_SUP_RANGE              = 0xFD03;
inline constexpr uint16_t CFG_CFI_ACT_RANGES_PRI         = 0xFD04;
inline constexpr uint16_t CFG_HSI_SUP_RANGE              = 0xFD09;
inline constexpr uint16_t CFG_NIC_SERIAL_NUMBER          = 0xFD0A;
inline constexpr uint16_t CFG_NIC_IDENTITY               = 0xFD0B;
inline constexpr uint16_t CFG_MFI_SUP_RANGE              = 0xFD0C;
inline constexpr uint16_t CFG_CFI_SUP_RANGE              = 0xFD0D;
inline constexpr uint16_t CFG_CHANNEL_LIST               = 0xFD10;
inline constexpr uint16_t CFG_REGULATORY_DOMAINS         = 0xFD11;
inline constexpr uint16_t CFG_TEMP_TYPE                  = 0xFD12;
inline constexpr uint16_t CFG_CIS                        = 0xFD13;
inline constexpr uint16_t CFG_CARD_PROFILE               = 0xFD14;
inline constexpr uint16_t CFG_STA_IDENTITY               = 0xFD20;
inline constexpr uint16_t CFG_STA_SUP_RANGE              = 0xFD21;
inline constexpr uint16_t CFG_MFI_ACT_RANGES             = 0xFD22;
inline constexpr uint16_t CFG_CFI_ACT_RANGES_STA         = 0xFD23;
inline constexpr uint16_t CFG_PORT_STAT                  = 0xFD40;
inline constexpr uint16_t CFG_CNF_CURRENT_SSID           = 0xFD41;
inline constexpr uint16_t CFG_CURRENT_BSSID              = 0xFD42;
inline constexpr uint16_t CFG_COMMS_QUALITY              = 0xFD43;
inline constexpr uint16_t CFG_CURRENT_TX_RATE            = 0xFD44;
inline constexpr uint16_t CFG_CURRENT_BEACON_INTERVAL    = 0xFD45;
inline constexpr uint16_t CFG_CUR_SCALE_THRH             = 0xFD46;
inline constexpr uint16_t CFG_PROTOCOL_RSP_TIME          = 0xFD47;
inline constexpr uint16_t CFG_CURRENT_SHORT_RETRY_LIMIT  = 0xFD48;
inline constexpr uint16_t CFG_CURRENT_LONG_RETRY_LIMIT   = 0xFD49;
inline constexpr uint16_t CFG_MAX_TRANSMIT_LIFETIME      = 0xFD4A;
inline constexpr uint16_t CFG_MAX_RECEIVE_LIFETIME       = 0xFD4B;
inline constexpr uint16_t CFG_CF_POLLABLE                = 0xFD4C;
inline constexpr uint16_t CFG_AUTHENTICATION_ALGORITHM   = 0xFD4D;
inline constexpr uint16_t CFG_PRIVACY_OPTION_IMPLEMENTED = 0xFD4F;
inline constexpr uint16_t CFG_CURRENT_REMOTE_RATES       = 0xFD50;
inline constexpr uint16_t CFG_CURRENT_USED_RATES         = 0xFD51;
inline constexpr uint16_t CFG_CURRENT_SYSTEM_SCALE       = 0xFD52;
inline constexpr uint16_t CFG_AP_MAC_ADDR                = 0xFD86;
inline constexpr uint16_t CFG_PHY_TYPE                   = 0xFDC0;
inline constexpr uint16_t CFG_CURRENT_CHANNEL            = 0xFDC1;
inline constexpr uint16_t CFG_CURRENT_POWER_STATE        = 0xFDC2;
inline constexpr uint16_t CFG_CCA_MODE                   = 0xFDC3;
inline constexpr uint16_t CFG_SUPPORTED_DATA_RATES       = 0xFDC6;

// ---- driver records (high byte 0x08): identities, ranges, mailbox and commands --------------
// The driver answers or keeps most of these itself; the command records go on to the card.
inline constexpr uint16_t CFG_PDA                        = 0x0800;
inline constexpr uint16_t CFG_MAILBOX                    = 0x0820;
inline constexpr uint16_t CFG_DIAGNOSE_RESULT            = 0x0821;
inline constexpr uint16_t CFG_QMP_FRAME                  = 0x0822;
inline constexpr uint16_t CFG_IFB                        = 0x0824;
inline constexpr uint16_t CFG_DRV_INFO                   = 0x0825;
inline constexpr uint16_t CFG_DRV_IDENTITY               = 0x0826;
inline constexpr uint16_t CFG_DRV_SUP_RANGE              = 0x0827;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_PRI          = 0x0828;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_STA          = 0x0829;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_HSI          = 0x082A;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_APF          = 0x082B;
inline constexpr uint16_t CFG_CMD_NIC                    = 0x0860;
inline constexpr uint16_t CFG_CMD_DONGLE                 = 0x0861;
inline constexpr uint16_t CFG_CMD_KTL                    = 0x0863;
inline constexpr uint16_t CFG_UBI_IDENTITY               = 0x0880;
inline constexpr uint16_t CFG_UBI_SUP_RANGE              = 0x0881;
inline constexpr uint16_t CFG_UDI_IDENTITY               = 0x0882;
inline constexpr uint16_t CFG_UDI_SUP_RANGE              = 0x0883;
inline constexpr uint16_t CFG_UBI_ACT_RANGE_UDI          = 0x0884;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_UDI          = 0x0885;
inline constexpr uint16_t CFG_DRV_ACT_RANGE_UBI          = 0x0886;

// ---- tool records (high byte 0x09): values the driver keeps for the tools -------------------
inline constexpr uint16_t CFG_ENCRYPTION_TEXT            = 0x0900;
inline constexpr uint16_t CFG_AP_MODE                    = 0x0901;
inline constexpr uint16_t CFG_RADIO_STATUS               = 0x0902;
inline constexpr uint16_t CFG_PCI_INFO_STRCT             = 0x0903;
inline constexpr uint16_t CFG_PCI_WOLAS                  = 0x0904;

// ---- information frames (high byte 0xF1 and 0xF2): unsolicited, delivered through the mailbox
inline constexpr uint16_t CFG_TALLIES                    = 0xF100;
inline constexpr uint16_t CFG_SCAN_RESULT                = 0xF101;
inline constexpr uint16_t CFG_SCAN_RESULT_IE             = 0xF102;
inline constexpr uint16_t CFG_LINK_STATUS                = 0xF200;
inline constexpr uint16_t CFG_ASSOCIATION_STATUS         = 0xF201;
inline constexpr uint16_t CFG_SECURITY_STATUS            = 0xF202;

// ---- engineering records (0xFFF0 and above) -------------------------------------------------
inline constexpr uint16_t CFG_READ_SP                    = 0xFFF0;
inline constexpr uint16_t CFG_ACK_TO                     = 0xFFF6;
inline constexpr uint16_t CFG_OWN_MAC_ADR                = 0xFFF7;
inline constexpr uint16_t CFG_BCN_INT                    = 0xFFF9;
inline constexpr uint16_t CFG_CLK_CTL                    = 0xFFFC;
inline constexpr uint16_t CFG_MEM_CTL                    = 0xFFFD;
inline constexpr uint16_t CFG_FILE_NAME                  = 0xFFFF;

// clang-format on

// ---- records only the driver and the card exchange ------------------------------------------
// The tools never carry these; the driver's control layer and the emulated card both need the
// same numbers.

// build information words and revision text of the control layer
inline constexpr uint16_t CFG_KTL_BUILD_INFO = 0x082C;
// registers the mailbox ring: 32-bit address, size in words
inline constexpr uint16_t CFG_MAILBOX_RING = 0x0830;
// registers the information-frame descriptor list
inline constexpr uint16_t CFG_INFO_FRAME_LIST = 0x0839;
// first of the firmware download records
inline constexpr uint16_t CFG_DOWNLOAD_FIRST = 0x0850;
// the image's 32-bit start address, low word first
inline constexpr uint16_t CFG_DOWNLOAD_START_ADDRESS = 0x0852;
// the next segment's 32-bit card address
inline constexpr uint16_t CFG_DOWNLOAD_SEGMENT_ADDRESS = 0x0853;
// a block of image bytes
inline constexpr uint16_t CFG_DOWNLOAD_DATA = 0x0854;
// end of download (L = 1)
inline constexpr uint16_t CFG_DOWNLOAD_END = 0x0855;
// last of the firmware download records
inline constexpr uint16_t CFG_DOWNLOAD_LAST = 0x0857;
// a TKIP key for the card (L = 22)
inline constexpr uint16_t CFG_CNF_TKIP_KEY = 0xFCB4;
// 1 WPA, 2 WPA-PSK
inline constexpr uint16_t CFG_CNF_WPA_AUTHENTICATION = 0xFCB5;
// removes the TKIP key of the given id (L = 2)
inline constexpr uint16_t CFG_CNF_REMOVE_TKIP_KEY = 0xFCB6;
// channel mask of a scan, bit 0 = channel 1
inline constexpr uint16_t CFG_CNF_SCAN_CHANNELS = 0xFCC2;
// the last association request the card sent
inline constexpr uint16_t CFG_ASSOCIATION_REQUEST_INFO = 0xFD8C;
