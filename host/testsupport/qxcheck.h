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

// On Wine the check expects Wine's answer and records the difference; elsewhere Windows'.
void NoteDifference(const char* file, int line, const std::string& what, const std::string& why);
template <typename A, typename W, typename V>
Outcome CompareOnPlatform(const A& actual, const W& windows, const V& wine, const char* ta,
                          const char* tw, const char* tv, const char* why, const char* file,
                          int line) {
    if (!OnWine()) {
        return Compare(
            actual, windows, [](const auto& x, const auto& y) { return x == y; }, ta, tw, "==");
    }
    std::ostringstream what;
    what << ta << ": Windows ";
    Print(what, windows);
    what << ", Wine ";
    Print(what, wine);
    NoteDifference(file, line, what.str(), why);
    return Compare(
        actual, wine, [](const auto& x, const auto& y) { return x == y; }, ta, tv, "== (Wine)");
}

} // namespace qxcheck

#define QXCHECK_CAT2(a, b) a##b
#define QXCHECK_CAT(a, b) QXCHECK_CAT2(a, b)

// QXCASE(family, Name) { ... }: a case of a family (one table of the summary).
#define QXCASE(family, name)                                                                       \
    static void qxcase_##family##_##name();                                                        \
    [[maybe_unused]] static const int qxcase_reg_##family##_##name =                               \
        ::qxcheck::Register({#family, #name, &qxcase_##family##_##name, __FILE__, __LINE__});      \
    static void qxcase_##family##_##name()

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

#define QXCHECK_OP(a, b, op, fatal)                                                                \
    QXCHECK_REPORT(::qxcheck::Compare((a), (b),                                                    \
                                      [](const auto& x, const auto& y) { return x op y; }, #a, #b, \
                                      #op),                                                        \
                   fatal)

#define CHECK(c) QXCHECK_REPORT(::qxcheck::Truth(static_cast<bool>(c), true, #c), QXCHECK_NONFATAL)
#define CHECK_FALSE(c)                                                                             \
    QXCHECK_REPORT(::qxcheck::Truth(static_cast<bool>(c), false, #c), QXCHECK_NONFATAL)
#define CHECK_EQ(a, b) QXCHECK_OP(a, b, ==, QXCHECK_NONFATAL)
#define CHECK_NE(a, b) QXCHECK_OP(a, b, !=, QXCHECK_NONFATAL)
#define CHECK_LT(a, b) QXCHECK_OP(a, b, <, QXCHECK_NONFATAL)
#define CHECK_LE(a, b) QXCHECK_OP(a, b, <=, QXCHECK_NONFATAL)
#define CHECK_GT(a, b) QXCHECK_OP(a, b, >, QXCHECK_NONFATAL)
#define CHECK_GE(a, b) QXCHECK_OP(a, b, >=, QXCHECK_NONFATAL)
#define CHECK_STREQ(a, b)                                                                          \
    QXCHECK_REPORT(::qxcheck::CompareText((a), (b), true, #a, #b), QXCHECK_NONFATAL)
#define CHECK_STRNE(a, b)                                                                          \
    QXCHECK_REPORT(::qxcheck::CompareText((a), (b), false, #a, #b), QXCHECK_NONFATAL)

#define REQUIRE(c) QXCHECK_REPORT(::qxcheck::Truth(static_cast<bool>(c), true, #c), QXCHECK_FATAL)
#define REQUIRE_EQ(a, b) QXCHECK_OP(a, b, ==, QXCHECK_FATAL)
#define REQUIRE_NE(a, b) QXCHECK_OP(a, b, !=, QXCHECK_FATAL)

// CHECK_EQ_WINE(actual, windows, wine, "why the package relies on one of them")
#define CHECK_EQ_WINE(a, windows, wine, why)                                                       \
    QXCHECK_REPORT(::qxcheck::CompareOnPlatform((a), (windows), (wine), #a, #windows, #wine, why,  \
                                                __FILE__, __LINE__),                               \
                   QXCHECK_NONFATAL)

// CONTEXT(row): names the row for the failures inside the enclosing block.
#define CONTEXT(what) ::qxcheck::Context QXCHECK_CAT(qx_context_, __LINE__)(what)
