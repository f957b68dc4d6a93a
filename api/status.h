// Typed status buffers (qx_typed.h): download parameters, card profile, communications quality
// with its dBm and level conversions, scale thresholds, authentication algorithms, supported
// rates, tallies, the driver information record and the driver's PCI information record; and
// the one writer among them, the four default keys. Every buffer is checked before anything
// is sent, and a failed read leaves it as it was.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"
#include "qx_typed.h"

extern "C" {
__declspec(dllexport) int WINAPI QXDownloadGet(DownloadBuffer* Val);
__declspec(dllexport) int WINAPI QXCardProfileGet(CardProfileBuffer* Val);
__declspec(dllexport) int WINAPI QXCommunicationsQualityGet(CommunicationsQualityBuffer* Val);
__declspec(dllexport) int WINAPI QXScaleThresholdGet(ScaleThresholdBuffer* Val);
__declspec(dllexport) int WINAPI QXAuthenticationAlgorithmGet(AuthenticationAlgorithmBuffer* Val);
__declspec(dllexport) int WINAPI QXSupportedDataRatesGet(SupportedDataRateBuffer* Val);
__declspec(dllexport) int WINAPI QXDefaultKeysSet(const KeyInfoBuffer* Val);
__declspec(dllexport) int WINAPI QXTalliesGet(TalliesBuffer* Val);
__declspec(dllexport) int WINAPI QXDriverInfoGet(DriverInfoBuffer* Val);
// The PCI information record goes over the channel as it is: these two need a connection.
__declspec(dllexport) int WINAPI QXPCIIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXPCIStatusGet(int* Val);
}

// A raw signal or noise level of the card in dBm: below 48 -102, 48..138 level - 149, from 139
// on -10.
constexpr int RawLevelToDbm(int raw) {
    return raw < 48 ? -102 : raw <= 138 ? raw - 149 : -10;
}

// The quality level 1..5 of a communications quality and its noise in dBm.
constexpr int QualityLevel(int quality, int noiseDbm) {
    if (quality > 25)
        return 5;
    if (quality > 15)
        return 4;
    if (quality < 2)
        return 1;
    return noiseDbm <= -90 ? 3 : 2;
}

// The library's one copy of the PCI information record (L = 107), filled by each read.
inline constexpr uint16_t PCI_INFO_L = 107;
using PciInfoRecord = LtvBuffer<PCI_INFO_L - 1>;
const PciInfoRecord& PciInfo();

// The work record of QXTalliesGet: 512 value bytes, so L = 257 (the type and 256 value words,
// in a block of 516 bytes with its L word).
inline constexpr size_t TALLIES_WORK_BYTES = 512;
