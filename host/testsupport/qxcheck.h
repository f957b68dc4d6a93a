// A small table-driven test runner that builds the same in the hosted build and in the Windows
// build, so that one table of cases can be held against our host and against another Windows
// (Wine, or Windows itself). GoogleTest is not part of the Windows build; this is just enough of
// its shape for tables of cases: named cases, non-fatal and fatal checks with a streamed message,
// and a context stack that names the row a failure belongs to.
//
// Where Windows and Wine answer differently, a case says which answer the package relies on with
// CHECK_EQ_WINE: on Wine the check expects Wine's answer and records the difference with its
// reason, so that the run's summary lists every known difference per family, and a Wine that
// changes its answer fails the check until the case is looked at again.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qxcheck {

// Where the program runs: our host, Wine, or Windows.
enum class Platform { Host, Wine, Windows };
Platform Running();
inline bool OnWine() {
    return Running() == Platform::Wine;
}
const char* PlatformName();

struct CaseInfo {
    const char* family;
    const char* name;
    void (*run)();
    const char* file;
    int line;
};
int Register(const CaseInfo& info);
// Whether a check of the running case has failed (a fixture's SetUp ends the case with one).
bool CaseFailed();

// Runs the registered cases whose "family.name" contains the filter given as the first argument
// (all when none); prints a line per case, a summary per family and "N passed, N failed".
int RunAll(int argc, char** argv);

// Printing of the values a failed check compares.
template <typename T> void Print(std::ostream& os, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        os << (v ? "true" : "false");
    } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>) {
        os << static_cast<int>(v);
    } else if constexpr (std::is_same_v<T, char>) {
        os << "'" << v << "' (" << static_cast<int>(v) << ")";
    } else if constexpr (std::is_convertible_v<T, const char*>) {
        const char* s = v;
        if (s) {
            os << '"' << s << '"';
        } else {
            os << "NULL";
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        os << '"' << v << '"';
    } else if constexpr (std::is_enum_v<T>) {
        os << static_cast<long long>(v);
    } else if constexpr (std::is_pointer_v<T>) {
        os << reinterpret_cast<const void*>(v);
    } else if constexpr (requires(std::ostream & o, const T& x) { o << x; }) {
        os << v;
    } else if constexpr (requires(const T& x) {
                             x.begin();
                             x.end();
                         }) {
        os << "{";
        bool first = true;
        for (const auto& e : v) {
            os << (first ? "" : ", ");
            first = false;
            Print(os, e);
        }
        os << "}";
    } else {
        os << "(" << sizeof(T) << "-byte value)";
    }
}

// Text as it is, any other value as Print shows it: for messages and contexts.
template <typename T> void Put(std::ostream& os, const T& v) {
    if constexpr (std::is_convertible_v<T, const char*>) {
        const char* s = v;
        os << (s ? s : "NULL");
    } else if constexpr (std::is_same_v<T, std::string>) {
        os << v;
    } else {
        Print(os, v);
    }
}
template <typename... T> std::string Str(const T&... parts) {
    std::ostringstream os;
    (Put(os, parts), ...);
    return os.str();
}

// A row's name while it is being checked; failures print every context open at the time.
class Context {
public:
    template <typename T> explicit Context(const T& what) : Context(Str(what)) {}
    explicit Context(std::string what);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

// The outcome of one comparison; empty text when it held.
struct Outcome {
    bool ok;
    std::string text;
    explicit operator bool() const { return ok; }
};

// A failed check: collects the streamed message and reports when the statement ends.
class Failure {
public:
    Failure(const char* file, int line, std::string text);
    ~Failure();
    template <typename T> Failure& operator<<(const T& v) {
        message_ += Str(v);
        return *this;
    }

private:
    const char* file_;
    int line_;
    std::string text_;
    std::string message_;
};
// Lets a fatal check end the case: "return Voidify() = Failure(...) << ...".
struct Voidify {
    void operator=(const Failure&) {}
};

void CountCheck();

// Integers compare by value whatever their types (DWORD against a long error constant, say), as
// the two builds' headers give the same names different types.
template <typename T>
inline constexpr bool IsPlainInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;
template <typename T> struct IntView { T v; };
template <typename A, typename B> bool operator==(IntView<A> a, IntView<B> b) {
    return std::cmp_equal(a.v, b.v);
}
template <typename A, typename B> bool operator!=(IntView<A> a, IntView<B> b) {
    return std::cmp_not_equal(a.v, b.v);
}
template <typename A, typename B> bool operator<(IntView<A> a, IntView<B> b) {
    return std::cmp_less(a.v, b.v);
}
template <typename A, typename B> bool operator<=(IntView<A> a, IntView<B> b) {
    return std::cmp_less_equal(a.v, b.v);
}
template <typename A, typename B> bool operator>(IntView<A> a, IntView<B> b) {
    return std::cmp_greater(a.v, b.v);
}
template <typename A, typename B> bool operator>=(IntView<A> a, IntView<B> b) {
    return std::cmp_greater_equal(a.v, b.v);
}
template <typename T> constexpr bool Intish() {
    if constexpr (std::is_enum_v<T>) {
        return IsPlainInteger<std::underlying_type_t<T>>;
    } else {
        return IsPlainInteger<T>;
    }
}
template <typename T> auto View(const T& v) {
    if constexpr (std::is_enum_v<T>) {
        using U = std::underlying_type_t<T>;
        return IntView<U>{static_cast<U>(v)};
    } else {
        return IntView<T>{v};
    }
}
// f(a, b) with two integers seen as their values, anything else as it is.
template <typename A, typename B, typename F> bool Apply(const A& a, const B& b, F f) {
    if constexpr (Intish<A>() && Intish<B>()) {
        return f(View(a), View(b));
    } else {
        return f(a, b);
    }
}

template <typename A, typename B, typename Op>
Outcome Compare(const A& a, const B& b, Op op, const char* ta, const char* tb, const char* opText) {
    CountCheck();
    if (op(a, b)) {
        return {true, {}};
    }
    std::ostringstream os;
    os << ta << " " << opText << " " << tb << ": ";
    Print(os, a);
    os << " vs ";
    Print(os, b);
    return {false, os.str()};
}
Outcome CompareText(const char* a, const char* b, bool equal, const char* ta, const char* tb);
Outcome Truth(bool value, bool wanted, const char* text);

// On the platform that differs the check expects that platform's answer and records the
// difference; elsewhere Windows' answer.
void NoteDifference(const char* file, int line, const std::string& what, const std::string& why);
template <typename A, typename W, typename V>
Outcome CompareOnPlatform(const A& actual, const W& windows, const V& other, Platform differs,
                          const char* ta, const char* tw, const char* to, const char* why,
                          const char* file, int line) {
    auto eq = [](const auto& x, const auto& y) {
        return Apply(x, y, [](const auto& p, const auto& q) { return p == q; });
    };
    std::ostringstream what;
    what << ta << ": Windows ";
    Print(what, windows);
    what << (differs == Platform::Wine ? ", Wine " : ", our host ");
    Print(what, other);
    NoteDifference(file, line, what.str(), why);
    if (Running() != differs) {
        return Compare(actual, windows, eq, ta, tw, "==");
    }
    return Compare(actual, other, eq, ta, to,
                   differs == Platform::Wine ? "== (Wine)" : "== (host)");
}

// The answer a row expects here, where `differs` is known to answer `other` instead of Windows'
// `windows`; the difference is recorded with its reason.
template <typename T>
T Expected(const T& windows, Platform differs, const T& other, const std::string& what,
           const char* why, const char* file, int line) {
    std::ostringstream os;
    os << what << ": Windows ";
    Print(os, windows);
    os << (differs == Platform::Wine ? ", Wine " : ", our host ");
    Print(os, other);
    if (!Apply(windows, other, [](const auto& p, const auto& q) { return p == q; })) {
        NoteDifference(file, line, os.str(), why);
    }
    return Running() == differs ? other : windows;
}

// On Wine: records that a check is left out there and why, and answers true.
bool LeftOutOnWine(const char* file, int line, const char* what, const char* why);

} // namespace qxcheck

#define QXCHECK_CAT2(a, b) a##b
#define QXCHECK_CAT(a, b) QXCHECK_CAT2(a, b)

// QXCASE(family, Name) { ... }: a case of a family (one table of the summary).
#define QXCASE(family, name)                                                                       \
    static void qxcase_##family##_##name();                                                        \
    [[maybe_unused]] static const int qxcase_reg_##family##_##name =                               \
        ::qxcheck::Register({#family, #name, &qxcase_##family##_##name, __FILE__, __LINE__});      \
    static void qxcase_##family##_##name()

// QXCASE_F(family, Fixture, Name) { ... }: the body is a member of a class derived from Fixture,
// whose SetUp() runs first (a failure in it skips the body) and TearDown() last.
#define QXCASE_F(family, fixture, name)                                                            \
    namespace {                                                                                    \
    struct qxcase_##family##_##name : fixture {                                                    \
        void Body();                                                                               \
    };                                                                                             \
    void qxcase_run_##family##_##name() {                                                          \
        qxcase_##family##_##name f;                                                                \
        f.SetUp();                                                                                 \
        if (!::qxcheck::CaseFailed())                                                              \
            f.Body();                                                                              \
        f.TearDown();                                                                              \
    }                                                                                              \
    [[maybe_unused]] const int qxcase_reg_##family##_##name =                                      \
        ::qxcheck::Register({#family, #name, &qxcase_run_##family##_##name, __FILE__, __LINE__});  \
    }                                                                                              \
    void qxcase_##family##_##name::Body()

#define QXCHECK_REPORT(outcome, fatal)                                                             \
    switch (0)                                                                                     \
    case 0:                                                                                        \
    default:                                                                                       \
        if (const ::qxcheck::Outcome qx_outcome = (outcome))                                       \
            ;                                                                                      \
        else                                                                                       \
            fatal ::qxcheck::Failure(__FILE__, __LINE__, qx_outcome.text)

#define QXCHECK_NONFATAL
#define QXCHECK_FATAL return ::qxcheck::Voidify() =

// Texts of the checked expressions are taken here, before their macros expand.
#define QXCHECK_OP(a, b, op, ta, tb, fatal)                                                        \
    QXCHECK_REPORT(                                                                                \
        ::qxcheck::Compare((a), (b),                                                               \
                           [](const auto& x, const auto& y) {                                      \
                               return ::qxcheck::Apply(                                            \
                                   x, y, [](const auto& p, const auto& q) { return p op q; });     \
                           },                                                                      \
                           ta, tb, #op),                                                           \
        fatal)
#define QXCHECK_TRUTH(c, wanted, tc, fatal)                                                        \
    QXCHECK_REPORT(::qxcheck::Truth(static_cast<bool>(c), wanted, tc), fatal)
#define QXCHECK_TEXT(a, b, equal, ta, tb, fatal)                                                   \
    QXCHECK_REPORT(::qxcheck::CompareText((a), (b), equal, ta, tb), fatal)

#define CHECK(c) QXCHECK_TRUTH(c, true, #c, QXCHECK_NONFATAL)
#define CHECK_FALSE(c) QXCHECK_TRUTH(c, false, #c, QXCHECK_NONFATAL)
#define CHECK_EQ(a, b) QXCHECK_OP(a, b, ==, #a, #b, QXCHECK_NONFATAL)
#define CHECK_NE(a, b) QXCHECK_OP(a, b, !=, #a, #b, QXCHECK_NONFATAL)
#define CHECK_LT(a, b) QXCHECK_OP(a, b, <, #a, #b, QXCHECK_NONFATAL)
#define CHECK_LE(a, b) QXCHECK_OP(a, b, <=, #a, #b, QXCHECK_NONFATAL)
#define CHECK_GT(a, b) QXCHECK_OP(a, b, >, #a, #b, QXCHECK_NONFATAL)
#define CHECK_GE(a, b) QXCHECK_OP(a, b, >=, #a, #b, QXCHECK_NONFATAL)
#define CHECK_STREQ(a, b) QXCHECK_TEXT(a, b, true, #a, #b, QXCHECK_NONFATAL)
#define CHECK_STRNE(a, b) QXCHECK_TEXT(a, b, false, #a, #b, QXCHECK_NONFATAL)

#define REQUIRE(c) QXCHECK_TRUTH(c, true, #c, QXCHECK_FATAL)
#define REQUIRE_FALSE(c) QXCHECK_TRUTH(c, false, #c, QXCHECK_FATAL)
#define REQUIRE_EQ(a, b) QXCHECK_OP(a, b, ==, #a, #b, QXCHECK_FATAL)
#define REQUIRE_NE(a, b) QXCHECK_OP(a, b, !=, #a, #b, QXCHECK_FATAL)
#define REQUIRE_GT(a, b) QXCHECK_OP(a, b, >, #a, #b, QXCHECK_FATAL)
#define REQUIRE_GE(a, b) QXCHECK_OP(a, b, >=, #a, #b, QXCHECK_FATAL)
#define REQUIRE_STREQ(a, b) QXCHECK_TEXT(a, b, true, #a, #b, QXCHECK_FATAL)

// CHECK_EQ_WINE(actual, windows, wine, "why"): Wine answers otherwise than Windows; our host
// answers as Windows, and the reason says what the package relies on.
#define CHECK_EQ_WINE(a, windows, wine, why)                                                       \
    QXCHECK_REPORT(::qxcheck::CompareOnPlatform((a), (windows), (wine), ::qxcheck::Platform::Wine, \
                                                #a, #windows, #wine, why, __FILE__, __LINE__),     \
                   QXCHECK_NONFATAL)
// CHECK_EQ_HOST(actual, windows, host, "why"): our host answers otherwise than Windows (and
// Wine, which answers as Windows here), and the reason says why the package is not hurt by it.
#define CHECK_EQ_HOST(a, windows, host, why)                                                       \
    QXCHECK_REPORT(::qxcheck::CompareOnPlatform((a), (windows), (host), ::qxcheck::Platform::Host, \
                                                #a, #windows, #host, why, __FILE__, __LINE__),     \
                   QXCHECK_NONFATAL)

// SKIP_ON_WINE("what", "why") statement: the statement is not run on Wine (a fault there, say).
#define SKIP_ON_WINE(what, why)                                                                    \
    if (::qxcheck::LeftOutOnWine(__FILE__, __LINE__, what, why))                                   \
        ;                                                                                          \
    else

// CONTEXT(row): names the row for the failures inside the enclosing block.
#define CONTEXT(what) ::qxcheck::Context QXCHECK_CAT(qx_context_, __LINE__)(what)
