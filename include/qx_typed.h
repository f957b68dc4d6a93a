// Typed buffers: every structured argument of the configuration library begins with the header
// TS {Type, Size}, and each kind has exactly one type number and one size. A caller fills both
// before the call and the library never changes them; a buffer whose header does not match its
// kind is refused before anything reaches the driver. The Client Manager builds the same
// buffers, so this header is the one definition both sides compile.
//
// Members after the header are 32-bit integers in order with natural alignment. The layouts are
// byte-exact on both builds (checked below and in include/tests/typed_test.cpp, which the 32-bit
// Windows build compiles too); the rates buffer's doubles are 8-byte aligned explicitly because
// the 32-bit targets would otherwise be free to place them on 4.
//
// Also here: the compatibility-range rule (how many elements a range record of length L holds,
// when a range buffer is valid, and when a supplier range suits an actor range).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Keys of the key buffers: the four default keys of the card.
inline constexpr int TYPED_NUM_KEYS = 4;

struct TS {
    int32_t Type;
    int32_t Size;
};

// clang-format off
inline constexpr int32_t DownloadBufferType                = 1;
inline constexpr int32_t IdentityBufferType                = 2;
inline constexpr int32_t CompatibilityRangeBufferType      = 3;
inline constexpr int32_t CardProfileBufferType             = 4;
inline constexpr int32_t CommunicationsQualityBufferType   = 5;
inline constexpr int32_t ScaleThresholdBufferType          = 6;
inline constexpr int32_t AuthenticationAlgorithmBufferType = 7;
inline constexpr int32_t SupportedDataRateBufferType       = 8;
inline constexpr int32_t KeyInfoBufferType                 = 9;
inline constexpr int32_t ScanResultBufferType              = 10;
inline constexpr int32_t TalliesBufferType                 = 11;
inline constexpr int32_t KeyBufferType                     = 12;
inline constexpr int32_t DriverInfoBufferType              = 13;
// 14 is not assigned.
inline constexpr int32_t CurrentProfileInfoBufferType      = 15;
inline constexpr int32_t CurrentNICInfoBufferType          = 16;
// clang-format on

// ---- identities and compatibility ranges ------------------------------------------------------

// Component id, variant, major and minor version, each a zero-extended word of the identity
// record (L = 5).
struct IdentityBuffer {
    ::TS TS;
    int32_t Comp;
    int32_t Variant;
    int32_t Major;
    int32_t Minor;
};

inline constexpr int32_t COMP_ROLE_SUPL = 0; // supplier: the interface versions offered
inline constexpr int32_t COMP_ROLE_ACT = 1;  // actor: the interface versions usable
inline constexpr uint32_t MAX_NUM_VARIANTS = 20;
// The L with which a range record is read: role, id and MAX_NUM_VARIANTS triples.
inline constexpr uint16_t COMP_RANGE_MAX_L = 3 * MAX_NUM_VARIANTS + 3;

// For variant Variant, interface versions Bottom..Top (inclusive).
struct VariantBottomTop {
    int32_t Variant;
    int32_t Bottom;
    int32_t Top;
};

// Elements past Num are the caller's and are never read or written.
struct CompatibilityRangeBuffer {
    ::TS TS;
    int32_t Role;
    int32_t Id;
    int32_t Num;
    VariantBottomTop Vbt[MAX_NUM_VARIANTS];
};

// ---- status buffers ---------------------------------------------------------------------------

struct DownloadBuffer {
    ::TS TS;
    int32_t Value[3];
};

struct CardProfileBuffer {
    ::TS TS;
    int32_t Value[3];
};

struct CommunicationsQualityBuffer {
    ::TS TS;
    int32_t Quality;
    int32_t Signal; // dBm
    int32_t Noise;  // dBm
    int32_t Level;  // 1..5
    int32_t RawSignal;
    int32_t RawNoise;
};

struct ScaleThresholdBuffer {
    ::TS TS;
    int32_t Value[6];
};

struct AuthenticationAlgorithmBuffer {
    ::TS TS;
    int32_t Value[2];
};

inline constexpr int32_t MAX_SUPPORTED_RATES = 8;
struct SupportedRate {
    int32_t Basic;          // 1: a basic rate of the network
    alignas(8) double Rate; // Mbit/s
};
struct SupportedDataRateBuffer {
    ::TS TS;
    int32_t Count;
    SupportedRate Rates[MAX_SUPPORTED_RATES];
};

inline constexpr int32_t KEY_INFO_BYTES = 32;
struct KeyInfoKey {
    int32_t Len; // 0, 5 or 13
    uint8_t Key[KEY_INFO_BYTES];
};
struct KeyInfoBuffer {
    ::TS TS;
    KeyInfoKey Keys[TYPED_NUM_KEYS];
};

// One entry of the last scan, levels in dBm and raw.
struct ScanResultBuffer {
    ::TS TS;
    int32_t Channel;
    int32_t Noise;
    int32_t Signal;
    int32_t RawNoise;
    int32_t RawSignal;
    uint8_t Bssid[6];
    uint8_t Reserved1[2];
    int32_t BeaconInterval;
    int32_t Capability;
    char Ssid[33];
    char ApName[33];
    uint8_t Reserved2[2];
};

inline constexpr int32_t NUM_TALLIES = 38;
struct TalliesBuffer {
    ::TS TS;
    uint32_t Tally[NUM_TALLIES];
};

// A profile's keys as text: form (QX_KEYASC or QX_KEYHEX), transmit index 0..3, four keys.
struct KeyBufferKey {
    int32_t Len;
    char Keypos[32];
};
struct KeyBuffer {
    ::TS TS;
    int32_t AsciiHex;
    int32_t KeyId;
    KeyBufferKey Key[TYPED_NUM_KEYS];
};

inline constexpr uint32_t DRIVER_INFO_NAME_BYTES = 16;
// Flags word of the driver information record.
inline constexpr uint32_t DRIVER_INFO_VALID = 0x8000; // always set by the driver
inline constexpr uint32_t DRIVER_INFO_RADIO_ON = 0x4000;
inline constexpr uint32_t DRIVER_INFO_AP_MODE = 0x0200;
struct DriverInfoBuffer {
    ::TS TS;
    char Name[DRIVER_INFO_NAME_BYTES]; // always terminated
    int32_t Word6;
    int32_t Flags;
};

// The active profile's desired network name.
struct CurrentProfileInfoBuffer {
    ::TS TS;
    char DesiredSSID[64];
};

// The adapter's library name, its description and a flag (1).
struct CurrentNICInfoBuffer {
    ::TS TS;
    char LibraryName[16];
    char Description[64];
    int32_t Flag;
};

// ---- one table of every kind ------------------------------------------------------------------

// The header a buffer of kind B must carry, and the texts with which a refusal names it.
template <typename B> struct TypedKind;

#define QX_TYPED_KIND(Kind)                                                                        \
    template <> struct TypedKind<Kind> {                                                           \
        static constexpr int32_t TYPE = Kind##Type;                                                \
        static constexpr int32_t SIZE = static_cast<int32_t>(sizeof(Kind));                        \
        static constexpr const char* TYPE_TEXT = "Val->TS.Type != " #Kind "Type";                  \
        static constexpr const char* SIZE_TEXT = "Val->TS.Size != sizeof (" #Kind ")";             \
    }
QX_TYPED_KIND(DownloadBuffer);
QX_TYPED_KIND(IdentityBuffer);
QX_TYPED_KIND(CompatibilityRangeBuffer);
QX_TYPED_KIND(CardProfileBuffer);
QX_TYPED_KIND(CommunicationsQualityBuffer);
QX_TYPED_KIND(ScaleThresholdBuffer);
QX_TYPED_KIND(AuthenticationAlgorithmBuffer);
QX_TYPED_KIND(SupportedDataRateBuffer);
QX_TYPED_KIND(KeyInfoBuffer);
QX_TYPED_KIND(ScanResultBuffer);
QX_TYPED_KIND(TalliesBuffer);
QX_TYPED_KIND(KeyBuffer);
QX_TYPED_KIND(DriverInfoBuffer);
QX_TYPED_KIND(CurrentProfileInfoBuffer);
QX_TYPED_KIND(CurrentNICInfoBuffer);
#undef QX_TYPED_KIND

// A header ready for a buffer of kind B.
template <typename B> constexpr ::TS TypedHeader() {
    return {TypedKind<B>::TYPE, TypedKind<B>::SIZE};
}

// Why a buffer of kind B must be refused, as the refusal's condition text: "Val == NULL", the
// kind's type text or its size text, tested in that order; null when the header matches.
template <typename B> constexpr const char* TypedBufferFault(const B* Val) {
    if (Val == nullptr)
        return "Val == NULL";
    if (Val->TS.Type != TypedKind<B>::TYPE)
        return TypedKind<B>::TYPE_TEXT;
    if (Val->TS.Size != TypedKind<B>::SIZE)
        return TypedKind<B>::SIZE_TEXT;
    return nullptr;
}

// ---- the compatibility-range rule --------------------------------------------------------------

// Elements of a range record of length L: (2L - 6) / 6 on unsigned 32-bit numbers, so that an L
// below 3 wraps to a huge count and is refused with every other count outside 1..20.
constexpr uint32_t CompatRangeNum(uint32_t l) {
    return (2u * l - 6u) / 6u;
}
// L of a range record of Num elements.
constexpr uint32_t CompatRangeL(uint32_t num) {
    return 3u * num + 3u;
}

// Why a range buffer is not valid, as the condition text of its first failed test, in order:
// the header, Num 1..20, the role, then per element the variant 0..99, bottom and top 0..255
// and top not below bottom. Null when valid.
constexpr const char* CompatibilityRangeFault(const CompatibilityRangeBuffer* Val) {
    if (const char* fault = TypedBufferFault(Val))
        return fault;
    uint32_t num = static_cast<uint32_t>(Val->Num);
    if (!(1 <= num && num <= MAX_NUM_VARIANTS))
        return "!INTERVAL (1, <=, Val->Num, <=, MAX_NUM_VARIANTS)";
    if (!((Val->Role == COMP_ROLE_SUPL) || (Val->Role == COMP_ROLE_ACT)))
        return "!((Val->Role == COMP_ROLE_SUPL) || (Val->Role == COMP_ROLE_ACT))";
    for (uint32_t i = 0; i < num; ++i) {
        const VariantBottomTop* Vbt = &Val->Vbt[i];
        if (!(0 <= Vbt->Variant && Vbt->Variant <= 99))
            return "!INTERVAL (0, <=, Vbt->Variant, <=, 99)";
        if (!(0 <= Vbt->Bottom && Vbt->Bottom <= 255))
            return "!INTERVAL (0, <=, Vbt->Bottom, <=, 255)";
        if (!(0 <= Vbt->Top && Vbt->Top <= 255))
            return "!INTERVAL (0, <=, Vbt->Top, <=, 255)";
        if (!(Vbt->Top >= Vbt->Bottom))
            return "!(Vbt->Top >= Vbt->Bottom)";
    }
    return nullptr;
}

// Verdicts of a supplier range against an actor range.
enum CompatRangeVerdict {
    COMP_RANGE_COMPATIBLE = 1,
    COMP_RANGE_NOT_APPLICABLE = 2, // roles wrong, no triple, or no triple of the supplier's variant
    COMP_RANGE_SUPPLIER_NEWER = 3, // the supplier's versions lie above what the actor supports
    COMP_RANGE_SUPPLIER_OLDER = 4, // the supplier's versions lie below what the actor needs
};

// The supplier S suits the actor A when S has the supplier role and A the actor role, and the
// first triple of A with the variant of S's first triple overlaps S's versions. Interface ids
// are not compared: a caller asks about the one interface it means. Both buffers must hold
// Num within 1..20 (CompatibilityRangeFault); a count outside it is not applicable.
constexpr CompatRangeVerdict CompatRangeCheck(const CompatibilityRangeBuffer& S,
                                              const CompatibilityRangeBuffer& A) {
    uint32_t sNum = static_cast<uint32_t>(S.Num), aNum = static_cast<uint32_t>(A.Num);
    if (S.Role != COMP_ROLE_SUPL || A.Role != COMP_ROLE_ACT)
        return COMP_RANGE_NOT_APPLICABLE;
    if (sNum < 1 || sNum > MAX_NUM_VARIANTS || aNum < 1 || aNum > MAX_NUM_VARIANTS)
        return COMP_RANGE_NOT_APPLICABLE;
    const VariantBottomTop& s = S.Vbt[0];
    for (uint32_t i = 0; i < aNum; ++i) {
        const VariantBottomTop& a = A.Vbt[i];
        if (a.Variant != s.Variant)
            continue;
        if (a.Bottom > s.Top || a.Top < s.Bottom)
            return a.Bottom >= s.Top ? COMP_RANGE_SUPPLIER_OLDER : COMP_RANGE_SUPPLIER_NEWER;
        return COMP_RANGE_COMPATIBLE;
    }
    return COMP_RANGE_NOT_APPLICABLE;
}

// ---- layouts --------------------------------------------------------------------------------

static_assert(sizeof(TS) == 8 && offsetof(TS, Size) == 4);
static_assert(sizeof(DownloadBuffer) == 20);
static_assert(sizeof(IdentityBuffer) == 24);
static_assert(sizeof(CompatibilityRangeBuffer) == 260 &&
              offsetof(CompatibilityRangeBuffer, Vbt) == 20);
static_assert(sizeof(CardProfileBuffer) == 20);
static_assert(sizeof(CommunicationsQualityBuffer) == 32);
static_assert(sizeof(ScaleThresholdBuffer) == 32);
static_assert(sizeof(AuthenticationAlgorithmBuffer) == 16);
static_assert(sizeof(SupportedRate) == 16 && offsetof(SupportedRate, Rate) == 8);
static_assert(sizeof(SupportedDataRateBuffer) == 144 &&
              offsetof(SupportedDataRateBuffer, Rates) == 16);
static_assert(alignof(SupportedDataRateBuffer) == 8);
static_assert(sizeof(KeyInfoBuffer) == 152);
static_assert(sizeof(ScanResultBuffer) == 112 && offsetof(ScanResultBuffer, BeaconInterval) == 36);
static_assert(offsetof(ScanResultBuffer, Ssid) == 44 && offsetof(ScanResultBuffer, ApName) == 77);
static_assert(sizeof(TalliesBuffer) == 160);
static_assert(sizeof(KeyBuffer) == 160);
static_assert(sizeof(DriverInfoBuffer) == 32 && offsetof(DriverInfoBuffer, Word6) == 24);
static_assert(sizeof(CurrentProfileInfoBuffer) == 72);
static_assert(sizeof(CurrentNICInfoBuffer) == 92);
