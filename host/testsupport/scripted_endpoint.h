// A stand-in for the driver's device in tests: registered as a device endpoint, it records
// every call (control code, input, the output block as sent, the machine tick) in order and
// answers each request block from a script, or, when the script is empty, the way a
// well-behaved driver would: one connection at a time, the connection handle checked on every
// request, the supplier range of its variant, a record store (every put is kept by its type
// and a later get of that type is answered from it), a mailbox (gets of CFG_MAILBOX take its
// entries oldest first), everything else accepted unchanged.
//
// It reads request blocks by their byte offsets (handle 0, result 4, function 6, L 8, T 10,
// value 12), independent of the package's own declaration of the block.
#pragma once
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win32/kernel32/device.h"

namespace qxtest {

// One call as it arrived, before the endpoint answered.
struct ScriptedRequest {
    DWORD Code = 0;
    std::vector<BYTE> Input;
    DWORD OutSize = 0;
    std::vector<BYTE> Block; // the output buffer as the caller sent it
    DWORD Tick = 0;          // GetTickCount when it arrived

    // Fields of the request block (0 beyond its end).
    DWORD Handle() const;
    WORD Result() const;
    WORD Function() const;
    WORD L() const;
    WORD T() const;
    WORD Word(size_t i) const; // value word i
    BYTE Byte(size_t i) const; // value byte i
};

// How the endpoint answers one call.
struct ScriptedAnswer {
    // Writes the answer into the block (size = the caller's output size); unset: the default
    // driver's answer.
    std::function<void(BYTE* block, DWORD size)> Edit;
    // Nonzero: the call fails with this error after Edit ran (a driver may have written the
    // block and still fail the call).
    DWORD Error = ERROR_SUCCESS;

    static ScriptedAnswer Result(WORD result);
    static ScriptedAnswer Connect(WORD result, DWORD handle);
    // Result word and the record area: L, T and the value words as given.
    static ScriptedAnswer Record(WORD result, std::vector<WORD> ltv);
    static ScriptedAnswer Fail(DWORD error);
    // The call succeeds and the block stays exactly as sent.
    static ScriptedAnswer Silent();
};

class ScriptedEndpoint : public qxhost::DeviceEndpoint {
public:
    // The connection handle the default driver gives.
    static constexpr DWORD CONNECTION_HANDLE = 0x00A51F00;

    // Makes an endpoint and registers it under `name` (DEVICE_DOS_NAME when `dosName`).
    static std::shared_ptr<ScriptedEndpoint> Register(const std::string& name, bool dosName);

    // Answers for the next calls, in order; when none is left the default driver answers.
    void Push(ScriptedAnswer answer);
    void Push(std::vector<ScriptedAnswer> answers);
    // The default driver's supplier range: (role, id, variant, bottom, top).
    void SetSupplierRange(WORD variant, WORD bottom, WORD top);
    // The next `count` opens fail with `error`.
    void FailOpens(int count, DWORD error);
    // The record store of the default driver. A stored record answers every get of its type:
    // the driver writes all of it (as far as the block reaches) and the client keeps what its L
    // asks for. SetRecord stands for what a card reports: `ltv` is L, T and the value words.
    void SetRecord(std::vector<WORD> ltv);
    // L, T and the value words of the stored record of `type`; empty when none is stored.
    std::vector<WORD> StoredRecord(WORD type) const;
    void ClearRecords() { records_.clear(); }

    // The default driver's mailbox, read by gets of 0x0820 one entry per get, oldest first; an
    // empty mailbox answers {1, 0x0820}. An entry longer than the get's L is cut to it, taken
    // all the same, and answered with UIL_ERR_LEN, as the driver's ring does. `ltv` is L, T and
    // the value words; the entry shows from machine tick `dueTick` on and holds back the
    // entries queued behind it until then (one queue, in order).
    void PushMailbox(std::vector<WORD> ltv, DWORD dueTick = 0);
    size_t MailboxEntries() const { return mailbox_.size(); }
    void ClearMailbox() { mailbox_.clear(); }
    // Called for each diagnostic frame (function 3) and each action (function 2) the default
    // driver accepts: a test answers a frame or a scan by queueing mailbox entries. The frame's
    // bytes are the block's value area, Byte(0...).
    void OnFrame(std::function<void(const ScriptedRequest&)> handler) { onFrame_ = handler; }
    void OnAction(std::function<void(const ScriptedRequest&)> handler) { onAction_ = handler; }
    // Recording can be switched off for benchmarks.
    void SetRecording(bool on) { recording_ = on; }

    const std::vector<ScriptedRequest>& Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }
    int Opens() const { return opens_; }
    int OpenHandles() const { return opens_ - closes_; }
    bool Connected() const { return connected_; }

    DWORD OnOpen(DWORD desiredAccess, DWORD shareMode) override;
    void OnClose() override;
    DWORD OnIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                      DWORD* returned) override;

private:
    DWORD DefaultAnswer(DWORD code, const void* in, DWORD inSize, BYTE* block, DWORD size);

    std::vector<ScriptedAnswer> script_;
    size_t next_ = 0;
    std::vector<ScriptedRequest> requests_;
    std::map<WORD, std::vector<WORD>> records_;
    struct MailboxEntry {
        std::vector<WORD> Ltv;
        DWORD DueTick;
    };
    std::deque<MailboxEntry> mailbox_;
    std::function<void(const ScriptedRequest&)> onFrame_, onAction_;
    bool recording_ = true;
    bool connected_ = false;
    WORD variant_ = 51, bottom_ = 8, top_ = 8;
    int failOpens_ = 0;
    DWORD openError_ = ERROR_SUCCESS;
    int opens_ = 0;
    int closes_ = 0;
};

} // namespace qxtest
