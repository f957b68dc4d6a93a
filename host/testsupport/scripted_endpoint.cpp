/*
 * Plays the device side of a request exchange for tests. OnIoControl keeps a copy of the incoming
 * block, then takes the next scripted answer or falls back to DefaultAnswer, which decodes the
 * block and writes its reply into the same buffer. The answers built here hold their effect in
 * Edit, so such a scripted reply bypasses DefaultAnswer and leaves the connection flag, record
 * store and mailbox as they were. Block access goes through bounds-checked little-endian helpers,
 * so a short block yields zeros on reading and loses what does not fit on writing.
 */
#include "scripted_endpoint.h"

#include <cstring>

namespace qxtest {
namespace {

constexpr DWORD UIL_IOCTL = 0x00170002;
constexpr DWORD UIL_OID = 0xFF020401;
constexpr size_t OFF_HANDLE = 0, OFF_RESULT = 4, OFF_FUNCTION = 6, OFF_L = 8, OFF_T = 10,
                 OFF_VALUE = 12;
constexpr WORD FUN_CONNECT = 0, FUN_DISCONNECT = 1, FUN_ACTION = 2, FUN_FRAME = 3, FUN_GET = 4,
               FUN_PUT = 5;
constexpr WORD RES_LEN = 8, RES_IN_USE = 68, RES_WRONG_HANDLE = 70;
constexpr WORD REC_DRV_SUP_RANGE = 0x0827, REC_MAILBOX = 0x0820;

// Assembles the value byte by byte, low byte first, so neither alignment nor host byte order
// matters. Bytes 00 1F A5 00 read as 0x00A51F00. A field that does not fit completely reads as 0.
DWORD Get32(const BYTE* p, size_t size, size_t off) {
    return off + 4 <= size ? DWORD(p[off]) | DWORD(p[off + 1]) << 8 | DWORD(p[off + 2]) << 16 |
                                 DWORD(p[off + 3]) << 24
                           : 0;
}

WORD Get16(const BYTE* p, size_t size, size_t off) {
    return off + 2 <= size ? WORD(p[off] | p[off + 1] << 8) : 0;
}

// A word that would cross the end of the block is dropped whole, never half written. Callers rely
// on this to write records longer than the caller's buffer without checking sizes themselves.
void Put16(BYTE* p, size_t size, size_t off, WORD v) {
    if (off + 2 <= size) {
        p[off] = BYTE(v);
        p[off + 1] = BYTE(v >> 8);
    }
}

void Put32(BYTE* p, size_t size, size_t off, DWORD v) {
    Put16(p, size, off, WORD(v));
    Put16(p, size, off + 2, WORD(v >> 16));
}

} // namespace

DWORD ScriptedRequest::Handle() const {
    return Get32(Block.data(), Block.size(), OFF_HANDLE);
}
WORD ScriptedRequest::Result() const {
    return Get16(Block.data(), Block.size(), OFF_RESULT);
}
WORD ScriptedRequest::Function() const {
    return Get16(Block.data(), Block.size(), OFF_FUNCTION);
}
WORD ScriptedRequest::L() const {
    return Get16(Block.data(), Block.size(), OFF_L);
}
WORD ScriptedRequest::T() const {
    return Get16(Block.data(), Block.size(), OFF_T);
}
// Index 0 is the first word after T, at byte 12, so Word(2) reads bytes 16 and 17.
WORD ScriptedRequest::Word(size_t i) const {
    return Get16(Block.data(), Block.size(), OFF_VALUE + 2 * i);
}
BYTE ScriptedRequest::Byte(size_t i) const {
    return OFF_VALUE + i < Block.size() ? Block[OFF_VALUE + i] : 0;
}

ScriptedAnswer ScriptedAnswer::Result(WORD result) {
    ScriptedAnswer a;
    a.Edit = [result](BYTE* b, DWORD size) { Put16(b, size, OFF_RESULT, result); };
    return a;
}

// Writes only the block. The default driver's connected_ flag does not change, so Connected() does
// not reflect a scripted connect.
ScriptedAnswer ScriptedAnswer::Connect(WORD result, DWORD handle) {
    ScriptedAnswer a;
    a.Edit = [result, handle](BYTE* b, DWORD size) {
        Put16(b, size, OFF_RESULT, result);
        Put32(b, size, OFF_HANDLE, handle);
    };
    return a;
}

// The list starts at the L field, so ltv[0] lands at byte 8, ltv[1] at 10 and the first value at
// 12. L is written as given, not computed from the list's length, which lets a test send a
// mismatched one.
ScriptedAnswer ScriptedAnswer::Record(WORD result, std::vector<WORD> ltv) {
    ScriptedAnswer a;
    a.Edit = [result, ltv](BYTE* b, DWORD size) {
        Put16(b, size, OFF_RESULT, result);
        for (size_t i = 0; i < ltv.size(); ++i)
            Put16(b, size, OFF_L + 2 * i, ltv[i]);
    };
    return a;
}

ScriptedAnswer ScriptedAnswer::Fail(DWORD error) {
    ScriptedAnswer a;
    // The empty function matters: with Edit unset, the default driver would process the request
    // and change its state before the error is returned.
    a.Edit = [](BYTE*, DWORD) {};
    a.Error = error;
    return a;
}

ScriptedAnswer ScriptedAnswer::Silent() {
    ScriptedAnswer a;
    // Edit must be set here too, or the call would get the default driver's answer instead of an
    // untouched block.
    a.Edit = [](BYTE*, DWORD) {};
    return a;
}

// Returns null when the registration is refused, so check the result before using it.
std::shared_ptr<ScriptedEndpoint> ScriptedEndpoint::Register(const std::string& name,
                                                             bool dosName) {
    auto ep = std::make_shared<ScriptedEndpoint>();
    if (!qxhost::RegisterDeviceEndpoint(name, ep,
                                        dosName ? DWORD(qxhost::DEVICE_DOS_NAME) : DWORD(0)))
        return nullptr;
    return ep;
}

void ScriptedEndpoint::Push(ScriptedAnswer answer) {
    script_.push_back(std::move(answer));
}

void ScriptedEndpoint::Push(std::vector<ScriptedAnswer> answers) {
    for (auto& a : answers)
        script_.push_back(std::move(a));
}

// Takes effect at the next range request, since DefaultAnswer builds that record anew from these
// three values.
void ScriptedEndpoint::SetSupplierRange(WORD variant, WORD bottom, WORD top) {
    variant_ = variant;
    bottom_ = bottom;
    top_ = top;
}

// The type in ltv[1] is the key, so a second record of the same type replaces the first. A list
// without a type word is ignored.
void ScriptedEndpoint::SetRecord(std::vector<WORD> ltv) {
    if (ltv.size() >= 2)
        records_[ltv[1]] = std::move(ltv);
}

std::vector<WORD> ScriptedEndpoint::StoredRecord(WORD type) const {
    auto it = records_.find(type);
    return it == records_.end() ? std::vector<WORD>() : it->second;
}

void ScriptedEndpoint::PushMailbox(std::vector<WORD> ltv, DWORD dueTick) {
    mailbox_.push_back({std::move(ltv), dueTick});
}

void ScriptedEndpoint::FailOpens(int count, DWORD error) {
    failOpens_ = count;
    openError_ = error;
}

// A refused open is not counted in opens_, which keeps OpenHandles() to successful opens less
// closes.
DWORD ScriptedEndpoint::OnOpen(DWORD, DWORD) {
    if (failOpens_ > 0) {
        --failOpens_;
        return openError_;
    }
    ++opens_;
    return ERROR_SUCCESS;
}

void ScriptedEndpoint::OnClose() {
    ++closes_;
}

DWORD ScriptedEndpoint::OnIoControl(DWORD code, const void* in, DWORD inSize, void* out,
                                    DWORD outSize, DWORD* returned) {
    BYTE* block = static_cast<BYTE*>(out);
    // The copy is taken before any answer is written, because input and reply share the output
    // block.
    if (recording_) {
        ScriptedRequest r;
        r.Code = code;
        if (in != nullptr)
            r.Input.assign(static_cast<const BYTE*>(in), static_cast<const BYTE*>(in) + inSize);
        r.OutSize = outSize;
        if (block != nullptr)
            r.Block.assign(block, block + outSize);
        r.Tick = GetTickCount();
        requests_.push_back(std::move(r));
    }
    *returned = outSize;
    // next_ walks the script instead of erasing from its front. After the last answer is moved
    // out, both are reset, so a later Push starts again at index 0.
    if (next_ < script_.size()) {
        ScriptedAnswer a = std::move(script_[next_++]);
        if (next_ == script_.size()) {
            script_.clear();
            next_ = 0;
        }
        // With Edit set, a call without an output block skips the edit but still returns the
        // answer's Error. With Edit unset, the default driver runs first: its own failure wins,
        // otherwise Error is returned after its state changes have taken place.
        if (a.Edit && block != nullptr)
            a.Edit(block, outSize);
        else if (!a.Edit) {
            DWORD e = DefaultAnswer(code, in, inSize, block, outSize);
            if (e != ERROR_SUCCESS)
                return e;
        }
        return a.Error;
    }
    return DefaultAnswer(code, in, inSize, block, outSize);
}

DWORD ScriptedEndpoint::DefaultAnswer(DWORD code, const void* in, DWORD inSize, BYTE* b,
                                      DWORD size) {
    // A foreign control code or identifier fails the call itself. Protocol refusals further down
    // return ERROR_SUCCESS and put their code in the result word, so a client has to check both.
    if (code != UIL_IOCTL || inSize < 4 ||
        Get32(static_cast<const BYTE*>(in), inSize, 0) != UIL_OID)
        return ERROR_INVALID_FUNCTION;
    if (b == nullptr || size < OFF_VALUE)
        return ERROR_INSUFFICIENT_BUFFER;
    WORD function = Get16(b, size, OFF_FUNCTION);
    DWORD handle = Get32(b, size, OFF_HANDLE);
    // Success is assumed first; the branches below overwrite the result word only to refuse or to
    // report a cut entry.
    Put16(b, size, OFF_RESULT, 0);
    // Connect comes before the handle check because the caller has no handle yet. A second connect
    // gets 68 and its handle field stays as sent.
    if (function == FUN_CONNECT) {
        if (connected_) {
            Put16(b, size, OFF_RESULT, RES_IN_USE);
        } else {
            connected_ = true;
            Put32(b, size, OFF_HANDLE, CONNECTION_HANDLE);
        }
        return ERROR_SUCCESS;
    }
    if (handle != CONNECTION_HANDLE) {
        Put16(b, size, OFF_RESULT, RES_WRONG_HANDLE);
        return ERROR_SUCCESS;
    }
    if (function == FUN_DISCONNECT) {
        connected_ = false;
        Put32(b, size, OFF_HANDLE, 0);
    } else if (function == FUN_GET && Get16(b, size, OFF_T) == REC_DRV_SUP_RANGE) {
        // Role and interface id, then the one (variant, bottom, top) triple.
        const WORD range[] = {6, REC_DRV_SUP_RANGE, 0, 2, variant_, bottom_, top_};
        for (size_t i = 0; i < sizeof(range) / sizeof(range[0]); ++i)
            Put16(b, size, OFF_L + 2 * i, range[i]);
    } else if (function == FUN_PUT) {
        // Keep L, T and the L - 1 value words, as far as the block holds them.
        std::vector<WORD> ltv;
        // L leaves itself out of the count: L = 3 means four words, namely L, T and two values.
        // The loop also stops at the block's end, so an oversized L cannot read past it.
        size_t words = size_t(Get16(b, size, OFF_L)) + 1;
        for (size_t i = 0; i < words && OFF_L + 2 * i + 2 <= size; ++i)
            ltv.push_back(Get16(b, size, OFF_L + 2 * i));
        SetRecord(std::move(ltv));
    } else if (function == FUN_GET && Get16(b, size, OFF_T) == REC_MAILBOX) {
        // In a get, L is the room the caller offers, counted like a record's L. A refusal below 2
        // leaves the entry queued.
        WORD capacity = Get16(b, size, OFF_L);
        if (capacity < 2) {
            Put16(b, size, OFF_RESULT, RES_LEN); // the driver reads nothing for so short a get
            return ERROR_SUCCESS;
        }
        // The signed difference keeps the order right across the tick counter's wrap: due at 0x10
        // and now 0xFFFFFFF0 gives -32, so not yet due. L = 1 in the reply means a type word with
        // no values.
        if (mailbox_.empty() || LONG(GetTickCount() - mailbox_.front().DueTick) < 0) {
            Put16(b, size, OFF_L, 1);
            return ERROR_SUCCESS;
        }
        std::vector<WORD> entry = std::move(mailbox_.front().Ltv);
        mailbox_.pop_front();
        // An entry with L = 10 read with room for 6 is answered with L = 6, seven words and result
        // 8. It has already left the queue, so the remaining words are lost.
        if (entry.size() >= 1 && entry[0] > capacity) {
            Put16(b, size, OFF_RESULT, RES_LEN);
            entry[0] = capacity;
        }
        size_t words = entry.empty() ? 0 : size_t(entry[0]) + 1;
        // The second bound covers an entry whose L claims more words than the test supplied.
        for (size_t i = 0; i < words && i < entry.size(); ++i)
            Put16(b, size, OFF_L + 2 * i, entry[i]);
    } else if (function == FUN_GET) {
        auto it = records_.find(Get16(b, size, OFF_T));
        if (it != records_.end())
            for (size_t i = 0; i < it->second.size(); ++i)
                Put16(b, size, OFF_L + 2 * i, it->second[i]);
    }
    // Anything else is accepted as sent: a get answers the record unchanged. A frame or an
    // action may make the test queue what the air or the card would answer.
    auto& hook = function == FUN_FRAME ? onFrame_ : onAction_;
    // The handler gets a copy of the block with the result already cleared, and its changes cannot
    // reach the reply. Entries it queues are there for the next mailbox get. Requests refused for
    // a wrong handle never get this far.
    if ((function == FUN_FRAME || function == FUN_ACTION) && hook) {
        ScriptedRequest r;
        r.Code = code;
        r.OutSize = size;
        r.Block.assign(b, b + size);
        r.Tick = GetTickCount();
        hook(r);
    }
    return ERROR_SUCCESS;
}

} // namespace qxtest
