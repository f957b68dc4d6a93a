// Library exports stood in for by the tests: a bound export pointer made from a plain function,
// and a profile store of N profiles named "Perfil n" with one of them active, for the tests that
// look at the menus and windows listing profiles rather than at the library's own store.
#pragma once
#include "core/api_binding.h"

#include <cstdio>

namespace cmtest {

template <typename Fn> FARPROC Proc(Fn fn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn));
}

struct StandInProfileStore {
    int count = 0;
    int active = 0; // below 0: the library answers that no profile is active
};
inline StandInProfileStore g_profiles;

inline int WINAPI FakeInitialize() {
    return QX_SUCCESS;
}
inline int WINAPI FakeFirst(int* h) {
    *h = g_profiles.count > 0 ? 1 : 0;
    return QX_SUCCESS;
}
inline int WINAPI FakeNext(int cur, int* h) {
    *h = cur < g_profiles.count ? cur + 1 : 0;
    return QX_SUCCESS;
}
inline int WINAPI FakeName(int h, char* text, unsigned* size) {
    std::snprintf(text, *size, "Perfil %d", h);
    return QX_SUCCESS;
}
inline int WINAPI FakeZeroConfig(int* status) {
    *status = 3; // Windows does not manage the adapter
    return QX_SUCCESS;
}
inline int WINAPI FakeActive(int* n) {
    *n = g_profiles.active;
    return g_profiles.active >= 0 ? QX_SUCCESS : QX_DATA_NOT_AVAILABLE;
}

// Binds the stand-ins of the profile exports over a store of `count` profiles, `active` active.
inline void StandInProfiles(int count, int active) {
    g_profiles = {count, active};
    BindApiForTest(API_QXInitializeProfiles, Proc(FakeInitialize));
    BindApiForTest(API_QXFirstProfileHandleGet, Proc(FakeFirst));
    BindApiForTest(API_QXNextProfileHandleGet, Proc(FakeNext));
    BindApiForTest(API_QXConfigNameGet, Proc(FakeName));
    BindApiForTest(API_QXActiveProfileNumberGet, Proc(FakeActive));
    BindApiForTest(API_QXZeroConfigStatusGet, Proc(FakeZeroConfig));
}

} // namespace cmtest
