// Identity, actor ranges and the range check.
#include "core/compat_range.h"

#include <initializer_list>

namespace {

// Holds the levels this program demands of its counterparts and decides whether the range a
// counterpart supplies overlaps them. One Ranges object is filled on first use and afterwards only
// read through const references, so a caller may keep such a reference. The check takes a supplier
// record and an actor record, finds the actor triple for the supplier's variant and compares the
// two closed intervals.
struct Ranges {
    IdentityBuffer identity;
    CompatibilityRangeBuffer driver, library, applet;
    Ranges()
        : identity(EmptyIdentity()), driver(EmptyRange()), library(EmptyRange()),
          applet(EmptyRange()) {
        identity.Comp = 69;
        identity.Variant = 1;
        identity.Major = 3;
        identity.Minor = 2;
        // Bottom and top are both 8, so a supplied range passes when it contains 8, for example 6
        // to 9.
        for (int variant : {41, 48, 51, 52})
            RegisterActorTriple(&driver, ACTOR_IF_DRIVER, variant, 8, 8);
        RegisterActorTriple(&library, ACTOR_IF_LIBRARY, 1, 2, 2);
        RegisterActorTriple(&applet, ACTOR_IF_APPLET, 1, 1, 1);
    }
};

// Built on first use, so that any code that runs before the application object sees them.
const Ranges& TheRanges() {
    static const Ranges ranges;
    return ranges;
}

} // namespace

CompatibilityRangeBuffer EmptyRange() {
    CompatibilityRangeBuffer r{};
    r.TS = TypedHeader<CompatibilityRangeBuffer>();
    return r;
}

IdentityBuffer EmptyIdentity() {
    IdentityBuffer b{};
    b.TS = TypedHeader<IdentityBuffer>();
    return b;
}

const IdentityBuffer& ProgramIdentity() {
    return TheRanges().identity;
}

const CompatibilityRangeBuffer& ActorRange(int interfaceId) {
    switch (interfaceId) {
    case ACTOR_IF_DRIVER:
        return TheRanges().driver;
    case ACTOR_IF_LIBRARY:
        return TheRanges().library;
    default:
        return TheRanges().applet;
    }
}

void RegisterActorTriple(CompatibilityRangeBuffer* range, int interfaceId, int variant, int bottom,
                         int top) {
    range->Role = COMP_ROLE_ACT;
    range->Id = interfaceId;
    // Num is also the index of the next free slot, so a full record drops the triple silently.
    if (range->Num < 0 || range->Num >= static_cast<int32_t>(MAX_NUM_VARIANTS))
        return;
    range->Vbt[range->Num] = {variant, bottom, top};
    ++range->Num;
}

int CheckCompatRange(const CompatibilityRangeBuffer& s, const CompatibilityRangeBuffer& a) {
    if (s.Role != COMP_ROLE_SUPL || a.Role != COMP_ROLE_ACT || a.Num <= 0)
        return COMPAT_NOT_APPLICABLE;
    // A range read from outside may claim any count: only the triples the record holds count.
    const int count = a.Num < static_cast<int32_t>(MAX_NUM_VARIANTS) ? a.Num : MAX_NUM_VARIANTS;
    const VariantBottomTop& supplied = s.Vbt[0];
    for (int i = 0; i < count; ++i) {
        const VariantBottomTop& need = a.Vbt[i];
        // The first triple of the same variant decides; a later one for that variant is not
        // reached.
        if (need.Variant != supplied.Variant)
            continue;
        // One shared level is enough. Against a need of 8 to 8, a supplied 5 to 7 is older because
        // 8 > 7, and a supplied 9 to 10 is newer because 8 < 9.
        if (need.Bottom > supplied.Top || need.Top < supplied.Bottom)
            return need.Bottom >= supplied.Top ? COMPAT_SUPPLIER_OLDER : COMPAT_SUPPLIER_NEWER;
        return COMPAT_OK;
    }
    return COMPAT_NOT_APPLICABLE;
}
