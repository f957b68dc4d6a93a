// The Client Manager's own identity and the actor ranges with which it judges the
// configuration library, the driver and the Control Panel applet, and the range check they all
// go through.
#pragma once
#include <windows.h>

#include "qx_typed.h"

// Interface ids of the three actor ranges.
inline constexpr int ACTOR_IF_DRIVER = 5;
inline constexpr int ACTOR_IF_LIBRARY = 6;
inline constexpr int ACTOR_IF_APPLET = 0;

// Results of CheckCompatRange.
inline constexpr int COMPAT_OK = 1;
inline constexpr int COMPAT_NOT_APPLICABLE = 2;
inline constexpr int COMPAT_SUPPLIER_NEWER = 3;
inline constexpr int COMPAT_SUPPLIER_OLDER = 4;

// Component 69, variant 1, version 3.2: the resource module's product version must be 1.3.2.
const IdentityBuffer& ProgramIdentity();
// The actor range for interface id 5, 6 or 0 (any other id answers the applet's).
const CompatibilityRangeBuffer& ActorRange(int interfaceId);

// Appends one triple to a range and sets its role and interface id (the registration the
// application object runs for each triple).
void RegisterActorTriple(CompatibilityRangeBuffer* range, int interfaceId, int variant, int bottom,
                         int top);

// A supplier range S against an actor range A: 1 compatible, 2 not applicable (roles, no triple,
// no triple of S's first variant), 3 the supplier is newer than A supports, 4 it is older than A
// needs. Interface ids are not compared, and only S's first triple counts.
int CheckCompatRange(const CompatibilityRangeBuffer& supplier,
                     const CompatibilityRangeBuffer& actor);

// An empty range buffer with its header set, ready for a library call.
CompatibilityRangeBuffer EmptyRange();
IdentityBuffer EmptyIdentity();
