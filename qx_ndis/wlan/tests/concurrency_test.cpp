// The receive path (scan results, on the DPC thread) and the link words of the deferred
// completion timer against the operating system's queries at PASSIVE_LEVEL: every answer is
// whole, whatever the interleaving. Run also under the seeded and real-time schedulers.
#include <kernel/kernel.h>
#include <sched/sched.h>

#include <atomic>
#include <vector>

#include "wlan_fixture.h"

namespace {

using wlantest::ScanRecord;
using wlantest::WlanFixture;

ULONG U32(const UCHAR* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24;
}

class Concurrency : public WlanFixture {
protected:
    int ScanTableCountUsed() {
        int used = 0;
        for (const ScanTableEntry& entry : wlan_->Scan.Entries)
            used += ScanEntryLength(entry) != 0 ? 1 : 0;
        return used;
    }
};

TEST_F(Concurrency, ScanResultsOnTheDpcThreadWhileTheListIsRead) {
    constexpr int N = 3000;
    std::atomic<bool> done{false};
    qxkernel::QueueDpcCall([&] {
        for (int i = 0; i < N; ++i) {
            wlan_->ScanRequested = TRUE;
            const UCHAR id = static_cast<UCHAR>(i % 45);
            std::vector<UCHAR> r =
                ScanRecord({0x02, 0, 0, 0, 1, id}, std::string(id % 33, 'n'), id % 15);
            WlanScanResultArrived(wlan_, reinterpret_cast<const Ltv*>(r.data()),
                                  static_cast<ULONG>(r.size()));
            if (i % 40 == 39) {
                // As a scan start ages the table.
                NdisAcquireSpinLock(&wlan_->Lock);
                ScanTableAge(&wlan_->Scan);
                NdisReleaseSpinLock(&wlan_->Lock);
            }
            if (i % 8 == 7)
                WlanLinkStatus(wlan_, static_cast<USHORT>(1 + (i / 8) % 5));
        }
        done = true;
    });
    std::vector<UCHAR> out(8000);
    for (;;) {
        const bool finished = done.load();
        ULONG written = 0, needed = 0;
        NDIS_STATUS s = WlanQueryOid(wlan_, OID_802_11_BSSID_LIST, out.data(),
                                     static_cast<ULONG>(out.size()), &written, &needed);
        ASSERT_EQ(s, NDIS_STATUS_SUCCESS);
        const ULONG count = U32(out.data());
        ASSERT_LE(count, SCAN_TABLE_ENTRIES);
        ULONG at = 4;
        for (ULONG i = 0; i < count; ++i) {
            ASSERT_LE(at + BSSID_ITEM_FIXED, written);
            const ULONG length = U32(out.data() + at);
            ASSERT_LE(U32(out.data() + at + 112) + BSSID_ITEM_FIXED, length);
            at += length;
        }
        ASSERT_EQ(at, written);
        if (finished)
            break;
        qxsched::SleepNs(1000); // in the ordered modes the DPC thread runs only then
    }
    EXPECT_EQ(wlan_->Scan.Count, static_cast<ULONG>(ScanTableCountUsed()));
}

} // namespace
