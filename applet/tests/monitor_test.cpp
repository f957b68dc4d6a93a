// The status monitor's hub, channel and providers on the virtual clock, against a scripted
// driver where the test needs answers a real card does not give (fatal codes, wrong-typed
// answers, malformed scan records) and against none for the hub's own rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "adapter_node.h"
#include "monitor_support.h"
#include "channel_item.h"
#include "machine_test.h"
#include "providers.h"
#include "scripted_endpoint.h"
#include "win32/kernel32/device.h"

#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace {

using monitortest::Pump;
using monitortest::Sink;
using qxtest::ScriptedAnswer;
using qxtest::ScriptedEndpoint;

// SetUp writes DEVICE under this key as NetCfgInstanceId, builds the adapter node from the same
// key and registers the scripted driver under the same DEVICE string. The node finds the driver
// only while all of these agree.
constexpr char KEY[] = "System\\CurrentControlSet\\Control\\Class\\{4D36E972}\\0003";
constexpr char DEVICE[] = "{MONITOR-TEST-DEVICE}";

// L counts the words after itself, so 15 covers the type and 14 value words, 16 words in all. The
// flags go into value word 10, which is word 12 of the record.
std::vector<WORD> DriverInfo(WORD flags) {
    std::vector<WORD> r(16, 0);
    r[0] = 15;
    r[1] = CFG_DRV_INFO;
    r[2 + 10] = flags;
    return r;
}

// A scan record of `entries` 50-byte entries (name, BSSID's last byte, channel) with `extra`
// bytes after them.
std::vector<WORD> ScanRecord(std::vector<std::tuple<std::string, BYTE, WORD>> entries,
                             size_t extra = 0, WORD nameLength = 0) {
    // Each entry is laid out by hand: channel at byte 0, BSSID at 6 to 11, name length at 16, and
    // the name at 18 to 49. A nonzero nameLength replaces the true length, which lets a test claim
    // more characters than the field can hold.
    std::vector<BYTE> bytes;
    for (auto& [name, last, channel] : entries) {
        BYTE e[50] = {};
        e[0] = static_cast<BYTE>(channel);
        e[4] = 0x60;
        e[6] = 0x02;
        e[11] = last;
        WORD n = nameLength != 0 ? nameLength : static_cast<WORD>(name.size());
        e[16] = static_cast<BYTE>(n);
        // The copy is clipped to the 32-byte field whatever length the entry claims; a longer name
        // would run past the end of e.
        memcpy(e + 18, name.data(), name.size() < 32 ? name.size() : 32);
        bytes.insert(bytes.end(), e, e + 50);
    }
    bytes.resize(bytes.size() + extra, 0x41);
    // The loop below reads bytes in pairs, so an odd total, possible only with an odd `extra`,
    // gets a padding byte.
    if (bytes.size() % 2)
        bytes.push_back(0);
    // L is the number of data words plus one for the type. Two entries with 30 extra bytes make
    // 130 bytes, which is 65 words, so L is 66.
    std::vector<WORD> r = {static_cast<WORD>(bytes.size() / 2 + 1), CFG_SCAN_RESULT};
    for (size_t i = 0; i < bytes.size(); i += 2)
        r.push_back(static_cast<WORD>(bytes[i] | bytes[i + 1] << 8));
    return r;
}

// Each test gets an unstarted hub on an adapter node whose driver is scripted. Records given to
// SetRecord are standing answers, while pushed answers are used up first, one for each request.
// Tests add their own providers and sinks, start the hub and pump the clock.
class MonitorTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        qxhost::ResetDevices();
        driver_ = ScriptedEndpoint::Register(DEVICE, true);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        RegSetValueExA(key, "NetCfgInstanceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(DEVICE),
                       sizeof(DEVICE));
        RegCloseKey(key);
        node_ = NewAdapterNode(KEY, APPLET_PROFILE_ROOT, "", 1);
        hub_.Reset(new StatusMonitor(node_));
        // These standing answers let a link poll succeed without further setup: driver
        // information, and a port status of 4.
        driver_->SetRecord(DriverInfo(0x4000));
        driver_->SetRecord({2, CFG_PORT_STAT, 4});
    }
    // The hub was built on the node, so it is stopped and released before the node is freed. It
    // may also hold the last reference to providers whose local references ended with the test
    // body.
    void TearDown() override {
        if (hub_)
            hub_->Stop();
        hub_.Reset(nullptr);
        FreeAdapterNode(node_);
        qxhost::ResetDevices();
        MachineTest::TearDown();
    }
    // Requests of one function since the last clear.
    std::vector<qxtest::ScriptedRequest> Requests(WORD function, WORD type = 0) const {
        // A type of 0 matches requests of any record type.
        std::vector<qxtest::ScriptedRequest> out;
        for (auto& r : driver_->Requests())
            if (r.Function() == function && (type == 0 || r.T() == type))
                out.push_back(r);
        return out;
    }
    // Gives null before the hub is started. The pointer carries no reference of its own, so it
    // must not be used once the hub has let go of its channel.
    MonitorChannel* Channel() {
        MonitorChannel* c = nullptr;
        hub_->GetChannel(&c);
        if (c)
            c->Release(); // the hub keeps it
        return c;
    }

    std::shared_ptr<ScriptedEndpoint> driver_;
    AdapterNode* node_ = nullptr;
    MonitorRef<StatusMonitor> hub_;
    Sink sink_;
};

// ---- the hub ----

// A provider that records what the hub does to it, and runs a test's code on a tick.
class TestProvider final : public MonitorObject<MonitorProvider, MonitorSink> {
public:
    std::function<void()> onTick;
    // inEvent is true only while OnEvent runs. stoppedInEvent stays set once a Stop has come
    // during an event, so a test can check it after the dispatch is over.
    bool inEvent = false, stoppedInEvent = false, stopped = false;
    StatusMonitor* hub = nullptr;
    HRESULT SendCurrent(MonitorSink*) override { return S_OK; }
    HRESULT Start(StatusMonitor* h) override {
        hub = h;
        stopped = false;
        // The provider is its own sink for ticks; Stop takes this subscription back through the
        // hub pointer saved here.
        return h->Subscribe(this, MONITOR_TICK);
    }
    HRESULT Stop() override {
        hub->Unsubscribe(this, MONITOR_TICK);
        stopped = true;
        stoppedInEvent = stoppedInEvent || inEvent;
        return S_OK;
    }
    HRESULT Supports(int type, bool* s) override {
        *s = false;
        return S_OK;
    }
    HRESULT OnEvent(MonitorItem*) override {
        inEvent = true;
        if (onTick)
            onTick();
        inEvent = false;
        return S_OK;
    }
};

// Before the start, E_PENDING from Subscribe means that the subscription is kept, not refused. An
// item notified that early is lost: the sink ends up with one event, from the Notify after the
// start.
TEST_F(MonitorTest, SubscriptionsBeforeTheStartWaitAndTwiceIsOnce) {
    MonitorRef<TickItem> tick(new TickItem(MONITOR_TICK));
    EXPECT_EQ(hub_->Subscribe(&sink_, MONITOR_TICK), E_PENDING);
    EXPECT_EQ(hub_->Subscribe(&sink_, MONITOR_TICK), E_PENDING);
    EXPECT_EQ(hub_->Notify(tick.Get()), E_PENDING);
    EXPECT_EQ(hub_->Subscribe(&sink_, MONITOR_TYPE_COUNT), E_INVALIDARG);
    MonitorChannel* none = nullptr;
    EXPECT_EQ(hub_->GetChannel(&none), E_FAIL);
    ASSERT_EQ(hub_->Start(), S_OK);
    EXPECT_EQ(hub_->Start(), E_PENDING);
    EXPECT_NE(Channel(), nullptr);
    EXPECT_EQ(hub_->Notify(tick.Get()), S_OK);
    EXPECT_EQ(sink_.Types(), std::vector<int>{MONITOR_TICK}); // one subscription, one event
    bool has = false;
    hub_->HasSubscribers(MONITOR_PORT_INFO, &has);
    EXPECT_FALSE(has);
    // An item answers for its own type only.
    MonitorItem* same = nullptr;
    EXPECT_EQ(tick->QueryType(MONITOR_TICK, &same), S_OK);
    EXPECT_EQ(same, tick.Get());
    // A successful QueryType hands out a reference, which the caller must release; a failed one
    // sets the pointer to null.
    same->Release();
    EXPECT_EQ(tick->QueryType(MONITOR_PORT_INFO, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    // The buffer starts as "x" to show that a failing GetName still empties it.
    char name[8] = "x";
    EXPECT_EQ(tick->GetName(name, sizeof(name)), E_NOTIMPL);
    EXPECT_STREQ(name, "");
}

// A new subscriber goes to the front of the list, so the first tick is heard by second, then
// first. Subscribing first again moves it ahead without adding an entry, and the second tick is
// heard by first, then second.
TEST_F(MonitorTest, ASecondSubscriptionMovesTheSinkToTheFront) {
    Sink first, second;
    std::vector<Sink*> heard;
    first.onEvent = [&](MonitorItem*) { heard.push_back(&first); };
    second.onEvent = [&](MonitorItem*) { heard.push_back(&second); };
    hub_->Subscribe(&first, MONITOR_TICK);
    hub_->Subscribe(&second, MONITOR_TICK);
    ASSERT_EQ(hub_->Start(), S_OK);
    MonitorRef<TickItem> tick(new TickItem(MONITOR_TICK));
    hub_->Notify(tick.Get());
    EXPECT_EQ(hub_->Subscribe(&first, MONITOR_TICK), S_OK);
    hub_->Notify(tick.Get());
    EXPECT_EQ(heard, (std::vector<Sink*>{&second, &first, &first, &second}));
    // Both sinks live on the stack and end with this body, while the hub lives on until TearDown,
    // so they must be taken out here.
    hub_->Unsubscribe(&first, MONITOR_ALL_TYPES);
    hub_->Unsubscribe(&second, MONITOR_ALL_TYPES);
}

TEST_F(MonitorTest, ASinkThatUnsubscribesItselfHearsTheEventAndThenNoMore) {
    Sink other;
    // The sink removes its own entry while the hub is walking the list. The hub must still reach
    // `other` behind it: after two ticks the counts are 1 and 2.
    sink_.onEvent = [&](MonitorItem*) { hub_->Unsubscribe(&sink_, MONITOR_ALL_TYPES); };
    hub_->Subscribe(&other, MONITOR_TICK);
    hub_->Subscribe(&sink_, MONITOR_TICK); // first in the list
    ASSERT_EQ(hub_->Start(), S_OK);
    MonitorRef<TickItem> tick(new TickItem(MONITOR_TICK));
    hub_->Notify(tick.Get());
    hub_->Notify(tick.Get());
    EXPECT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(other.events.size(), 2u);
    hub_->Unsubscribe(&other, MONITOR_ALL_TYPES); // it goes before the hub does
}

TEST_F(MonitorTest, ANestedNotifyDoesNotEndTheOuterDispatch) {
    MonitorRef<TestProvider> provider(new TestProvider);
    // No one subscribes to this type, so the nested Notify calls no sink. What matters is that it
    // begins and ends inside the outer dispatch; if its end counted as the end of all dispatching,
    // RemoveProvider would stop the provider in the middle of its own OnEvent.
    MonitorRef<TickItem> nested(new TickItem(MONITOR_CURRENT_SSID));
    provider->onTick = [&] {
        hub_->Notify(nested.Get());
        // Removed while the hub is still calling it: it must be stopped only afterwards.
        hub_->RemoveProvider(provider.Get());
        EXPECT_FALSE(provider->stopped);
    };
    hub_->AddProvider(provider.Get());
    ASSERT_EQ(hub_->Start(), S_OK);
    MonitorRef<TickItem> tick(new TickItem(MONITOR_TICK));
    hub_->Notify(tick.Get());
    EXPECT_TRUE(provider->stopped);
    EXPECT_FALSE(provider->stoppedInEvent);
    EXPECT_EQ(provider->References(), 1u); // the hub let go of it
}

// ---- the channel ----

TEST_F(MonitorTest, AFatalCodeClosesTheChannelAndTheNextTickReopensIt) {
    MonitorRef<PollTimer> timer(new PollTimer(1500));
    MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
    hub_->AddProvider(timer.Get());
    hub_->AddProvider(link.Get());
    hub_->Subscribe(&sink_, MONITOR_LINK_STATUS);
    ASSERT_EQ(hub_->Start(), S_OK);
    EXPECT_NE(node_->Connection, nullptr); // opened by the start
    // The start's first poll finds the driver.
    EXPECT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS), std::vector<int>{ITEM_VALID});

    // The driver information get is answered "no adapter": fatal.
    driver_->Push(ScriptedAnswer::Result(UIL_ERR_NO_NIC));
    // One tick falls in this span, at 1500 ms. Its first request takes the pushed answer.
    Pump(1600);
    EXPECT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS).back(), ITEM_NOT_AVAILABLE);
    int code = -1;
    Channel()->LastError(&code);
    EXPECT_EQ(code, UIL_ERR_NO_NIC);
    EXPECT_EQ(node_->Connection, nullptr);
    // Nothing goes out while the code stands, and nothing is answered as done.
    driver_->ClearRequests();
    EXPECT_EQ(Channel()->Action(UIL_ACT_SCAN), E_FAIL);
    LtvBuffer<1> word{};
    word.Record.L = 2;
    word.Record.T = CFG_CNF_OWN_CHANNEL;
    EXPECT_EQ(Channel()->Put(word.Words), E_FAIL);
    EXPECT_EQ(Channel()->Get(CFG_PORT_STAT, word.Words, sizeof(word)), E_FAIL);
    EXPECT_TRUE(driver_->Requests().empty());

    // Covers the tick at 3000 ms. The request log was cleared after the failure, so the single
    // connect counted below is the reopening.
    Pump(1500);
    EXPECT_NE(node_->Connection, nullptr);
    EXPECT_EQ(Requests(UIL_FUN_CONNECT).size(), 1u);
    Channel()->LastError(&code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(sink_.StatesOf(MONITOR_LINK_STATUS).back(), ITEM_VALID);
}

TEST_F(MonitorTest, ChannelGetsAskAgainForAnotherTypeAndResetALostCommandSequence) {
    ASSERT_EQ(hub_->Start(), S_OK);
    MonitorChannel* channel = Channel();
    LtvBuffer<1> port{};
    driver_->ClearRequests();
    // Two answers of the wrong type are used up, then the standing port status record answers the
    // third request, hence three gets.
    driver_->Push({ScriptedAnswer::Record(0, {2, CFG_TALLIES, 7}),
                   ScriptedAnswer::Record(0, {2, CFG_TALLIES, 7})});
    EXPECT_EQ(channel->Get(CFG_PORT_STAT, port.Words, sizeof(port)), S_OK);
    EXPECT_EQ(port.Record.T, CFG_PORT_STAT);
    EXPECT_EQ(port.Record.Value[0], 4);
    EXPECT_EQ(Requests(UIL_FUN_GET_INFO).size(), 3u);

    // Eleven wrong answers: the last one is taken.
    driver_->ClearRequests();
    // Each answer carries its own index, so the value left in the buffer shows which one was
    // taken.
    for (int i = 0; i < CHANNEL_GET_ATTEMPTS; ++i)
        driver_->Push(ScriptedAnswer::Record(0, {2, CFG_TALLIES, static_cast<WORD>(i)}));
    EXPECT_EQ(channel->Get(CFG_PORT_STAT, port.Words, sizeof(port)), S_OK);
    // Success does not promise the type asked for: when the attempts run out, the last record is
    // handed over as it is, and a caller has to look at T.
    EXPECT_EQ(port.Record.T, CFG_TALLIES);
    EXPECT_EQ(port.Record.Value[0], CHANNEL_GET_ATTEMPTS - 1);
    EXPECT_EQ(Requests(UIL_FUN_GET_INFO).size(), size_t(CHANNEL_GET_ATTEMPTS));

    driver_->ClearRequests();
    // A lost command sequence is not asked again. The channel sends one reset action, fails the
    // get and closes the connection, and LastError then gives CHANNEL_CODE_CEILING, not the
    // driver's code.
    driver_->Push(ScriptedAnswer::Result(KTL_ERR_DEFUNCT_CMD_SEQ));
    EXPECT_EQ(channel->Get(CFG_PORT_STAT, port.Words, sizeof(port)), E_FAIL);
    ASSERT_EQ(Requests(UIL_FUN_ACTION).size(), 1u);
    EXPECT_EQ(Requests(UIL_FUN_ACTION)[0].T(), UIL_ACT_RESET);
    int code = 0;
    channel->LastError(&code);
    EXPECT_EQ(code, CHANNEL_CODE_CEILING);
    EXPECT_EQ(node_->Connection, nullptr);
}

TEST_F(MonitorTest, TakenMailboxEntriesMatchTheirRequestAndFewAreKept) {
    ASSERT_EQ(hub_->Start(), S_OK);
    MonitorChannel* channel = Channel();
    for (WORD n = 1; n <= 12; ++n) {
        std::vector<WORD> frame(40, 0);
        frame[0] = 39;
        frame[1] = CFG_QMP_FRAME;
        // The request number straddles two words: its low byte is the high half of value word 34,
        // its high byte the low half of value word 35. For n = 11 the words are 0x0B00 and 0.
        frame[2 + 34] = static_cast<WORD>(n << 8); // bytes 73 and 74 of the record
        frame[2 + 35] = 0;
        driver_->PushMailbox(frame);
    }
    LtvBuffer<40> got{};
    // Entries 1 to 10 come out of the mailbox ahead of number 11 and do not match. The channel
    // keeps a limited number of such entries for later requests; number 2 is no longer among them,
    // so asking for it fails below.
    EXPECT_EQ(channel->TakeMailboxEntry(CFG_QMP_FRAME, got.Words, sizeof(got), 11), S_OK);
    EXPECT_EQ(got.Record.Value[34] >> 8, 11);
    EXPECT_EQ(static_cast<AdapterChannelItem*>(channel)->KeptEntries(),
              size_t(CHANNEL_MAILBOX_KEEP));
    EXPECT_EQ(channel->TakeMailboxEntry(CFG_QMP_FRAME, got.Words, sizeof(got), 2), E_FAIL);
    EXPECT_EQ(got.Record.T, CFG_MAILBOX);
}

// ---- the providers ----

TEST_F(MonitorTest, PortStatusChangesArePublishedAndAnUnknownStatusIsNotAvailable) {
    MonitorRef<PollTimer> timer(new PollTimer(1500));
    MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
    hub_->AddProvider(timer.Get());
    hub_->AddProvider(link.Get());
    hub_->Subscribe(&sink_, MONITOR_PORT_INFO);
    ASSERT_EQ(hub_->Start(), S_OK);
    Pump(1600);
    // A driver status of 9 is published as port status 1.
    driver_->SetRecord({2, CFG_PORT_STAT, 9});
    Pump(1500);
    // The port status stays the same here, but a new channel alone is also a change, which gives
    // the second {ITEM_VALID, 1}.
    driver_->SetRecord({2, CFG_CURRENT_CHANNEL, 11});
    Pump(1500);
    Pump(1500); // nothing changed: nothing published
    driver_->SetRecord({2, CFG_PORT_STAT, 0});
    Pump(1500);
    // The events are compared, not the item, because the provider goes on updating its one item
    // and the sink copied the port status at the time of each event.
    std::vector<std::pair<int, WORD>> got;
    for (auto& e : sink_.events)
        got.push_back({e.State, e.Port});
    EXPECT_EQ(got,
              (std::vector<std::pair<int, WORD>>{
                  {ITEM_VALID, 4}, {ITEM_VALID, 1}, {ITEM_VALID, 1}, {ITEM_NOT_AVAILABLE, 0}}));
    EXPECT_EQ(link->Port()->Channel(), 11);
}

TEST_F(MonitorTest, ScanResultsMergeByNameAndBssidAndANewScanStartsAtOnce) {
    MonitorRef<PollTimer> timer(new PollTimer(1500));
    MonitorRef<ScanProvider> scan(new ScanProvider);
    hub_->AddProvider(timer.Get());
    hub_->AddProvider(scan.Get());
    hub_->Subscribe(&sink_, MONITOR_SCAN_LIST);
    ASSERT_EQ(hub_->Start(), S_OK);
    driver_->ClearRequests();
    driver_->PushMailbox(ScanRecord({{"Oficina", 1, 6}, {"Taller", 2, 11}}));
    // A second result: the same station heard again, the same BSSID under another name, and a
    // record whose L claims more than whole entries, with a name longer than its field.
    driver_->PushMailbox(ScanRecord({{"Oficina", 1, 6}, {"Otra", 1, 6}}, 30));
    driver_->PushMailbox(ScanRecord({{std::string(32, 'L'), 3, 1}}, 0, 40));
    Pump(1600);
    // The sink is subscribed to the scan list alone, so 9 is that type's number. There is one
    // event for each result, and all three results are taken from the mailbox in the one tick that
    // fits into 1600 ms.
    ASSERT_EQ(sink_.Types(), (std::vector<int>{9, 9, 9}));
    ScanResultList* list = scan->List();
    // Oficina, Taller, Otra and the 32-character name. Otra shares Oficina's BSSID but has its own
    // group, since a station is merged only when both name and BSSID match.
    ASSERT_EQ(list->Groups(), 4u);
    ScanNetworkGroup* group = nullptr;
    ASSERT_EQ(list->Reset(&group), S_OK);
    char name[40];
    group->GetName(name, sizeof(name));
    EXPECT_STREQ(name, "Oficina");
    ScanBssItem* bss = nullptr;
    ASSERT_EQ(group->Reset(&bss), S_OK);
    // Counts hearings after the first: Oficina's station is in two results, so it stands at 1.
    EXPECT_EQ(bss->TimesHeard(), 1u);
    // Six pairs of digits and five dashes are 17 characters, and the terminator makes 18; a size
    // of 17 is refused below.
    char text[18];
    EXPECT_EQ(bss->BssidText(text, sizeof(text)), S_OK);
    EXPECT_STREQ(text, "02-00-00-00-00-01");
    EXPECT_EQ(bss->BssidText(text, 17), E_INVALIDARG);
    ScanBssItem* more = nullptr;
    // The repeated station was merged into its entry, so the group holds one station and Next
    // leaves a null pointer.
    EXPECT_EQ(group->Next(&more), E_FAIL);
    EXPECT_EQ(more, nullptr);
    bss->Release();
    group->Release();
    std::vector<std::string> names;
    // Continues behind the group that Reset gave, in the order in which the names were first
    // heard.
    while (list->Next(&group) == S_OK) {
        group->GetName(name, sizeof(name));
        names.push_back(name);
        group->Release();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Taller", "Otra", std::string(32, 'L')}));
    // Each result started the next scan, with the scan name for any network.
    EXPECT_EQ(Requests(UIL_FUN_ACTION, UIL_ACT_SCAN).size(), 3u);
    EXPECT_EQ(Requests(UIL_FUN_PUT_INFO, CFG_CNF_SCAN_SSID).size(), 3u);

    // The Scan button takes the provider out and puts it back on the running hub: the list
    // heard so far comes at once, and the provider is started again.
    sink_.events.clear();
    EXPECT_EQ(hub_->RemoveProvider(scan.Get()), S_OK);
    EXPECT_EQ(hub_->AddProvider(scan.Get()), S_OK);
    EXPECT_EQ(sink_.Types(), std::vector<int>{MONITOR_SCAN_LIST});
    EXPECT_EQ(scan->List()->Groups(), 4u);
}

TEST_F(MonitorTest, WithoutResultsEveryThirdTickAsksAgain) {
    MonitorRef<PollTimer> timer(new PollTimer(1500));
    MonitorRef<ScanProvider> scan(new ScanProvider);
    hub_->AddProvider(timer.Get());
    hub_->AddProvider(scan.Get());
    ASSERT_EQ(hub_->Start(), S_OK);
    driver_->ClearRequests();
    std::vector<DWORD> at;
    driver_->OnAction([&](const qxtest::ScriptedRequest& r) { at.push_back(r.Tick); });
    DWORD start = GetTickCount();
    // With the start counted as tick 1, ticks 3, 6 and 9 fall at 3000, 7500 and 12000 ms. The last
    // tick pumped, at 13500 ms, is the tenth and asks for nothing.
    Pump(9 * 1500 + 100);
    // The start's tick counts as the first.
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0] - start, 2 * 1500u);
    EXPECT_EQ(at[1] - at[0], 3 * 1500u);
    EXPECT_EQ(at[2] - at[1], 3 * 1500u);
    // A repeated request sends the scan action alone; the scan name is put only when a result has
    // started the next scan.
    EXPECT_TRUE(Requests(UIL_FUN_PUT_INFO, CFG_CNF_SCAN_SSID).empty());
}

TEST_F(MonitorTest, TicksMissedDuringASlowNotificationAreDropped) {
    MonitorRef<PollTimer> timer(new PollTimer(1500));
    hub_->AddProvider(timer.Get());
    hub_->Subscribe(&sink_, MONITOR_TICK);
    bool slow = true;
    sink_.onEvent = [&](MonitorItem*) {
        // The sink records an event before it calls onEvent, so a size of 2 means that the second
        // tick is being handled.
        if (slow && sink_.events.size() == 2) {
            slow = false;
            Sleep(5000); // three intervals
        }
    };
    ASSERT_EQ(hub_->Start(), S_OK);
    DWORD start = GetTickCount();
    Pump(1500 * 7 + 100);
    ASSERT_GE(sink_.events.size(), 3u);
    // The slow tick at 3000, then one interval after it ended: no burst of missed ticks.
    EXPECT_EQ(sink_.events[0].Tick - start, 1500u);
    EXPECT_EQ(sink_.events[1].Tick - start, 3000u);
    EXPECT_EQ(sink_.events[2].Tick - start, 3000u + 5000u + 1500u);
    // Three intervals passed during the sleep, but Windows merges overdue timer messages into one
    // WM_TIMER, so a single tick is dropped.
    EXPECT_EQ(timer->Dropped(), 1u);
}

TEST_F(MonitorTest, TheNetworkInUseIsReadWhileConnected) {
    MonitorRef<PollTimer> timer(new PollTimer(1700));
    MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
    MonitorRef<NetworkProvider> network(new NetworkProvider);
    hub_->AddProvider(timer.Get());
    hub_->AddProvider(link.Get());
    hub_->AddProvider(network.Get());
    hub_->Subscribe(&sink_, MONITOR_CURRENT_SSID);
    // Bytes are packed low half first, so these words read 02 7A 66 0A 00 06, and the last byte of
    // the BSSID is the high half of 0x0600.
    driver_->SetRecord({4, CFG_CURRENT_BSSID, 0x7A02, 0x0A66, 0x0600});
    // A name count above the field: clamped to the 32 characters the record holds.
    std::vector<WORD> ssid = {18, CFG_CNF_CURRENT_SSID, 40};
    // L of 18 covers the type, the count word and these 16 words, which hold 32 characters; 0x4E
    // is 'N'.
    for (int i = 0; i < 16; ++i)
        ssid.push_back(0x4E4E);
    driver_->SetRecord(ssid);
    char name[40] = "x";
    // An item that has never been filled answers E_PENDING and empties the caller's buffer.
    MonitorRef<CurrentSsidItem> unread(new CurrentSsidItem);
    EXPECT_EQ(unread->Name(name, sizeof(name)), E_PENDING);
    EXPECT_STREQ(name, "");
    ASSERT_EQ(hub_->Start(), S_OK);
    Pump(1800);
    ASSERT_FALSE(sink_.events.empty());
    EXPECT_EQ(sink_.events.back().State, ITEM_VALID);
    EXPECT_EQ(network->Name()->Name(name, sizeof(name)), S_OK);
    EXPECT_EQ(std::string(name), std::string(32, 'N'));
    // 32 characters need 33 bytes with the terminator, so a size of 32 is refused and the name is
    // not cut short.
    EXPECT_EQ(network->Name()->Name(name, 32), E_INVALIDARG);
    BYTE bssid[6];
    EXPECT_EQ(network->Bssid()->Bssid(bssid, sizeof(bssid)), S_OK);
    EXPECT_EQ(bssid[5], 0x06);
}

} // namespace
