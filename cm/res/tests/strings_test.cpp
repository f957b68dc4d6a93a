// Every text the Client Manager shows by string id, against the module's string table; and
// the ids that must stay absent.
#include "cmres_test_support.h"

namespace {

using cmrestest::ResourceModuleTest;

enum Match { WHOLE, PREFIX };
struct Quoted {
    UINT id;
    const char* text;
    Match match;
};
const Quoted QUOTED[] = {
#include "quoted_texts.inc"
};

class Strings : public ResourceModuleTest {};

TEST_F(Strings, EveryQuotedTextIsThere) {
    for (const Quoted& q : QUOTED) {
        SCOPED_TRACE(q.id);
        std::string text = String(q.id);
        if (q.match == WHOLE) {
            EXPECT_EQ(text, q.text);
        } else {
            EXPECT_EQ(text.substr(0, strlen(q.text)), q.text);
        }
    }
}

TEST_F(Strings, AbsentIdsReadEmpty) {
    // The title falls back to 1490 because 1500 is missing; 2608 is the detail text the
    // diagnostics page leaves empty.
    for (UINT id : {1500u, 1512u, 1517u, 1518u, 2608u}) {
        char text[16] = "x";
        EXPECT_EQ(LoadStringA(module, id, text, sizeof text), 0) << id;
        EXPECT_STREQ(text, "") << id;
    }
}

TEST_F(Strings, TextsArriveInWindows1252) {
    // Accented letters and inverted marks as single bytes; control characters as themselves.
    EXPECT_EQ(String(2584), "\xBF"
                            "Desea sobrescribir o a\xF1"
                            "adir?");
    EXPECT_EQ(String(1613), "log\\link.log");
    EXPECT_EQ(String(2070).find("\t: %D\n"), 12u);
    EXPECT_EQ(String(4200), "%04d/%02d/%02d-%02d:%02d");
}

} // namespace
