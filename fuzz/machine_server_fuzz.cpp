// The machine server's request decoder: any bytes a process may send on its connection, served
// for one process against the server's own registry, atoms and objects. The input is served as
// the messages of a first process, whose last key handle is then tried by a second process,
// which must be refused.
#include "fuzz_machine.h"

#include "server/protocol.h"
#include "sched/sched.h"
#include "server/server.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

void ServeInput(const uint8_t* data, size_t size) {
    qxserver::Peer first(1), second(2);
    std::string answers;
    bool broken = false;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t used = qxserver::ServeBytes(first, bytes, &answers, &broken);
    if (used > size)
        __builtin_trap();
    // Every answer is a whole message of its own.
    for (size_t at = 0; at < answers.size();) {
        qxserver::FrameHeader h;
        if (!qxserver::GetHeader(std::string_view(answers).substr(at), &h) ||
            answers.size() - at - qxserver::HEADER_SIZE < h.length)
            __builtin_trap();
        at += qxserver::HEADER_SIZE + h.length;
    }
    // Another process's handles are not this one's: a key the first opened is refused.
    qxserver::Writer w;
    w.U64(0x104).Text("x").U32(2).U32(16); // a query of a key the first process may hold
    std::string refused;
    qxserver::ServeMessage(second,
                           {static_cast<uint32_t>(w.Data().size()), qxserver::KIND_REG_QUERY, 0, 7},
                           w.Data(), &refused);
    qxserver::Reader r(std::string_view(refused).substr(qxserver::HEADER_SIZE));
    uint32_t status = 0;
    if (!r.U32(&status) || status != ERROR_INVALID_HANDLE)
        __builtin_trap();
} // the peers' destructors free what the first process held

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = qxfuzz::OpenFuzzMachine("machine_server");
    if (!ready)
        return 0;
    // A wait may rightly last for ever; the decoder's part of it is served like any request.
    for (size_t at = 0; size - at >= qxserver::HEADER_SIZE;) {
        qxserver::FrameHeader h;
        if (!qxserver::GetHeader({reinterpret_cast<const char*>(data) + at, size - at}, &h))
            break;
        if (h.kind == qxserver::KIND_WAIT)
            return 0;
        at += qxserver::HEADER_SIZE + h.length;
        if (at > size)
            break;
    }
    ServeInput(data, size);
    // A send the input began is handed over by a thread of its own, which ends once its process
    // has gone: the clock moves on until they have.
    qxsched::SleepNs(1000000);
    return 0;
}
