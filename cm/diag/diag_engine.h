// The diagnostic frame engine: echo and name-list requests to other stations, the mailbox
// dispatch that accounts their answers, the table of link-test partners with their statistics,
// and the test state machine the link test and the certification test share. No window and no
// timer of its own: the windows drive it from their timers inside a driver session.
#pragma once
#include <windows.h>

#include "qx_ltv.h"
#include "diag/stat_series.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

enum TestState : int {
    TEST_IDLE = 0,
    TEST_DISCOVER = 1,
    TEST_DISCOVERED = 2,
    TEST_LINK = 3,
    TEST_DIAGNOSE = 4,
    TEST_DONE = 5,
};

inline constexpr int PARTNER_ENTRIES = 50;
inline constexpr int MAX_DISCOVERED_PARTNERS = 49;
// Mailbox reads offer this many words.
inline constexpr uint16_t MAILBOX_CAPACITY_WORDS = 1502;
// Records shorter than this (in words) are no diagnostic frame.
inline constexpr uint16_t QMP_RECORD_MIN_WORDS = 48;
// A gap of this many IDs or more is not loss but a reply from another run.
inline constexpr uint16_t REPLY_GAP_LIMIT = 1200;
// A name list counts only when it comes from the station asked, this soon after the request.
inline constexpr DWORD NAME_LIST_ANSWER_MS = 2000;
// Discovery and self-test run this long.
inline constexpr DWORD DISCOVERY_MS = 1000;
inline constexpr DWORD SELF_TEST_MS = 1000;

// The reception values of the last echo reply: here (this station's descriptor) and at the
// partner (the reply's payload).
struct LastReplyRecord {
    uint8_t localNoise, localSignal, localRate;
    uint8_t remoteNoise, remoteSignal, remoteRate;
};

// What the engine keeps: the test state machine's, the base-station name query's, the partner
// in use and the ReplyWindow, and its own frame accounting.
struct DiagEngineState {
    // The test state and when discovery and self-test began (process clock).
    int testState = TEST_IDLE;
    int64_t discoveryStart = 0, selfTestStart = 0;
    std::string selfTestText;
    // The base-station name query: 0 none, 1 to start, 2 asking, 3 answered.
    int nameQueryState = 0;
    bool nameKnown = false;
    bool nameAnswered = true;
    std::string receivedName, nameQueryMessage;
    // The link-test partner in use (0: the base station) and the replies that may be outstanding.
    int partnerIndex = 0;
    int replyWindow = 5;
    int replyFlag = 0;
    int adoptedFlag = 0;
    uint16_t txSequence = 1;
    uint16_t expectedReply = 1;
    time_t sessionStart = 0;
    LastReplyRecord lastReply{};
    int partnerCount = 0;
    // The last name-list request that went out: to whom and when (process clock).
    uint8_t nameRequestTo[6]{};
    DWORD nameRequestAt = 0;
    bool nameRequested = false;
};
DiagEngineState& DiagState();

// ---- frames ---------------------------------------------------------------------------------
// The request bytes as they go to the library. Answers the frame's length (80 and 24).
size_t BuildEchoRequest(uint8_t* frame, uint16_t sequence, const uint8_t* destination,
                        const uint8_t* source);
size_t BuildNameListRequest(uint8_t* frame, const uint8_t* destination, const uint8_t* source);

// 0 on success or when nothing could be sent (driver in use, no session); else the library's
// error as ReportApiResult mapped it. `sent` (may be null) tells the two successes apart.
int SendDiagFrame(uint16_t sequence, const uint8_t* destination, bool* sent = nullptr);
void SendGroupEcho();
int SendPartnerEcho();
int SendNameListRequest();
// Empties the mailbox and dispatches every entry, then runs the clock checks of discovery and
// self-test.
void PollDiagFrames();

// One mailbox entry of `bytes` bytes (the L word included; L is believed only as far as the
// bytes reach). Answers false when the dispatch ends with it (the empty mailbox, a self-test
// result).
bool DispatchMailboxEntry(const uint8_t* record, size_t bytes);
// The end of every poll: discovery and self-test time out.
void CheckDiagClocks();

// Where scan results go (the site monitor); null drops them. The value is (2L - 2) bytes with L
// already bounded by what was read.
using ScanResultSink = void (*)(const uint8_t* value, size_t valueBytes);
void SetScanResultSink(ScanResultSink sink);

// ---- the partner table ----------------------------------------------------------------------
void ResetPartnerTable();
LinkTestPartner* GetPartnerTable();
LinkTestPartner& GetCurrentPartner();
int GetPartnerCount();
// The current entry's counters (sent, received, lost, worst class and what follows).
const LinkTestPartner& GetPartnerCounters();
// `reply` is the received frame (from its destination address), `frameBytes` what of it lies
// inside the record.
bool FindPartner(const uint8_t* reply);
bool AddPartner(const uint8_t* reply);
// `value` is the record's value (the card's receive descriptor first).
void ProcessLinkTestReply(const uint8_t* value, const uint8_t* reply);
// The send-side bookkeeping of one echo request that went out.
void AccountEchoSent();
void StartLinkTest();
void StepPartnerHistories();
// The test state machine.
void SetTestState(int state);
int GetTestState();
// Clears the current link-test partner's name and the shown base-station name, so that a new
// name query starts.
void ClearPartnerName();
// The detailed update of the card status record (core/card_status.h) with what it asks of the
// partners.
void UpdateCardStatus();
// The name query's and the ReplyWindow's part of the card status reset.
void ResetNameQuery();

// The link class of a window-0 SNR average (1 best .. 4 worst).
int LinkClassOf(uint8_t snrAverage);
