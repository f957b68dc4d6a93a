/*
 * Guards the numbering of the record types. A table gives each family a number range and its
 * types; the test checks every listed type against that range and enters it in one map shared by
 * all families. A second list, which has no range, goes into the same map, so a number used twice
 * is found even across groups. The final size of the map ties the lists to a fixed total.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qx_records.h"

namespace {

// Low and High both belong to the range. Name appears in failure messages and is kept in the map
// as a bare pointer, which works because the names are string literals.
struct Family {
    const char* Name;
    uint16_t Low;
    uint16_t High;
    std::vector<uint16_t> Types;
};

// Each record type sits in the range of its family, and no two names share a number: a type
// pasted into the wrong group or given a neighbour's number fails here.
TEST(RecordTypes, EachFamilyKeepsToItsRangeAndNumbersAreUnique) {
    // A type is placed by its number, not by its prefix: CFG_CNF_CURRENT_SSID is listed with the
    // card information because it has to lie in 0xFD00 to 0xFDFF. The ranges do not overlap, so a
    // type entered under the wrong family fails its range check.
    const Family families[] = {
        {"card configuration",
         0xFC00,
         0xFCFF,
         {CFG_CNF_PORT_TYPE,
          CFG_CNF_OWN_MAC_ADDR,
          CFG_CNF_DESIRED_SSID,
          CFG_CNF_OWN_CHANNEL,
          CFG_CNF_OWN_SSID,
          CFG_CNF_OWN_ATIM_WINDOW,
          CFG_CNF_SYSTEM_SCALE,
          CFG_CNF_MAX_DATA_LENGTH,
          CFG_CNF_WDS_ADDRESS,
          CFG_CNF_PM_ENABLED,
          CFG_CNF_MULTICAST_RECEIVE,
          CFG_CNF_MAX_SLEEP_DURATION,
          CFG_CNF_PM_HOLDOVER_DURATION,
          CFG_CNF_OWN_NAME,
          CFG_CNF_OWN_DTIM_PERIOD,
          CFG_CNF_MULTICAST_PM_BUFFERING,
          CFG_CNF_REJECT_ANY,
          CFG_CNF_ENCRYPTION,
          CFG_CNF_AUTHENTICATION,
          CFG_CNF_EXCLUDE_UNENCRYPTED,
          CFG_CNF_MULTICAST_RATE,
          CFG_CNF_INTRA_BSS_RELAY,
          CFG_CNF_MICROWAVE_ROBUSTNESS,
          CFG_CNF_LOAD_BALANCING,
          CFG_CNF_MEDIUM_DISTRIBUTION,
          CFG_CNF_GROUP_ADDRESS_FILTER,
          CFG_CNF_GROUP_ADDRESSES,
          CFG_CNF_CREATE_IBSS,
          CFG_CNF_RTS_THRESHOLD,
          CFG_CNF_TX_RATE_CONTROL,
          CFG_CNF_PROMISCUOUS_MODE,
          CFG_CNF_WAKE_ON_LAN,
          CFG_CNF_DEFAULT_KEYS,
          CFG_CNF_TX_KEY_ID,
          CFG_CNF_SCAN_SSID,
          CFG_CNF_TICK_TIME}},
        {"card information",
         0xFD00,
         0xFDFF,
         {CFG_MAX_LOAD_TIME,
          CFG_DOWNLOAD,
          CFG_PRI_IDENTITY,
          CFG_PRI_SUP_RANGE,
          CFG_CFI_ACT_RANGES_PRI,
          CFG_HSI_SUP_RANGE,
          CFG_NIC_SERIAL_NUMBER,
          CFG_NIC_IDENTITY,
          CFG_MFI_SUP_RANGE,
          CFG_CFI_SUP_RANGE,
          CFG_CHANNEL_LIST,
          CFG_REGULATORY_DOMAINS,
          CFG_TEMP_TYPE,
          CFG_CIS,
          CFG_CARD_PROFILE,
          CFG_STA_IDENTITY,
          CFG_STA_SUP_RANGE,
          CFG_MFI_ACT_RANGES,
          CFG_CFI_ACT_RANGES_STA,
          CFG_PORT_STAT,
          CFG_CNF_CURRENT_SSID,
          CFG_CURRENT_BSSID,
          CFG_COMMS_QUALITY,
          CFG_CURRENT_TX_RATE,
          CFG_CURRENT_BEACON_INTERVAL,
          CFG_CUR_SCALE_THRH,
          CFG_PROTOCOL_RSP_TIME,
          CFG_CURRENT_SHORT_RETRY_LIMIT,
          CFG_CURRENT_LONG_RETRY_LIMIT,
          CFG_MAX_TRANSMIT_LIFETIME,
          CFG_MAX_RECEIVE_LIFETIME,
          CFG_CF_POLLABLE,
          CFG_AUTHENTICATION_ALGORITHM,
          CFG_PRIVACY_OPTION_IMPLEMENTED,
          CFG_CURRENT_REMOTE_RATES,
          CFG_CURRENT_USED_RATES,
          CFG_CURRENT_SYSTEM_SCALE,
          CFG_AP_MAC_ADDR,
          CFG_PHY_TYPE,
          CFG_CURRENT_CHANNEL,
          CFG_CURRENT_POWER_STATE,
          CFG_CCA_MODE,
          CFG_SUPPORTED_DATA_RATES}},
        {"driver records",
         0x0800,
         0x08FF,
         {CFG_PDA,
          CFG_MAILBOX,
          CFG_DIAGNOSE_RESULT,
          CFG_QMP_FRAME,
          CFG_IFB,
          CFG_DRV_INFO,
          CFG_DRV_IDENTITY,
          CFG_DRV_SUP_RANGE,
          CFG_DRV_ACT_RANGE_PRI,
          CFG_DRV_ACT_RANGE_STA,
          CFG_DRV_ACT_RANGE_HSI,
          CFG_DRV_ACT_RANGE_APF,
          CFG_CMD_NIC,
          CFG_CMD_DONGLE,
          CFG_CMD_KTL,
          CFG_UBI_IDENTITY,
          CFG_UBI_SUP_RANGE,
          CFG_UDI_IDENTITY,
          CFG_UDI_SUP_RANGE,
          CFG_UBI_ACT_RANGE_UDI,
          CFG_DRV_ACT_RANGE_UDI,
          CFG_DRV_ACT_RANGE_UBI}},
        {"tool records",
         0x0900,
         0x09FF,
         {CFG_ENCRYPTION_TEXT, CFG_AP_MODE, CFG_RADIO_STATUS, CFG_PCI_INFO_STRCT, CFG_PCI_WOLAS}},
        {"information frames",
         0xF100,
         0xF2FF,
         {CFG_TALLIES, CFG_SCAN_RESULT, CFG_SCAN_RESULT_IE, CFG_LINK_STATUS, CFG_ASSOCIATION_STATUS,
          CFG_SECURITY_STATUS}},
        {"engineering records",
         0xFFF0,
         0xFFFF,
         {CFG_READ_SP, CFG_ACK_TO, CFG_OWN_MAC_ADR, CFG_BCN_INT, CFG_CLK_CTL, CFG_MEM_CTL,
          CFG_FILE_NAME}},
    };
    // These types get no range check, only the one for uniqueness, so a wrong number here is
    // noticed only if another listed type already has it.
    const std::vector<uint16_t> driverAndCardOnly = {
        CFG_KTL_BUILD_INFO,         CFG_MAILBOX_RING,
        CFG_INFO_FRAME_LIST,        CFG_DOWNLOAD_FIRST,
        CFG_DOWNLOAD_START_ADDRESS, CFG_DOWNLOAD_SEGMENT_ADDRESS,
        CFG_DOWNLOAD_DATA,          CFG_DOWNLOAD_END,
        CFG_DOWNLOAD_LAST,          CFG_CNF_TKIP_KEY,
        CFG_CNF_WPA_AUTHENTICATION, CFG_CNF_REMOVE_TKIP_KEY,
        CFG_CNF_SCAN_CHANNELS,      CFG_ASSOCIATION_REQUEST_INFO};

    // Maps a number to the group that claimed it first.
    std::map<uint16_t, const char*> seen;
    for (const Family& f : families) {
        for (uint16_t t : f.Types) {
            EXPECT_GE(t, f.Low) << f.Name << " 0x" << std::hex << t;
            EXPECT_LE(t, f.High) << f.Name << " 0x" << std::hex << t;
            // emplace keeps the existing entry and returns false in second when the number is
            // already there, so the later of two equal types is the one reported. The checks do
            // not stop the test, so one run shows every clash.
            EXPECT_TRUE(seen.emplace(t, f.Name).second) << "0x" << std::hex << t;
        }
    }
    for (uint16_t t : driverAndCardOnly)
        EXPECT_TRUE(seen.emplace(t, "driver and card").second) << "0x" << std::hex << t;
    // The families hold 36, 43, 22, 5, 6 and 7 types, 119 together, and the second list adds 14.
    // Whoever adds or removes a type in the lists must change this total too. A duplicate also
    // lowers the size, so it fails here as well as at its own entry.
    EXPECT_EQ(seen.size(), 133u);
}

} // namespace
