// A window's picture as its owner process tells a view of the machine: read back as written,
// and an answer that is cut short, carries more, or names a part with no pixels or no area is
// refused, whatever process sent it.
#include <windows.h>

#include <gtest/gtest.h>

#include "win32/user32/window_remote.h"

#include <string>

namespace {

using qxhost::remote::ReadWindowPictureAnswer;
using qxhost::remote::WindowPicture;
using qxhost::remote::WindowPictureAnswer;

TEST(WindowPictureAnswers, ReadBackAsWrittenAndMalformedOnesRefused) {
    const WindowPicture whole{7, false, RECT{}, "whole"};
    const WindowPicture part{8, true, RECT{2, 3, 12, 9}, "part"};
    const WindowPicture same{9, false, RECT{}, ""};
    for (const WindowPicture& p : {whole, part, same}) {
        WindowPicture back;
        ASSERT_TRUE(ReadWindowPictureAnswer(WindowPictureAnswer(p), &back)) << p.version;
        EXPECT_EQ(back.version, p.version);
        EXPECT_EQ(back.part, p.part);
        EXPECT_EQ(back.rect.left, p.rect.left);
        EXPECT_EQ(back.rect.bottom, p.rect.bottom);
        EXPECT_EQ(back.png, p.png);
    }
    const std::string good = WindowPictureAnswer(part);
    const struct {
        const char* what;
        std::string answer;
    } bad[] = {
        {"empty", ""},
        {"cut in the rectangle", good.substr(0, 16)},
        {"cut in the pixels", good.substr(0, good.size() - 1)},
        {"a byte more", good + "x"},
        {"a part of no pixels", WindowPictureAnswer(WindowPicture{8, true, RECT{2, 3, 12, 9}, ""})},
        {"a part of no area", WindowPictureAnswer(WindowPicture{8, true, RECT{5, 3, 5, 9}, "p"})},
        {"a part left of the picture",
         WindowPictureAnswer(WindowPicture{8, true, RECT{-1, 3, 5, 9}, "p"})},
        {"a kind that is neither",
         [&] {
             std::string a = good;
             a[8] = 2; // the part flag, after the version
             return a;
         }()},
    };
    for (const auto& b : bad) {
        WindowPicture back;
        EXPECT_FALSE(ReadWindowPictureAnswer(b.answer, &back)) << b.what;
    }
}

} // namespace
