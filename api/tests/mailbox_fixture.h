// The library over the scripted driver with its mailbox: scan result and received-frame
// entries built from their parts, and the air's answers to a scan or an echo request queued
// when the driver gets the request.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "connect_fixture.h"
#include "diag.h"
#include "frame.h"
#include "qx_diagframe.h"
#include "qx_records.h"
#include "qx_uil.h"
#include "scan.h"

namespace qxtest {

using Mac = std::vector<BYTE>;

// One base station as a scan entry reports it.
struct Station {
    WORD Channel;
    WORD Noise;
    WORD Signal;
    Mac Bssid;
    std::string Ssid;
    WORD SsidLength = 0xFFFF; // the length word; 0xFFFF: the name's own length
    WORD BeaconInterval = 100;
    WORD Capability = 0x0001;
};

// Words of a byte string, low byte first, padded with zero to whole words.
inline std::vector<WORD> ToWords(const std::vector<BYTE>& bytes) {
    std::vector<WORD> words((bytes.size() + 1) / 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i)
        words[i / 2] |= static_cast<WORD>(bytes[i] << (i & 1 ? 8 : 0));
    return words;
}

// A record {L, type, value} of these value bytes.
inline std::vector<WORD> RecordOf(WORD type, const std::vector<BYTE>& value) {
    std::vector<WORD> words = ToWords(value);
    std::vector<WORD> ltv = {static_cast<WORD>(words.size() + 1), type};
    ltv.insert(ltv.end(), words.begin(), words.end());
    return ltv;
}

// A CFG_SCAN_RESULT entry holding these stations, 50 bytes each.
inline std::vector<WORD> ScanResult(const std::vector<Station>& stations) {
    std::vector<BYTE> value;
    for (const Station& s : stations) {
        BYTE e[SCAN_ENTRY_BYTES] = {};
        LeWrite16(e + SCAN_OFF_CHANNEL, s.Channel);
        LeWrite16(e + SCAN_OFF_NOISE, s.Noise);
        LeWrite16(e + SCAN_OFF_SIGNAL, s.Signal);
        memcpy(e + SCAN_OFF_BSSID, s.Bssid.data(), 6);
        LeWrite16(e + SCAN_OFF_BEACON, s.BeaconInterval);
        LeWrite16(e + SCAN_OFF_CAPABILITY, s.Capability);
        WORD len = s.SsidLength != 0xFFFF ? s.SsidLength : static_cast<WORD>(s.Ssid.size());
        LeWrite16(e + SCAN_OFF_SSID_LEN, len);
        memcpy(e + SCAN_OFF_SSID, s.Ssid.data(), s.Ssid.size() < 32 ? s.Ssid.size() : 32);
        value.insert(value.end(), e, e + sizeof(e));
    }
    return RecordOf(CFG_SCAN_RESULT, value);
}

// What the card measured of a received frame (its receive header).
struct Reception {
    BYTE Silence = 0x30;
    BYTE Signal = 0x60;
    BYTE Rate = 110;
    BYTE RxFlow = 0x02;
};

// A CFG_QMP_FRAME entry: the card's receive descriptor, then the frame.
inline std::vector<WORD> ReceivedFrame(const std::vector<BYTE>& frame, Reception rx = {}) {
    std::vector<BYTE> value(QMP_REC_DESCRIPTOR_BYTES + frame.size(), 0xEE);
    value[QMP_REC_OFF_SILENCE - 4] = rx.Silence;
    value[QMP_REC_OFF_SIGNAL - 4] = rx.Signal;
    value[QMP_REC_OFF_RATE - 4] = rx.Rate;
    value[QMP_REC_OFF_RXFLOW - 4] = rx.RxFlow;
    for (size_t i = 0; i < frame.size(); ++i)
        value[QMP_REC_DESCRIPTOR_BYTES + i] = frame[i];
    return RecordOf(CFG_QMP_FRAME, value);
}

// An echo reply of `from` to `to`, with the name it tells and what it measured.
struct EchoReply {
    Mac To;
    Mac From;
    std::string Name;
    BYTE Type = QMP_TYPE_ECHO_RESPONSE;
    BYTE Version = 0;
    WORD Id = 0;
    BYTE Signal = 0x70, Silence = 0x31, RxFlow = 0x05, Rate = 20;
    WORD Info = 0xBEEF;
};
inline std::vector<BYTE> EchoReplyFrame(const EchoReply& r) {
    std::vector<BYTE> f(QMP_ECHO_RESPONSE_BYTES, 0);
    memcpy(&f[QMP_OFF_DEST], r.To.data(), 6);
    memcpy(&f[QMP_OFF_SOURCE], r.From.data(), 6);
    QmpSetLengthField(f.data(), static_cast<uint16_t>(f.size() - QMP_TX_HEADER_BYTES));
    memcpy(&f[QMP_OFF_SNAP], QMP_OUI_SNAP, QMP_SNAP_BYTES);
    f[QMP_OFF_VERSION] = r.Version;
    f[QMP_OFF_TYPE] = r.Type;
    LeWrite16(&f[QMP_OFF_ID], r.Id);
    memcpy(&f[QMP_OFF_RESP_NAME], r.Name.data(), r.Name.size() < 32 ? r.Name.size() : 32);
    f[QMP_OFF_RESP_SIGNAL] = r.Signal;
    f[QMP_OFF_RESP_NOISE] = r.Silence;
    f[QMP_OFF_RESP_FLOW] = r.RxFlow;
    f[QMP_OFF_RESP_RATE] = r.Rate;
    LeWrite16(&f[QMP_OFF_RESP_INFO], r.Info);
    return f;
}

inline const Mac OWN_MAC = {0x00, 0x60, 0x1D, 0x11, 0x22, 0x33};

class MailboxTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ScanResetForTest();
        DiagResetForTest();
        FrameResetForTest();
        driver->SetRecord({4, CFG_CNF_OWN_MAC_ADDR, 0x6000, 0x111D, 0x3322});
    }

    // Each scan the driver is asked for is answered by the next of these results, `delayMs`
    // after the request (and each result after the first of a scan 100 ms after the one before).
    void AnswerScansWith(std::vector<std::vector<WORD>> results, DWORD delayMs = 300) {
        driver->OnAction([this, results, delayMs](const ScriptedRequest& r) {
            if (r.T() != UIL_ACT_SCAN)
                return;
            DWORD due = r.Tick + delayMs;
            for (const auto& result : results) {
                driver->PushMailbox(result, due);
                due += 100;
            }
        });
    }

    // The frame bytes of a diagnostic-frame request.
    static std::vector<BYTE> FrameOf(const ScriptedRequest& r) {
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < r.L(); ++i)
            bytes.push_back(r.Byte(i));
        return bytes;
    }
    std::vector<const ScriptedRequest*> Frames() const {
        std::vector<const ScriptedRequest*> out;
        for (const ScriptedRequest& r : driver->Requests())
            if (r.Function() == UIL_FUN_SEND_DIAG_MSG)
                out.push_back(&r);
        return out;
    }
    // The condition of the last return line that `function` logged; empty when none.
    std::string ReturnOf(const std::string& function) const {
        const std::string log = Log();
        size_t at = log.rfind("function <" + function + ">");
        if (at == std::string::npos)
            return "";
        size_t open = log.find(") returned [", at) + 12;
        return log.substr(open, log.find("] (", open) - open);
    }
    // The gets of the mailbox since the last Forget.
    std::vector<const ScriptedRequest*> MailboxGets() const {
        std::vector<const ScriptedRequest*> out;
        for (const ScriptedRequest& r : driver->Requests())
            if (r.Function() == UIL_FUN_GET_INFO && r.T() == CFG_MAILBOX)
                out.push_back(&r);
        return out;
    }
};

} // namespace qxtest
