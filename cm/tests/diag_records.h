// Mailbox entries as the driver hands them to the Client Manager, for the engine's tests: a
// received diagnostic frame behind the card's receive descriptor, in either descriptor length.
#pragma once
#include "air.h"
#include "qx_diagframe.h"
#include "qx_records.h"

#include "kernel32/paths.h"
#include "pnp/pnp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cmtest {

struct Reception {
    uint8_t noise = 0x1B, signal = 0x70, rate = 110;
};

// {L, T = CFG_QMP_FRAME, descriptor, frame}; `extraDescriptor` 12 puts the frame 12 bytes later.
inline std::vector<uint8_t> QmpRecord(const std::vector<uint8_t>& frame, Reception rx = {},
                                      size_t extraDescriptor = 0) {
    std::vector<uint8_t> value(QMP_REC_DESCRIPTOR_BYTES + extraDescriptor, 0);
    value[6] = rx.noise;
    value[7] = rx.signal;
    value[8] = rx.rate;
    value.insert(value.end(), frame.begin(), frame.end());
    if (value.size() % 2 != 0)
        value.push_back(0);
    const uint16_t l = static_cast<uint16_t>(value.size() / 2 + 1);
    std::vector<uint8_t> record(4 + value.size());
    record[0] = static_cast<uint8_t>(l);
    record[1] = static_cast<uint8_t>(l >> 8);
    record[2] = static_cast<uint8_t>(CFG_QMP_FRAME);
    record[3] = static_cast<uint8_t>(CFG_QMP_FRAME >> 8);
    std::copy(value.begin(), value.end(), record.begin() + 4);
    return record;
}

inline std::vector<uint8_t> EchoReply(const qxsim::MacAddress& from, uint16_t id,
                                      const char* name = "Sala-3", uint8_t signal = 0x68,
                                      uint8_t noise = 0x1C, uint16_t rate = 110) {
    const qxsim::MacAddress me = {0x02, 0x7A, 0x55, 0x00, 0x00, 0x01};
    return QmpRecord(qxsim::EchoReplyFrame(me, from, name, id, signal, noise, rate));
}

// The base station "Oficina" that names itself "Sala-3" in its echo replies, heard strongly.
inline qxsim::Station NamedOffice(const qxsim::MacAddress& bssid) {
    qxsim::Station office;
    office.ssid = "Oficina";
    office.mac = bssid;
    office.channel = 6;
    office.levels = {{0, 0x70, 0x1C}};
    office.name = "Sala-3";
    return office;
}

// A value of the adapter's driver key, read when the driver starts.
inline bool SetDriverValue(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, qxhost::PnpDriverKey(1).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG rc = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// The station's own name, which the driver gives the card from its key (a card without one
// answers the name read with an error).
inline bool SetDriverOwnName(const char* name) {
    return SetDriverValue("OwnName", REG_SZ, name, static_cast<DWORD>(std::strlen(name) + 1));
}

// A file of the machine by its Windows path ("" when missing).
inline std::string MachineFileText(const std::string& windowsPath) {
    std::string host;
    if (!qxhost::WindowsToHostPath(windowsPath, &host))
        return std::string();
    std::ifstream in(host, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace cmtest
