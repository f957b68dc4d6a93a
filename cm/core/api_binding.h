// The configuration library is never linked: it is found among the system folder's candidate
// files, probed, loaded by its full path and bound export by export into this table. Every
// other part calls it through CM_CALL, which answers QX_NOT_CONNECTED for an export that is not
// bound, so that a missing function is a refused call and never a jump through null.
#pragma once
#include <windows.h>

#include "qx_ltv.h"
#include "qx_status.h"
#include "qx_typed.h"

#include <string>

// X(group, name, parameter list): the 116 exports in binding order. Every export answers a
// library result code.
// clang-format off
#define CM_API_EXPORTS(X)                                                                          \
    X(1, QXConnect, ())                                                                            \
    X(1, QXDisconnect, ())                                                                         \
    X(1, QXDAIIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXGenericGet, (Ltv*))                                                                     \
    X(2, QXGenericSet, (Ltv*))                                                                     \
    X(2, QXOwnMACAddressGet, (unsigned char*))                                                     \
    X(2, QXPortTypeGet, (int*))                                                                    \
    X(2, QXPortTypeSet, (int))                                                                     \
    X(2, QXChannelGet, (int*))                                                                     \
    X(2, QXChannelSet, (int))                                                                      \
    X(2, QXGenericAction, (int))                                                                   \
    X(2, QXGenericSendDiagMsg, (const void*, unsigned))                                            \
    X(2, QXNextProfileHandleGet, (int, int*))                                                      \
    X(2, QXConfigNameGet, (int, char*, unsigned*))                                                 \
    X(2, QXActiveProfileSet, (int))                                                                \
    X(2, QXCurrentProfileRadioStatusSet, (int))                                                    \
    X(2, QXCurrentProfileGet, (int))                                                               \
    X(2, QXInitializeProfiles, ())                                                                 \
    X(2, QXFirstProfileHandleGet, (int*))                                                          \
    X(2, QXCurrentUsedRatesGet, (int*))                                                            \
    X(2, QXCurrentChannelGet, (int*))                                                              \
    X(2, QXChannelListGet, (int*))                                                                 \
    X(2, QXPortStatusGet, (int*))                                                                  \
    X(2, QXPromiscuousModeSet, ())                                                                 \
    X(2, QXTXRateControlGet, ())                                                                   \
    X(2, QXTXRateControlSet, (int))                                                                \
    X(2, QXMulticastRateGet, ())                                                                   \
    X(2, QXMulticastRateSet, ())                                                                   \
    X(2, QXCurrentBSSIDGet, (unsigned char*))                                                      \
    X(2, QXPRIIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXSTAIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXNICIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXDRVIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXREGIdentityGet, (IdentityBuffer*))                                                      \
    X(2, QXEncryptionEnabledGet, (int*))                                                           \
    X(2, QXEncryptionEnabledSet, (int))                                                            \
    X(2, QXActiveProfileGet, ())                                                                   \
    X(2, QXCurrentProfileNumberGet, (int*))                                                        \
    X(2, QXCurrentProfileNameGet, (char*, unsigned*))                                              \
    X(2, QXRadioStatusSet, (int))                                                                  \
    X(2, QXCurrentProfileSet, ())                                                                  \
    X(2, QXDRVSupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(2, QXGeneralErrorStringGet, (char*, unsigned*))                                              \
    X(2, QXScaleThresholdGet, (ScaleThresholdBuffer*))                                             \
    X(2, QXPMEnabledGet, (int*))                                                                   \
    X(2, QXMaxSleepDurationGet, (int*))                                                            \
    X(2, QXOwnNameGet, (char*, unsigned*))                                                         \
    X(2, QXNICSerialNumberGet, (char*, unsigned*))                                                 \
    X(2, QXCardProfileGet, (CardProfileBuffer*))                                                   \
    X(2, QXCommunicationsQualityGet, (CommunicationsQualityBuffer*))                               \
    X(2, QXDesiredSSIDGet, (char*, unsigned*))                                                     \
    X(2, QXCurrentSSIDGet, (char*, unsigned*))                                                     \
    X(2, QXSSIDGet, (char*, unsigned*))                                                            \
    X(2, QXScanSSIDSet, (const char*, unsigned))                                                   \
    X(2, QXPRISupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(2, QXSTASupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(3, QXApply, ())                                                                              \
    X(3, QXCfgCmdNic, ())                                                                          \
    X(3, QXReadMIF, ())                                                                            \
    X(3, QXWriteMIF, (unsigned, unsigned))                                                         \
    X(3, QXReceiveModeSet, ())                                                                     \
    X(3, QXReceiveGet, ())                                                                         \
    X(3, QXSendSet, ())                                                                            \
    X(3, QXApplySet, (int))                                                                        \
    X(3, QXHSISupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(3, QXCFIActRangesPRIGet, (CompatibilityRangeBuffer*))                                        \
    X(4, QXBlock, ())                                                                              \
    X(4, QXUnblock, ())                                                                            \
    X(4, QXDravoniTest, ())                                                                        \
    X(4, QXDravoniTestChangeChannel, ())                                                           \
    X(4, QXDravoniTestStartLEDTest, ())                                                            \
    X(4, QXDravoniTestStop, ())                                                                    \
    X(4, QXXInitSendData, ())                                                                      \
    X(4, QXXHeaderDestAddrSet, ())                                                                 \
    X(4, QXXHeaderSrcAddrSet, ())                                                                  \
    X(4, QXXHeaderLengthSet, ())                                                                   \
    X(4, QXXVersionSet, ())                                                                        \
    X(4, QXXTypeSet, ())                                                                           \
    X(4, QXXIDSet, ())                                                                             \
    X(4, QXXSendData, ())                                                                          \
    X(4, QXXInitReceiveData, ())                                                                   \
    X(4, QXXHeaderDestAddrGet, ())                                                                 \
    X(4, QXXHeaderSrcAddrGet, ())                                                                  \
    X(4, QXXHeaderLengthGet, ())                                                                   \
    X(4, QXXVersionGet, ())                                                                        \
    X(4, QXXTypeGet, ())                                                                           \
    X(4, QXXIDGet, ())                                                                             \
    X(4, QXXReceiveData, ())                                                                       \
    X(4, QXXSignalGet, ())                                                                         \
    X(4, QXXSilenceGet, ())                                                                        \
    X(4, QXXRxFlowGet, ())                                                                         \
    X(4, QXXRateGet, ())                                                                           \
    X(5, QXUBIIdentityGet, (IdentityBuffer*))                                                      \
    X(5, QXUDIIdentityGet, (IdentityBuffer*))                                                      \
    X(5, QXOSTypeGet, (int*))                                                                      \
    X(5, QXOSTypeNameGet, (char*, unsigned*))                                                      \
    X(5, QXUBIActRangesUDIGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXDRVActRangesUDIGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXDRVActRangesUBIGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXUBISupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(5, QXUDISupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(5, QXDRVActRangesPRIGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXDRVActRangesSTAGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXDRVActRangesHSIGet, (CompatibilityRangeBuffer*))                                        \
    X(5, QXDriverInfoGet, (DriverInfoBuffer*))                                                     \
    X(5, QXDAISupRangeGet, (CompatibilityRangeBuffer*))                                            \
    X(5, QXVendorDescriptionGet, (char*, unsigned*))                                               \
    X(5, QXZeroConfigStatusGet, (int*))                                                            \
    X(5, QXZeroConfigStatusSet, (int))                                                             \
    X(5, QXActiveProfileNumberGet, (int*))                                                         \
    X(6, QXConnectNIC, (int))                                                                      \
    X(6, QXFirstNICGet, ())                                                                        \
    X(6, QXNextNICGet, ())                                                                         \
    X(6, QXFriendlyNameGet, ())                                                                    \
    X(6, QXTaskbarIconGet, ())                                                                     \
    X(6, QXTaskbarIconSet, ())
// clang-format on

#define CM_API_INDEX(group, name, params) API_##name,
// Numbers the exports from 0 in list order: the three of group 1 are 0 to 2, so API_QXGenericGet
// is 3. API_COUNT comes last and equals the number of exports, which makes it the size of the
// pointer table. Binding walks these numbers upwards and derives the completed group from them, so
// a new export belongs among the rows of its own group, not simply at the end.
enum ApiIndex : int { CM_API_EXPORTS(CM_API_INDEX) API_COUNT };
#undef CM_API_INDEX

// Makes one function pointer type per export, for example PFN_QXOSTypeGet, which takes an int* and
// returns int. GetProcAddress yields only an address, so nothing checks a parameter list against
// the real library. A wrong list still compiles and fails at run time; with the 32-bit WINAPI
// convention, where the called function removes its arguments, it also unbalances the stack.
#define CM_API_TYPE(group, name, params) typedef int(WINAPI * PFN_##name) params;
// No semicolon follows because each expansion of CM_API_TYPE already ends with one.
CM_API_EXPORTS(CM_API_TYPE)
#undef CM_API_TYPE

// Probe results.
inline constexpr int PROBE_UNUSABLE = 0;
// The library connected, its range fits this program and its file name matches the driver's name.
// Result 0 covers the rest: no file name, no system folder, a failed load, an incomplete first
// group, or a driver name that could not be read or does not match.
inline constexpr int PROBE_USABLE = 1;
// QXConnect answered something other than success or in use. The library stays loaded and bound
// through group 5, so calls can still be made on it.
inline constexpr int PROBE_NO_CONNECTION = 2;
// QXConnect answered QX_IN_USE. The search prefers this result to PROBE_NO_CONNECTION although its
// number is higher, so the values must not be compared as a ranking.
inline constexpr int PROBE_IN_USE = 3;
// Groups 1 to 5 are not all bound, or the library's supplier range could not be read or does not
// fit ACTOR_IF_LIBRARY. This is the highest result, and results 1 to 4 index the candidate bins
// after subtracting 1, so a new value needs a further bin.
inline constexpr int PROBE_INCOMPATIBLE = 4;

// The bound pointer of an export (null when not bound), and its group.
FARPROC ApiProc(ApiIndex index);
// Gives the name exactly as it is passed to GetProcAddress. The text is a literal and stays valid;
// an index outside the list gives an empty string, not null.
const char* ApiExportName(ApiIndex index);
// Groups run from 1 to 6, so the 0 given for an index outside the list cannot be mistaken for a
// group.
int ApiExportGroup(ApiIndex index);

// Fn is named by the caller and Args are deduced by value, so conversion to the real parameter
// types happens only at the call itself. A wrong count or an unsuitable type is therefore a
// compile error. A plain 0 is deduced as int and does not convert to a pointer parameter, while
// nullptr does. Results come back through pointers, which must stay valid during the call.
template <typename Fn, typename... Args> int CallApi(ApiIndex index, Args... args) {
    // Casts through void (*)(), a neutral function pointer type that compilers accept on the way
    // between unrelated signatures without a mismatch warning. The pointer is used only after the
    // second cast, with its real type and calling convention.
    Fn fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(ApiProc(index)));
    // The pointer is read once into fn, so the test and the call use the same value. An unbound
    // export leaves output parameters untouched, so callers must check the result before using
    // them, or set them beforehand.
    return fn != nullptr ? fn(args...) : QX_NOT_CONNECTED;
}
// Pastes the name into both the type and the index, so the two cannot disagree.
// CM_CALL(QXOSTypeGet, &os) becomes CallApi<PFN_QXOSTypeGet>(API_QXOSTypeGet, &os). With no
// arguments, as in CM_CALL(QXConnect), __VA_OPT__ leaves out the comma; it needs C++20. The name
// must be written out, since a variable cannot be pasted.
#define CM_CALL(name, ...) CallApi<PFN_##name>(API_##name __VA_OPT__(, ) __VA_ARGS__)
// Tells a missing export from a library that itself answered QX_NOT_CONNECTED, which the result of
// CM_CALL alone cannot show. It matters most for group 6, which a usable library may lack wholly
// or in part.
#define CM_BOUND(name) (ApiProc(API_##name) != nullptr)

// The search, the choice, the load and the binding; sets the card status record's library
// status, library file name and OS type.
void SelectApiLibrary();
// The winning candidate's bare file name, "$M$" before it when several usable ones were found;
// empty when none.
std::string FindApiLibraries(const std::string& productCode);
// Loads and binds the file (from the system folder) and probes it; the library stays loaded
// except when the load itself failed.
int ProbeApiLibrary(const std::string& fileName);
// Binds the groups of the loaded module in order: the number completed (0..6).
int BindApiLibrary();
// The number the last BindApiLibrary returned, or 0 after an unload. At level 5 the exports of
// groups 1 to 5 are all bound, while some of group 6 may be bound too; ask CM_BOUND for a single
// one.
int BindingLevel();
// Frees the loaded library and clears every bound pointer.
void UnloadApiLibrary();
// True as soon as the module is held, even if binding stopped early or the probe refused the
// library. It does not mean that calls will succeed; the probe result tells that.
bool ApiLibraryLoaded();
// Null when no library is loaded. The binding code keeps ownership: a caller must not free the
// handle, nor keep it across UnloadApiLibrary or another probe, since both release the module.
HMODULE ApiLibraryModule();

// The candidates the last search put into each bin (results 1 to 4).
struct CandidateBins {
    // Limits each bin separately, so one search can keep up to 80 names in all. Candidates beyond
    // the limit are still probed but not recorded.
    static constexpr int CAPACITY = 20;
    // The row is the probe result minus 1: usable files are in names[0] and files in use in
    // names[2]. Within a row the names keep the order in which the search found them, and the
    // first is the one chosen.
    std::string names[4][CAPACITY];
    // Only the first counts[r] names of row r belong to the last search, so readers must stop
    // there. The value does not go above CAPACITY, which means that 20 can also stand for more
    // than 20 matches.
    int counts[4] = {0, 0, 0, 0};
};
// A reference to the live bins, not a copy. The next FindApiLibraries call resets and refills
// them, so copy whatever has to outlast it.
const CandidateBins& LastCandidateBins();

// Puts a stand-in function in place of one export (tests of what the real library cannot be
// made to answer).
void BindApiForTest(ApiIndex index, FARPROC proc);
