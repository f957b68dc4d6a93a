// The mailbox ring and the information-frame list: the writer (the receive path) against a
// reference model of the ring, the wrap, the dropped-entry count, and a reader on another thread.
#include <gtest/gtest.h>

#include <kernel/kernel.h>
#include <sched/sched.h>

#include <atomic>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include "ktl.h"
#include "qx_records.h"
#include "qx_status.h"

namespace {

struct Entry {
    USHORT Type;
    std::vector<USHORT> Value;
    bool operator==(const Entry&) const = default;
};

class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override { KtlInitialize(&ktl_, nullptr); }
    void Register(USHORT words) {
        ring_.assign(words, 0xEEEE);
        ASSERT_EQ(KtlRegisterMailbox(&ktl_, ring_.data(), words), KTL_SUCCESS);
    }
    void PutEntry(const Entry& e) {
        KtlMailboxPut(&ktl_, e.Type, e.Value.data(), static_cast<USHORT>(e.Value.size() + 1));
    }
    // The next entry, or nothing for an empty ring (answered as {1, 0x0820}).
    std::optional<Entry> Read(USHORT capacity = 200, int* result = nullptr) {
        LtvBuffer<200> b{};
        b.Record.L = capacity;
        b.Record.T = CFG_MAILBOX;
        int r = KtlGetInfo(&ktl_, &b.Record);
        if (result != nullptr)
            *result = r;
        if (b.Record.L == 1 && b.Record.T == CFG_MAILBOX)
            return std::nullopt;
        return Entry{b.Record.T,
                     std::vector<USHORT>(b.Record.Value, b.Record.Value + b.Record.L - 1)};
    }
    static Entry Make(USHORT l, USHORT tag) {
        Entry e{static_cast<USHORT>(0xF200 + (tag & 0xFF)), std::vector<USHORT>(l - 1u)};
        for (size_t i = 0; i < e.Value.size(); ++i)
            e.Value[i] = static_cast<USHORT>(tag * 7 + i);
        return e;
    }

    KtlContext ktl_;
    std::vector<USHORT> ring_;
};

// The ring's contract: entries come out whole and in order; an entry is taken only where it
// leaves a word free before the reader (with its trailing zero word), at the write position or,
// when the rest of the ring is too short, at the start behind a wrap marker. The entries
// themselves are kept here, apart from the ring's words.
class RingModel {
public:
    explicit RingModel(ULONG words) : size_(words) {}
    void Put(const Entry& e) {
        const ULONG l = static_cast<ULONG>(e.Value.size() + 1);
        const ULONG need = l + 2;
        ULONG start = write_;
        ULONG room = read_ > write_ ? read_ - write_ : size_ - write_;
        if (read_ <= write_ && need >= room && need < read_) {
            marker_ = write_;
            start = 0;
            room = read_;
        }
        if (need >= room) {
            dropped_++;
            return;
        }
        if (marker_ != NONE && start <= marker_ && marker_ <= start + l + 1)
            marker_ = NONE; // overwritten
        entries_.push_back({start, l, e});
        write_ = start + l + 1;
    }
    std::optional<Entry> Get() {
        if (read_ == marker_)
            read_ = 0;
        if (entries_.empty())
            return std::nullopt;
        Placed p = entries_.front();
        entries_.pop_front();
        read_ = p.Start + p.L + 1;
        if (read_ == marker_)
            read_ = 0;
        return p.E;
    }
    ULONG Dropped() const { return dropped_; }
    USHORT NextL() const { return entries_.empty() ? 0 : static_cast<USHORT>(entries_.front().L); }

private:
    static constexpr ULONG NONE = ~0u;
    struct Placed {
        ULONG Start;
        ULONG L;
        Entry E;
    };
    ULONG size_;
    ULONG write_ = 0;
    ULONG read_ = 0;
    ULONG marker_ = NONE;
    ULONG dropped_ = 0;
    std::deque<Placed> entries_;
};

TEST_F(MailboxTest, EmptyAndUnregisteredRingsAnswerTheEmptyRecord) {
    EXPECT_FALSE(Read().has_value());
    Register(64);
    EXPECT_FALSE(Read().has_value());
    PutEntry(Make(3, 1));
    EXPECT_EQ(ktl_.Ifb.RingNextL, 3);
    EXPECT_EQ(Read(), Make(3, 1));
    EXPECT_FALSE(Read().has_value());
    EXPECT_EQ(ktl_.Ifb.RingNextL, 0);
    KtlMailboxPut(&ktl_, 0xF201, nullptr, 0);
    EXPECT_EQ(ktl_.Ifb.MailboxOverflows, 1u) << "an entry of L = 0 is dropped";
}

TEST_F(MailboxTest, FullRingWrapsAndKeepsAGapBeforeTheReader) {
    Register(1024);
    // 20 entries of L = 50 take 1020 words; the 21st does not fit before the end nor at 0.
    for (USHORT i = 0; i < 21; ++i)
        PutEntry(Make(50, i));
    EXPECT_EQ(ktl_.Ifb.MailboxOverflows, 1u);
    EXPECT_EQ(ktl_.Ifb.RingWrite, 1020);
    EXPECT_EQ(Read(), Make(50, 0));
    EXPECT_EQ(Read(), Make(50, 1));
    // Now the next entry goes to the start behind a wrap marker, and one more would close
    // the gap before the reader: it is dropped.
    PutEntry(Make(50, 21));
    EXPECT_EQ(ring_[1020], 0xFFFF);
    EXPECT_EQ(ktl_.Ifb.RingWrite, 51);
    PutEntry(Make(50, 22));
    EXPECT_EQ(ktl_.Ifb.MailboxOverflows, 2u);
    for (USHORT i = 2; i < 20; ++i)
        EXPECT_EQ(Read(), Make(50, i));
    EXPECT_EQ(Read(), Make(50, 21)) << "the reader follows the wrap marker";
    EXPECT_FALSE(Read().has_value());
}

TEST_F(MailboxTest, RingAgainstReferenceModel) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const USHORT size = seed % 2 ? 1024 : 300;
        Register(size);
        RingModel model(size);
        std::mt19937 rng(seed);
        USHORT tag = 0;
        for (int op = 0; op < 4000; ++op) {
            if (rng() % 100 < 55) {
                Entry e = Make(static_cast<USHORT>(1 + rng() % 120), tag++);
                model.Put(e);
                PutEntry(e);
            } else {
                auto expected = model.Get();
                auto got = Read();
                ASSERT_EQ(got, expected) << "op " << op;
            }
            ASSERT_EQ(ktl_.Ifb.MailboxOverflows, model.Dropped()) << "op " << op;
            ASSERT_EQ(ktl_.Ifb.RingNextL, model.NextL()) << "op " << op;
        }
    }
}

TEST_F(MailboxTest, AnswerCutToTheReadersLength) {
    Register(128);
    PutEntry(Make(10, 4));
    int r = -1;
    auto e = Read(5, &r);
    EXPECT_EQ(r, KTL_ERR_LEN);
    ASSERT_TRUE(e.has_value());
    const Entry whole = Make(10, 4);
    EXPECT_EQ(e->Value, std::vector<USHORT>(whole.Value.begin(), whole.Value.begin() + 4));
}

TEST_F(MailboxTest, InformationFrameListGetsCopiesBoundedByItsBuffer) {
    Register(256);
    USHORT scan[8] = {};
    USHORT other[4] = {};
    const KtlInfoFrameDescriptor list[] = {
        {8, CFG_SCAN_RESULT_IE, scan}, {4, CFG_LINK_STATUS, other}, {0, 0, nullptr}};
    KtlRegisterInfoFrames(&ktl_, list, 3);
    Entry big = Make(20, 1);
    big.Type = CFG_SCAN_RESULT_IE;
    PutEntry(big);
    EXPECT_EQ(scan[0], 7);
    EXPECT_EQ(scan[1], CFG_SCAN_RESULT_IE);
    EXPECT_EQ(std::vector<USHORT>(scan + 2, scan + 8),
              std::vector<USHORT>(big.Value.begin(), big.Value.begin() + 6));
    EXPECT_EQ(other[0], 0) << "another type's buffer is not touched";
    EXPECT_EQ(Read(), big) << "the ring gets the whole entry";
    // A new connect forgets both.
    KtlConnect(&ktl_, 0);
    EXPECT_EQ(ktl_.Ring, nullptr);
    EXPECT_EQ(ktl_.FrameList, nullptr);
    scan[0] = 0;
    PutEntry(big);
    EXPECT_EQ(scan[0], 0);
}

// The receive path writes on the DPC thread while a reader drains at PASSIVE_LEVEL: every entry
// arrives whole and in order, and what is not read was counted as dropped.
TEST_F(MailboxTest, WriterOnDpcThreadAndReaderStayConsistent) {
    Register(128);
    constexpr int N = 20000;
    std::atomic<bool> done{false};
    qxkernel::QueueDpcCall([&] {
        for (int i = 0; i < N; ++i) {
            USHORT v[4] = {static_cast<USHORT>(i), static_cast<USHORT>(~i),
                           static_cast<USHORT>(i * 3), static_cast<USHORT>(i ^ 0x5555)};
            KtlMailboxPut(&ktl_, CFG_LINK_STATUS, v, 5);
            if (i % 16 == 15) {
                // Let the reader in, as separate received messages would.
                KIRQL irql;
                KeAcquireSpinLock(&ktl_.MailboxLock, &irql);
                KeReleaseSpinLock(&ktl_.MailboxLock, irql);
            }
        }
        done = true;
    });
    int read = 0;
    int last = -1;
    int idle = 0;
    for (;;) {
        bool finished = done.load();
        auto e = Read();
        if (!e.has_value()) {
            if (finished)
                break;
            if (++idle % 64 == 0)
                qxsched::SleepNs(1000); // in the ordered modes the writer runs only then
            continue;
        }
        ASSERT_EQ(e->Value.size(), 4u);
        int i = e->Value[0];
        ASSERT_GT(i, last);
        ASSERT_EQ(e->Value[1], static_cast<USHORT>(~i));
        ASSERT_EQ(e->Value[2], static_cast<USHORT>(i * 3));
        ASSERT_EQ(e->Value[3], static_cast<USHORT>(i ^ 0x5555));
        last = i;
        read++;
    }
    EXPECT_EQ(read + static_cast<int>(ktl_.Ifb.MailboxOverflows), N);
}

// A reader that comes while the receive path is half way through an entry waits for it: it
// never answers an entry whose value is not written yet. (The reader can get in only on real
// time, where the DPC thread hands over while it holds the lock: the live run shows it.)
TEST_F(MailboxTest, ReaderWaitsForAWriterHalfWayThrough) {
    Register(64);
    std::atomic<int> phase{0};
    qxkernel::QueueDpcCall([&] {
        KeAcquireSpinLockAtDpcLevel(&ktl_.MailboxLock);
        // As the writer stores an entry: its L and type first, the value after.
        ring_[0] = 3;
        ring_[1] = CFG_ASSOCIATION_STATUS;
        ring_[2] = 0xDEAD;
        ring_[3] = 0xDEAD;
        ring_[4] = 0;
        ktl_.Ifb.RingWrite = 4;
        ktl_.Ifb.RingNextL = 3;
        phase = 1;
        for (int i = 0; i < 100 && phase != 2; ++i)
            qxsched::Yield();
        ring_[2] = 1;
        ring_[3] = 2;
        KeReleaseSpinLockFromDpcLevel(&ktl_.MailboxLock);
    });
    while (phase == 0)
        qxsched::SleepNs(1000);
    auto e = Read();
    phase = 2;
    EXPECT_EQ(e, (Entry{CFG_ASSOCIATION_STATUS, {1, 2}}));
}

} // namespace
