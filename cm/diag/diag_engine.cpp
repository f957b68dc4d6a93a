// The diagnostic frame engine and the partner table.
#include "diag/diag_engine.h"

#include "core/api_binding.h"
#include "core/bs_names.h"
#include "core/card_status.h"
#include "core/oem_settings.h"
#include "qx_diagframe.h"
#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"
#include "core/text_functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The one engine state of the process. The dialogs' timers, the send functions and the mailbox
// dispatch all work on it without a lock, so the engine has to be driven from a single thread.
DiagEngineState g_diag;
// Entry 0 is the base station and entries 1 to 49 are stations found by discovery. That is why
// discovery may add one partner fewer than the table has entries.
LinkTestPartner g_partners[PARTNER_ENTRIES];
ScanResultSink g_scanSink = nullptr;

// A mailbox that keeps refilling while it is read must not hold the GUI thread: one poll takes
// at most this many entries, the next tick takes the rest.
constexpr int MAX_ENTRIES_PER_POLL = 256;

bool SameAddress(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, 6) == 0;
}

bool ZeroAddress(const uint8_t* a) {
    static const uint8_t zero[6] = {};
    return SameAddress(a, zero);
}

// The condition for any frame traffic: sending and reading the mailbox are both skipped unless the
// driver is free and the connection depth is at least 2.
bool SessionOpen() {
    const CardStatusRecord& card = CardStatus();
    return !card.driverInUse && card.connectionDepth >= 2;
}

// The request's source: the own address, read once when the status update has not done so.
const uint8_t* OwnAddress() {
    CardStatusRecord& card = CardStatus();
    // The address is kept in the card status record. A failed read leaves it zero, so the next
    // request tries again.
    if (ZeroAddress(card.ownMac) && SessionOpen()) {
        unsigned char mac[6] = {};
        if (ReportApiResult(CM_CALL(QXOwnMACAddressGet, mac)) == QX_SUCCESS)
            std::memcpy(card.ownMac, mac, 6);
    }
    return card.ownMac;
}

// Without a session this answers QX_SUCCESS but leaves *sent false. Callers that count frames must
// look at *sent and not at the result alone.
int SendFrame(const uint8_t* frame, size_t bytes, bool* sent) {
    if (sent != nullptr)
        *sent = false;
    if (!SessionOpen())
        return QX_SUCCESS;
    const int rc = ReportApiResult(CM_CALL(QXGenericSendDiagMsg, static_cast<const void*>(frame),
                                           static_cast<unsigned>(bytes)));
    if (rc == QX_SUCCESS && sent != nullptr)
        *sent = true;
    return rc;
}

void AccountSide(uint32_t* rates, StatSeries& signal, StatSeries& noise, StatSeries& snr,
                 uint16_t* linkClass, uint8_t levelSignal, uint8_t levelNoise, uint8_t rate) {
    // The SNR sample has to be added before the class is taken, because the class comes from the
    // first average of that series, which already includes this reply.
    ++rates[RateIndex(rate)];
    AddSample(signal, ClampLevel(levelSignal));
    AddSample(noise, ClampLevel(levelNoise));
    AddSample(snr, SnrSample(levelSignal, levelNoise));
    *linkClass = static_cast<uint16_t>(LinkClassOf(snr.average[0]));
}

void TakeNameList(const uint8_t* frame, size_t frameBytes) {
    // Only the station asked, and only while its answer is due: a list from anybody else would
    // put names of its choosing on our base stations.
    const DiagEngineState& st = g_diag;
    // The unsigned tick difference stays right when the tick counter wraps. nameRequested is not
    // cleared by an answer, so further lists from the same station are taken until the time is
    // over.
    if (!st.nameRequested || !SameAddress(frame + QMP_OFF_SOURCE, st.nameRequestTo) ||
        GetTickCount() - st.nameRequestAt > NAME_LIST_ANSWER_MS)
        return;
    if (frameBytes <= QMP_OFF_LIST_COUNT)
        return;
    // The count is the sender's claim. The loop believes it only as far as whole entries lie
    // inside the received bytes, and a cut-off last entry is dropped.
    const unsigned count = frame[QMP_OFF_LIST_COUNT];
    for (unsigned i = 0; i < count; ++i) {
        const size_t at = QMP_OFF_LIST_ENTRIES + i * QMP_LIST_ENTRY_BYTES;
        if (at + QMP_LIST_ENTRY_BYTES > frameBytes)
            break;
        BsNameRecord record{};
        std::memcpy(record.address, frame + at + QMP_LIST_OFF_ADDRESS, 6);
        std::memcpy(record.ip, frame + at + QMP_LIST_OFF_IPV4, 4);
        std::memcpy(record.name, frame + at + QMP_LIST_OFF_NAME, sizeof record.name);
        // The name field may arrive filled to its last byte, so the terminator is forced here at
        // the cost of that byte.
        record.name[sizeof record.name - 1] = '\0';
        if (!ZeroAddress(record.address))
            BsNames().SetBsRecord(record, 1);
    }
}

// Routes an echo reply by the test state. During discovery any station may become a partner;
// otherwise only the current partner counts, or the associated access point under a changed
// address. Replies from others are dropped without touching the statistics.
void TakeEchoReply(const uint8_t* value, const uint8_t* frame) {
    CardStatusRecord& card = CardStatus();
    DiagEngineState& st = g_diag;
    const uint8_t* source = frame + QMP_OFF_SOURCE;
    if (g_diag.testState == TEST_DISCOVER) {
        // Both calls set partnerIndex when they succeed, and ProcessLinkTestReply relies on that
        // to account the reply to the right entry. When the table is full and the station is not
        // in it, both fail and the reply is ignored.
        if (FindPartner(frame) || AddPartner(frame))
            ProcessLinkTestReply(value, frame);
        return;
    }
    const int port = card.connectionState;
    LinkTestPartner& current = GetCurrentPartner();
    bool accounted = false;
    if (SameAddress(source, current.address)) {
        accounted = true;
    } else if ((port == CONN_ASSOCIATED || port == CONN_OUT_OF_RANGE) && !ZeroAddress(source) &&
               SameAddress(source, card.currentBssid)) {
        // The access point answered under a new address (a roam the status has already seen);
        // nobody else may take its place.
        std::memcpy(current.address, source, 6);
        st.adoptedFlag = 1;
        accounted = true;
    }
    if (!accounted)
        return;
    ProcessLinkTestReply(value, frame);
    st.replyFlag = 1;
    const bool nameStep =
        port == CONN_SEARCHING || port == CONN_ASSOCIATED || port == CONN_OUT_OF_RANGE;
    // Only entry 0 stands for the base station, so the names of discovered partners never reach
    // the base-station file table or the name query.
    if (!nameStep || g_diag.partnerIndex != 0)
        return;
    g_diag.receivedName = g_partners[0].name;
    if (!g_diag.receivedName.empty()) {
        // The name the access point gives itself goes to the file table, which is saved in
        // "aplist.txt" at exit; a name learned from its name list shows with its "*" and so
        // never stands in for it.
        const std::string stored = BsNames().LookupBsName(source, "");
        // An entry is written only when the name is missing or differs, so the repeated replies of
        // a running test do not rewrite it each time.
        if (stored == ResString(IDS_UNKNOWN) || stored != g_diag.receivedName) {
            BsNameRecord record{};
            std::memcpy(record.address, source, 6);
            // The record starts zeroed and at most all but its last byte is copied, so the name
            // stays terminated.
            std::memcpy(record.name, g_diag.receivedName.data(),
                        std::min(g_diag.receivedName.size(), sizeof record.name - 1));
            BsNames().SetBsRecord(record, 0);
        }
    }
    // Any accepted reply ends a running query, even one with an empty name. State 0 means that no
    // query runs, and it is left alone.
    if (g_diag.nameQueryState != 0)
        g_diag.nameQueryState = 3;
}

void TakeSelfTestResult(const uint8_t* value, size_t valueBytes, bool* goOn) {
    CardStatusRecord& card = CardStatus();
    *goOn = false;
    // The test counts as done before the card calls below, so a failure in them cannot leave the
    // state machine waiting.
    SetTestState(TEST_DONE);
    // Normal traffic is let through again before the verdict is read. If unblocking or applying
    // fails, no verdict text is set.
    const int unblocked = ReportApiResult(CM_CALL(QXUnblock));
    card.blocked = false;
    if (unblocked != QX_SUCCESS || ReportApiResult(CM_CALL(QXApply)) != QX_SUCCESS)
        return;
    if (valueBytes < 4)
        return; // no result words: no verdict either way
    const unsigned w0 = LeRead16(value), w1 = LeRead16(value + 2);
    UINT id = IDS_DIAGNOSE_CORRECT;
    // A zero first word is a pass. Otherwise its high byte picks the text: 0x0102 has high byte 1
    // and gives the hardware text, 0x0200 has high byte 2 and gives the firmware text.
    if (w0 != 0)
        id = (w0 >> 8) <= 1 ? IDS_DIAGNOSE_HW_INTEGRITY : IDS_DIAGNOSE_FW_INTEGRITY;
    g_diag.selfTestText = ResString(id);
    if (w0 != 0) {
        char codes[24];
        // The raw words are added to the text for a failure only: 0x0203 and 0x0010 show as "
        // (0203:0010)".
        std::snprintf(codes, sizeof codes, " (%04X:%04X)", w0, w1);
        g_diag.selfTestText += codes;
    }
}

// Runs on entry to TEST_DIAGNOSE: blocks normal traffic, then starts the card's diagnose action.
// Each way out before the end sets TEST_DONE directly, so the state does not stay at TEST_DIAGNOSE
// when no result can come. The result itself arrives later through the mailbox.
void EnterSelfTest() {
    CardStatusRecord& card = CardStatus();
    g_diag.selfTestText.clear();
    if (!card.diagnoseAllowed) {
        g_diag.selfTestText = "Diagnose cannot be performed";
        g_diag.testState = TEST_DONE;
        return;
    }
    const int blocked = ReportApiResult(CM_CALL(QXBlock));
    card.blocked = true; // the disconnect unblocks a blocked session whatever happened here
    if (blocked != QX_SUCCESS) {
        g_diag.testState = TEST_DONE;
        return;
    }
    if (ReportApiResult(CM_CALL(QXGenericAction, UIL_ACT_DIAGNOSE)) != QX_SUCCESS) {
        // With no driver left there is nothing to send the unblock to, so the blocked flag stays
        // set.
        if (card.statusCode != CS_NO_DRIVER) {
            ReportApiResult(CM_CALL(QXUnblock));
            card.blocked = false;
        }
        g_diag.testState = TEST_DONE;
        return;
    }
    // The clock starts only once the action has been accepted; CheckDiagClocks gives up
    // SELF_TEST_MS after this.
    g_diag.selfTestStart = GetTickCount();
}

} // namespace

DiagEngineState& DiagState() {
    return g_diag;
}

// ---- frames ---------------------------------------------------------------------------------

size_t BuildEchoRequest(uint8_t* frame, uint16_t sequence, const uint8_t* destination,
                        const uint8_t* source) {
    // The buffer must hold QMP_ECHO_REQUEST_BYTES; its size is not checked here.
    QmpBuildEchoRequest(frame, destination, source, QMP_OUI_SNAP, sequence);
    return QMP_ECHO_REQUEST_BYTES;
}

size_t BuildNameListRequest(uint8_t* frame, const uint8_t* destination, const uint8_t* source) {
    std::memcpy(frame + QMP_OFF_DEST, destination, 6);
    std::memcpy(frame + QMP_OFF_SOURCE, source, 6);
    // The length field counts what follows the transmit header, not the whole frame.
    QmpSetLengthField(frame, QMP_NAME_LIST_REQUEST_BYTES - QMP_TX_HEADER_BYTES);
    std::memcpy(frame + QMP_OFF_SNAP, QMP_OUI_SNAP, QMP_SNAP_BYTES);
    frame[QMP_OFF_VERSION] = QMP_VERSION;
    frame[QMP_OFF_TYPE] = QMP_TYPE_NAME_LIST_REQUEST;
    return QMP_NAME_LIST_REQUEST_BYTES;
}

int SendDiagFrame(uint16_t sequence, const uint8_t* destination, bool* sent) {
    uint8_t frame[QMP_ECHO_REQUEST_BYTES];
    BuildEchoRequest(frame, sequence, destination, OwnAddress());
    return SendFrame(frame, sizeof frame, sent);
}

// Discovery's question to all stations at once. It neither advances the sequence number nor counts
// as sent, so the loss figures of a partner are not touched, and a send error is not passed on.
void SendGroupEcho() {
    SendDiagFrame(g_diag.txSequence, QMP_GROUP_ADDR);
}

int SendPartnerEcho() {
    bool sent = false;
    const int rc = SendDiagFrame(g_diag.txSequence, GetCurrentPartner().address, &sent);
    if (rc != QX_SUCCESS)
        return rc;
    // A request that never went out (no session) is neither sent nor lost.
    if (sent)
        AccountEchoSent();
    return QX_SUCCESS;
}

int SendNameListRequest() {
    uint8_t frame[QMP_NAME_LIST_REQUEST_BYTES];
    const LinkTestPartner& partner = GetCurrentPartner();
    BuildNameListRequest(frame, partner.address, OwnAddress());
    bool sent = false;
    const int rc = SendFrame(frame, sizeof frame, &sent);
    // Whom and when are noted only for a request that really went out. TakeNameList accepts an
    // answer against exactly these values.
    if (sent) {
        std::memcpy(g_diag.nameRequestTo, partner.address, 6);
        g_diag.nameRequestAt = GetTickCount();
        g_diag.nameRequested = true;
    }
    return rc;
}

// Counts a request and, when too many are unanswered, gives up the oldest. With a window of 5 and
// both numbers starting at 1, five unanswered requests are tolerated. The sixth makes txSequence
// 7, a distance of 6, so one is counted lost and expectedReply moves to 2. From then on each
// further unanswered request adds one loss.
void AccountEchoSent() {
    LinkTestPartner& p = GetCurrentPartner();
    DiagEngineState& st = g_diag;
    ++p.sent;
    ++st.txSequence;
    // Taken as a signed 16-bit distance, so the window holds across the wrap from 65535 to 0
    // and an expected number ahead of us (a reply from another run) counts nothing.
    const int16_t outstanding = static_cast<int16_t>(st.txSequence - st.expectedReply);
    if (outstanding > g_diag.replyWindow) {
        st.replyFlag = 0;
        ++p.lost;
        ++st.expectedReply;
    }
}

void PollDiagFrames() {
    if (SessionOpen()) {
        // Capacity words plus the L word.
        alignas(2) uint8_t buffer[2 + 2 * MAILBOX_CAPACITY_WORDS];
        for (int n = 0; n < MAX_ENTRIES_PER_POLL; ++n) {
            Ltv* record = reinterpret_cast<Ltv*>(buffer);
            // Capacity and type have to be set anew on every round, because the entry read last
            // lies in the same buffer.
            record->L = MAILBOX_CAPACITY_WORDS;
            record->T = CFG_MAILBOX;
            // The library answers the empty mailbox (L below 2) as data not available: the
            // normal end of a poll, not a failure to show.
            if (CM_CALL(QXGenericGet, record) != QX_SUCCESS)
                break;
            if (!DispatchMailboxEntry(buffer, sizeof buffer))
                break;
        }
    }
    // Always, connected or not: a discovery must end even when the session went away.
    CheckDiagClocks();
}

// Decodes one entry and hands it to its consumer. The return value steers the poll: true means go
// on with the next entry, also after one that was unknown or malformed, and false means stop.
bool DispatchMailboxEntry(const uint8_t* record, size_t bytes) {
    if (bytes < 4)
        return false;
    // L as far as the bytes behind it reach.
    const size_t l = std::min<size_t>(LeRead16(record), (bytes - 2) / 2);
    const uint16_t type = LeRead16(record + 2);
    const uint8_t* value = record + 4;
    // L counts words and includes the type word but not itself, so the value is 2L - 2 bytes: L of
    // 48 leaves 94.
    const size_t valueBytes = l >= 1 ? 2 * l - 2 : 0;
    switch (type) {
    case CFG_MAILBOX:
        return false;
    case CFG_QMP_FRAME: {
        if (l < QMP_RECORD_MIN_WORDS)
            return true;
        // The frame follows the receive descriptor, which comes in two lengths; the SNAP header
        // tells where.
        static constexpr size_t FRAME_OFFSETS[] = {QMP_REC_DESCRIPTOR_BYTES,
                                                   QMP_REC_DESCRIPTOR_BYTES + 12};
        const uint8_t* frame = nullptr;
        size_t frameBytes = 0;
        // The length is tested before the compare, so a short record is never read past its end.
        for (size_t offset : FRAME_OFFSETS) {
            if (valueBytes >= offset + QMP_OFF_SNAP + QMP_SNAP_BYTES &&
                std::memcmp(value + offset + QMP_OFF_SNAP, QMP_OUI_SNAP, QMP_SNAP_BYTES) == 0) {
                frame = value + offset;
                frameBytes = valueBytes - offset;
                break;
            }
        }
        if (frame == nullptr || frameBytes <= QMP_OFF_TYPE)
            return true;
        // TakeNameList gets the length and checks its own bounds. TakeEchoReply gets none, so a
        // response is passed on only if it reaches its rate byte.
        if (frame[QMP_OFF_TYPE] == QMP_TYPE_NAME_LIST)
            TakeNameList(frame, frameBytes);
        else if (frame[QMP_OFF_TYPE] == QMP_TYPE_ECHO_RESPONSE && frameBytes > QMP_OFF_RESP_RATE)
            TakeEchoReply(value, frame);
        return true;
    }
    case CFG_DIAGNOSE_RESULT: {
        bool goOn = false;
        TakeSelfTestResult(value, valueBytes, &goOn);
        return goOn;
    }
    case CFG_SCAN_RESULT:
        if (g_scanSink != nullptr)
            g_scanSink(value, valueBytes);
        return true;
    default:
        return true;
    }
}

// The differences are taken in unsigned 32 bits and survive the tick counter's wrap: a start of
// 0xFFFFFF00 and a now of 0x000002E8 are 1000 ms apart. A discovery always ends as
// TEST_DISCOVERED, whether or not a station answered.
void CheckDiagClocks() {
    const DWORD now = GetTickCount();
    if (g_diag.testState == TEST_DISCOVER &&
        now - static_cast<DWORD>(g_diag.discoveryStart) >= DISCOVERY_MS)
        SetTestState(TEST_DISCOVERED);
    if (g_diag.testState == TEST_DIAGNOSE &&
        now - static_cast<DWORD>(g_diag.selfTestStart) >= SELF_TEST_MS)
        g_diag.testState = TEST_DONE;
}

void SetScanResultSink(ScanResultSink sink) {
    g_scanSink = sink;
}

// ---- the partner table ----------------------------------------------------------------------

void ResetPartnerTable() {
    // All entries are cleared, the base station's included. The series are set up after the
    // memset, which would otherwise wipe what RestartSeries and InitSeries put there. partnerIndex
    // is left as it was.
    for (LinkTestPartner& p : g_partners) {
        std::memset(&p, 0, sizeof p);
        for (StatSeries* s : {&p.localSignal, &p.localNoise, &p.localSnr, &p.remoteSignal,
                              &p.remoteNoise, &p.remoteSnr}) {
            RestartSeries(*s);
            InitSeries(*s);
        }
    }
    g_diag.partnerCount = 0;
}

LinkTestPartner* GetPartnerTable() {
    return g_partners;
}

// An index outside the table is put back to 0 in the state itself and not just for this call, so
// the reference returned is always to a real entry.
LinkTestPartner& GetCurrentPartner() {
    int& index = g_diag.partnerIndex;
    if (index < 0 || index >= PARTNER_ENTRIES)
        index = 0;
    return g_partners[index];
}

int GetPartnerCount() {
    return g_diag.partnerCount;
}

const LinkTestPartner& GetPartnerCounters() {
    return GetCurrentPartner();
}

// Looks through the discovered entries only, not entry 0. A hit also makes that entry the current
// partner; a miss leaves the current one as it was.
bool FindPartner(const uint8_t* reply) {
    for (int n = 1; n <= g_diag.partnerCount; ++n) {
        if (SameAddress(g_partners[n].address, reply + QMP_OFF_SOURCE)) {
            g_diag.partnerIndex = n;
            return true;
        }
    }
    return false;
}

bool AddPartner(const uint8_t* reply) {
    if (g_diag.partnerCount >= MAX_DISCOVERED_PARTNERS)
        return false;
    // The count is raised first, so the first station found goes to entry 1 and the 49th to entry
    // 49, the last of the table.
    const int n = ++g_diag.partnerCount;
    g_diag.partnerIndex = n;
    std::memcpy(g_partners[n].address, reply + QMP_OFF_SOURCE, 6);
    std::memcpy(g_partners[n].name, reply + QMP_OFF_RESP_NAME, PARTNER_NAME_BYTES);
    g_partners[n].name[PARTNER_NAME_BYTES] = '\0';
    return true;
}

// Books one reply to the current partner, so the caller must have settled partnerIndex and checked
// the frame's length before. It fills in the last reply, both sides' statistics and the name, then
// works out losses from the reply's ID.
void ProcessLinkTestReply(const uint8_t* value, const uint8_t* reply) {
    DiagEngineState& st = g_diag;
    LastReplyRecord& r = st.lastReply;
    // The receive descriptor starts the record's value and carries noise, signal and rate in bytes
    // 6, 7 and 8.
    r.localNoise = value[6];
    r.localSignal = value[7];
    r.localRate = value[8];
    r.remoteNoise = reply[QMP_OFF_RESP_NOISE];
    r.remoteSignal = reply[QMP_OFF_RESP_SIGNAL];
    r.remoteRate = reply[QMP_OFF_RESP_RATE];

    LinkTestPartner& p = GetCurrentPartner();
    std::memcpy(p.name, reply + QMP_OFF_RESP_NAME, PARTNER_NAME_BYTES);
    p.name[PARTNER_NAME_BYTES] = '\0';
    AccountSide(p.localRates, p.localSignal, p.localNoise, p.localSnr, &p.localClass, r.localSignal,
                r.localNoise, r.localRate);
    AccountSide(p.remoteRates, p.remoteSignal, p.remoteNoise, p.remoteSnr, &p.remoteClass,
                r.remoteSignal, r.remoteNoise, r.remoteRate);
    // A higher class is a worse link, so the larger of the two sides is the worst.
    p.worstClass = std::max(p.localClass, p.remoteClass);
    ++p.received;
    const uint16_t id = QmpId(reply);
    // If 5 is expected and 7 arrives, the gap is 2 and two requests count as lost. A late 3 gives
    // 65534 in 16 bits, which is above the limit and adds nothing. The first reply of a test adds
    // nothing either, having no earlier one to compare with.
    const uint16_t gap = static_cast<uint16_t>(id - st.expectedReply);
    if (p.received > 1 && gap < REPLY_GAP_LIMIT) {
        p.lost += gap;
        // Never more lost than went unanswered, and never below none.
        const int64_t most = static_cast<int64_t>(p.sent) - static_cast<int64_t>(p.received);
        if (static_cast<int64_t>(p.lost) > most)
            p.lost = most > 0 ? static_cast<uint32_t>(most) : 0;
    }
    st.expectedReply = static_cast<uint16_t>(id + 1);
}

// Drains old replies, then zeroes the current partner's counters and series and restarts the
// numbering. The drain has to come first: an old reply read after the reset would count in the new
// test and move expectedReply. The partner's address is kept.
void StartLinkTest() {
    CardStatusRecord& card = CardStatus();
    DiagEngineState& st = g_diag;
    // Replies still waiting belong to the test that ends here.
    if (ApiConnect(card.selectedAdapterId) == QX_SUCCESS)
        PollDiagFrames();
    ApiDisconnect();
    st.adoptedFlag = 0;
    st.txSequence = 1;
    st.expectedReply = 1;
    LinkTestPartner& p = GetCurrentPartner();
    p.sent = p.received = p.lost = 0;
    std::memset(p.localRates, 0, sizeof p.localRates);
    std::memset(p.remoteRates, 0, sizeof p.remoteRates);
    p.localClass = p.remoteClass = p.worstClass = 0;
    for (StatSeries* s : {&p.localSignal, &p.localNoise, &p.localSnr, &p.remoteSignal,
                          &p.remoteNoise, &p.remoteSnr}) {
        RestartSeries(*s);
        InitSeries(*s);
    }
    st.sessionStart = time(nullptr);
    if (card.pmEnabled == 1) {
        if (card.maxSleepDuration > 2000)
            ::MessageBoxA(::GetActiveWindow(), ResString(IDS_POWER_MANAGEMENT_DELAY).c_str(),
                          Oem().title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        // The driver's value bounded, so that the window stays far below the gap of a reply
        // from another run.
        const int sleep = std::clamp(card.maxSleepDuration, 0, 65535);
        // A sleeping station answers late, so the window grows by one for every 250 ms of sleep:
        // 1000 ms gives 9. The bounded maximum gives 267, well under the 1200 of REPLY_GAP_LIMIT.
        g_diag.replyWindow = sleep / 250 + 5;
    } else {
        g_diag.replyWindow = 5;
    }
}

void StepPartnerHistories() {
    LinkTestPartner& p = GetCurrentPartner();
    // The flag is not cleared here. It stays 1 after a reply until AccountEchoSent finds the
    // window exceeded, so a single late reply does not yet make a step without an answer.
    const bool replied = g_diag.replyFlag == 1;
    for (StatSeries* s : {&p.localSignal, &p.localNoise, &p.localSnr, &p.remoteSignal,
                          &p.remoteNoise, &p.remoteSnr})
        StepHistory(*s, replied);
}

namespace {

// The partner in use loses its name; a new name query starts.
void ForgetPartnerName() {
    GetCurrentPartner().name[0] = '\0';
    g_diag.nameQueryState = 1;
}

} // namespace

void ClearPartnerName() {
    ForgetPartnerName();
    CardStatus().baseStationName.clear();
}

void UpdateCardStatus() {
    // The update clears the shown base-station name itself.
    const CardUpdate update = UpdateCardRecord();
    // The order matters: a new BSSID clears the name of the partner in use before the index may go
    // back to 0, while clearName acts on the partner that is current after that change.
    if (update.newBssid)
        ForgetPartnerName();
    if (update.firstPartner)
        g_diag.partnerIndex = 0;
    if (update.clearName)
        ForgetPartnerName();
}

void ResetNameQuery() {
    g_diag.nameAnswered = true;
    g_diag.nameKnown = false;
    // Puts back the default window, replacing a wider one that StartLinkTest may have set for a
    // sleeping card.
    g_diag.replyWindow = 5;
    g_diag.nameQueryState = 0;
}

void SetTestState(int state) {
    // The state is stored before the entry work. EnterSelfTest may replace it with TEST_DONE, and
    // the mailbox drain in StartLinkTest dispatches replies by it.
    g_diag.testState = state;
    switch (state) {
    case TEST_IDLE:
        g_diag.replyFlag = 0;
        break;
    case TEST_DISCOVER:
        // Resetting the count is enough to forget the earlier stations: FindPartner looks no
        // further than the count, and AddPartner fills again from entry 1.
        g_diag.partnerCount = 0;
        g_diag.discoveryStart = GetTickCount();
        break;
    case TEST_LINK:
        g_diag.replyFlag = 0;
        StartLinkTest();
        // This comes after StartLinkTest because replies drained there can write the partner's
        // name again.
        ClearPartnerName();
        break;
    case TEST_DIAGNOSE:
        EnterSelfTest();
        break;
    default:
        break;
    }
}

int GetTestState() {
    return g_diag.testState;
}

int LinkClassOf(uint8_t snrAverage) {
    // The thresholds are set on every call, so the class does not depend on values set elsewhere
    // before.
    SetSnrThresholds(15, 25);
    return SnrClass(snrAverage);
}
