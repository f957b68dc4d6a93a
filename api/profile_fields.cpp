// Field accessors of the profile record. They touch neither the registry nor the driver: the
// record is saved by QXCurrentProfileSet and activated by QXActiveProfileSet.
#include <stdio.h>
#include <string.h>

#include "profile.h"
#include "trace.h"

namespace {

// Texts of the record go out whole or not at all: the caller's buffer must hold a full field.
int TextGet(const char* function, const char* fieldName, const char* field, char* Val,
            unsigned* Size) {
    QXLog("\n>>> entering %s ***\n", function);
    if (Val == NULL) {
        return TraceReturn(function, "Val == NULL", QX_INVALID_PARAMETER, __LINE__);
    }
    if (Size == NULL) {
        return TraceReturn(function, "Size == NULL", QX_INVALID_PARAMETER, __LINE__);
    }
    // Size works both ways: on entry it is the capacity of Val, on success the length of the text
    // without its terminator. A caller that reuses the variable must set it back to the capacity
    // before the next call, because the length left in it is below PROFILE_TEXT_SIZE and would be
    // refused here. A refused call changes neither Val nor Size.
    if (*Size < PROFILE_TEXT_SIZE) {
        char text[80];
        snprintf(text, sizeof(text), "*Size < SIZEOF (recNetrovaInfo.%s)", fieldName);
        return TraceReturn(function, text, QX_INVALID_PARAMETER, __LINE__);
    }
    // ProfileCopyText ends Val with a terminator, which the strlen after it relies on.
    ProfileCopyText(Val, *Size, field, PROFILE_TEXT_MAX);
    *Size = static_cast<unsigned>(strlen(Val));
    return TraceReturn(function, nullptr, QX_SUCCESS, __LINE__);
}

// The text is taken up to its terminator or Size bytes, whichever comes first, and cut to the
// field; the caller's text need not be terminated.
int TextSet(const char* function, const char* fieldName, char* field, const char* Val,
            unsigned Size) {
    QXLog("\n>>> entering %s ***\n", function);
    if (Val == NULL) {
        return TraceReturn(function, "Val == NULL", QX_INVALID_PARAMETER, __LINE__);
    }
    // A Size equal to PROFILE_TEXT_SIZE passes although the field needs one byte for its
    // terminator; a text that fills all of it loses its last character in the copy below. A larger
    // Size is refused before the field is touched, even if the text itself is short.
    if (Size > PROFILE_TEXT_SIZE) {
        char text[80];
        snprintf(text, sizeof(text), "Size > SIZEOF (recNetrovaInfo.%s)", fieldName);
        return TraceReturn(function, text, QX_INVALID_PARAMETER, __LINE__);
    }
    // Clearing the whole field leaves no tail of an earlier, longer text behind the new
    // terminator. A Size of 0 therefore empties the field and still succeeds.
    memset(field, 0, PROFILE_TEXT_SIZE);
    ProfileCopyText(field, PROFILE_TEXT_SIZE, Val, Size);
    return TraceReturn(function, nullptr, QX_SUCCESS, __LINE__);
}

// The caller reads the record's field and passes its value, so this helper needs no knowledge of
// the record; Val stays untouched on failure.
int NumberGet(const char* function, DWORD field, int* Val) {
    QXLog("\n>>> entering %s ***\n", function);
    if (Val == NULL) {
        return TraceReturn(function, "Val == NULL", QX_INVALID_PARAMETER, __LINE__);
    }
    *Val = static_cast<int>(field);
    return TraceReturn(function, nullptr, QX_SUCCESS, __LINE__);
}

// Bounds are inclusive; `range` is the check's text.
int NumberSet(const char* function, DWORD* field, int Val, int low, int high, const char* range) {
    QXLog("\n>>> entering %s ***\n", function);
    // The test is made while Val is still signed, so a negative number is refused before the cast
    // to DWORD could turn it into a large one. A refused value leaves the field as it was.
    if (Val < low || Val > high) {
        return TraceReturn(function, range, QX_INVALID_PARAMETER, __LINE__);
    }
    *field = static_cast<DWORD>(Val);
    return TraceReturn(function, nullptr, QX_SUCCESS, __LINE__);
}

// Only the text for the trace. The bounds go to NumberSet as separate arguments, so text and
// numbers must be changed together.
#define RANGE_0_1 "!INTERVAL (0, <=, Val, <=, 1)"

// Connection modes 0..3: infrastructure, peer-to-peer, the demonstration network, base station.
struct ConnectionMode {
    DWORD NetworkType;
    DWORD CreateIBSS;
    DWORD PortType;
    DWORD APMode;
};
// The row index is the mode. Mode 3 stores network type 3, CreateIBSS 0, port type 1 and APMode 1,
// and NetworkTypeMode[3] gives 3 back. The two tables must stay in step: types 0, 2, 6 and 3 have
// to lead back to modes 0, 1, 2 and 3. Types 1, 4 and 5, which no mode stores, read back as mode
// 0.
const ConnectionMode ConnectionModeTable[4] = {
    {0, 0, 1, 0}, {2, 1, 1, 0}, {6, 0, 3, 0}, {3, 0, 1, 1}};
// The mode each network type 0..6 reads back as.
const int NetworkTypeMode[7] = {0, 0, 1, 3, 0, 0, 2};

} // namespace

#define REC recNetrovaInfo

extern "C" int WINAPI QXCurrentProfileNameGet(char* Val, unsigned* Size) {
    // __func__ is taken here and not in the helper, so the trace shows the export's name.
    return TextGet(__func__, "szConfigName", REC.szConfigName, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileNameSet(const char* Val, unsigned Size) {
    int result = TextSet(__func__, "szConfigName", REC.szConfigName, Val, Size);
    // The name list follows the record's name; without a current profile there is no entry.
    if (result == QX_SUCCESS && ValidHandle(CurrentProfileHandle)) {
        // The source is the stored field and not Val, so the list gets the text as TextSet cut and
        // terminated it. An empty name marks the handle as free: NamedHandleFrom skips it and
        // QXProfileIns may hand it out. The registry's list changes only when WriteNameList runs.
        ProfileCopyText(ProfileNameCache[CurrentProfileHandle], PROFILE_TEXT_SIZE, REC.szConfigName,
                        PROFILE_TEXT_MAX);
    }
    return result;
}

extern "C" int WINAPI QXCurrentProfileOwnNameGet(char* Val, unsigned* Size) {
    return TextGet(__func__, "szOwnName", REC.szOwnName, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileOwnNameSet(const char* Val, unsigned Size) {
    return TextSet(__func__, "szOwnName", REC.szOwnName, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileOwnSSIDGet(char* Val, unsigned* Size) {
    return TextGet(__func__, "szOwnSSID", REC.szOwnSSID, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileOwnSSIDSet(const char* Val, unsigned Size) {
    return TextSet(__func__, "szOwnSSID", REC.szOwnSSID, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileDesiredSSIDGet(char* Val, unsigned* Size) {
    return TextGet(__func__, "szDesiredSSID", REC.szDesiredSSID, Val, Size);
}

extern "C" int WINAPI QXCurrentProfileDesiredSSIDSet(const char* Val, unsigned Size) {
    return TextSet(__func__, "szDesiredSSID", REC.szDesiredSSID, Val, Size);
}

// The network name that matters in the profile's mode: its own as a base station, else the one
// it joins.
extern "C" int WINAPI QXCurrentProfileSSIDGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    // Only an APMode of exactly 1 picks the own name. The checks of Val and Size are left to the
    // getter chosen.
    int result = REC.APMode == 1 ? QXCurrentProfileOwnSSIDGet(Val, Size)
                                 : QXCurrentProfileDesiredSSIDGet(Val, Size);
    return TRACE_RETURN(result);
}

// Both names; the answer is the first failure (both check alike, so they fail alike).
extern "C" int WINAPI QXCurrentProfileSSIDSet(const char* Val, unsigned Size) {
    TRACE_ENTER();
    int own = QXCurrentProfileOwnSSIDSet(Val, Size);
    int desired = QXCurrentProfileDesiredSSIDSet(Val, Size);
    // Equal codes pass through the bitwise or unchanged. This holds only as long as both setters
    // answer the same code for the same arguments.
    return TRACE_RETURN(own | desired);
}

extern "C" int WINAPI QXCurrentProfilePortTypeGet(int* Val) {
    return NumberGet(__func__, REC.PortType, Val);
}

extern "C" int WINAPI QXCurrentProfilePortTypeSet(int Val) {
    return NumberSet(__func__, &REC.PortType, Val, 1, 3, "!INTERVAL (1, <=, Val, <=, 3)");
}

extern "C" int WINAPI QXCurrentProfileChannelGet(int* Val) {
    return NumberGet(__func__, REC.OwnChannel, Val);
}

extern "C" int WINAPI QXCurrentProfileChannelSet(int Val) {
    return NumberSet(__func__, &REC.OwnChannel, Val, 0, 14, "!INTERVAL (0, <=, Val, <=, 14)");
}

extern "C" int WINAPI QXCurrentProfilePMEnabledGet(int* Val) {
    return NumberGet(__func__, REC.PMEnabled, Val);
}

extern "C" int WINAPI QXCurrentProfilePMEnabledSet(int Val) {
    return NumberSet(__func__, &REC.PMEnabled, Val, 0, 2, "!INTERVAL (0, <=, Val, <=, 2)");
}

extern "C" int WINAPI QXCurrentProfileRadioStatusGet(int* Val) {
    return NumberGet(__func__, REC.DriverEnable, Val);
}

// The radio status is the record's DriverEnable field; ProfileDefaults sets it to 1.
extern "C" int WINAPI QXCurrentProfileRadioStatusSet(int Val) {
    return NumberSet(__func__, &REC.DriverEnable, Val, 0, 1, RANGE_0_1);
}

extern "C" int WINAPI QXCurrentProfileCreateIBSSGet(int* Val) {
    return NumberGet(__func__, REC.CreateIBSS, Val);
}

extern "C" int WINAPI QXCurrentProfileCreateIBSSSet(int Val) {
    return NumberSet(__func__, &REC.CreateIBSS, Val, 0, 1, RANGE_0_1);
}

extern "C" int WINAPI QXCurrentProfileNetworkTypeGet(int* Val) {
    return NumberGet(__func__, REC.dwNetworkType, Val);
}

extern "C" int WINAPI QXCurrentProfileNetworkTypeSet(int Val) {
    // NumberSet takes inclusive bounds, hence the - 1, while the text states the exclusive form.
    // Only the type changes here; CreateIBSS, PortType and APMode keep their values, whereas
    // QXCurrentProfileConnectionModeSet sets all four together.
    return NumberSet(__func__, &REC.dwNetworkType, Val, 0, MAX_INFRASTRUCTURE - 1,
                     "!INTERVAL (0, <=, Val, <, MAX_INFRASTRUCTURE)");
}

extern "C" int WINAPI QXCurrentProfileAPModeGet(int* Val) {
    return NumberGet(__func__, REC.APMode, Val);
}

extern "C" int WINAPI QXCurrentProfileAPModeSet(int Val) {
    return NumberSet(__func__, &REC.APMode, Val, 0, 1, RANGE_0_1);
}

extern "C" int WINAPI QXCurrentProfileTCPIPBehaviorGet(int* Val) {
    return NumberGet(__func__, REC.TCPIPBehavior, Val);
}

extern "C" int WINAPI QXCurrentProfileTCPIPBehaviorSet(int Val) {
    int result = NumberSet(__func__, &REC.TCPIPBehavior, Val, 0, 1, RANGE_0_1);
    // The mask also runs after a refused Val and then cuts the value already held: 0x10001 would
    // become 1. After an accepted Val of 0 or 1 it changes nothing.
    REC.TCPIPBehavior &= 0xFFFF; // kept as a 16-bit switch
    return result;
}

extern "C" int WINAPI QXCurrentProfileConnectionModeGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    // The bound protects the seven entries of NetworkTypeMode. The field is unsigned, so no lower
    // test is needed. Only the network type decides the answer; APMode and CreateIBSS are not
    // consulted.
    CHECK_BECAUSE(REC.dwNetworkType > 6, "!INTERVAL (0, <=, recNetrovaInfo.dwNetworkType, <=, 6)",
                  QX_INVALID_PARAMETER);
    *Val = NetworkTypeMode[REC.dwNetworkType];
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentProfileConnectionModeSet(int Val) {
    TRACE_ENTER();
    CHECK_BECAUSE(Val < 0 || Val > 3, "!INTERVAL (0, <=, Val, <=, 3)", QX_INVALID_PARAMETER);
    // The four fields are stored as one set, so values given earlier through their single setters
    // are replaced. An invalid Val has already been refused, which keeps the index inside the
    // table.
    const ConnectionMode& mode = ConnectionModeTable[Val];
    REC.dwNetworkType = mode.NetworkType;
    REC.CreateIBSS = mode.CreateIBSS;
    REC.PortType = mode.PortType;
    REC.APMode = mode.APMode;
    return TRACE_RETURN(QX_SUCCESS);
}
