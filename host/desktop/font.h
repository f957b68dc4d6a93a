// The desktop's bitmap font: glyphs drawn in a cell of 6 x 13 pixels (the dialog base units), one
// for every character of Windows-1252, the package's code page. The glyphs are our own
// drawings (font_glyphs.cpp, written by font_make.py).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qxhost {

constexpr int FONT_CELL_WIDTH = 6;
constexpr int FONT_CELL_HEIGHT = 13;
// The row under which letters stand (descenders go below it), for mnemonic underlines.
constexpr int FONT_BASELINE = 11;

// One drawn character: its code and 13 rows of 6 pixels, '#' ink and '.' paper, top down.
struct FontDrawing {
    unsigned char code;
    const char* rows;
};
extern const FontDrawing FONT_DRAWINGS[];
extern const size_t FONT_DRAWING_COUNT;

// A glyph: one byte per row, bit 5 (0x20) the leftmost pixel, bit 0 the rightmost.
using FontGlyphRows = std::array<uint8_t, FONT_CELL_HEIGHT>;

// The glyph of a Windows-1252 character. Codes the code page leaves undefined and the control
// characters show a hollow box, so that a stray byte is seen rather than hidden.
const FontGlyphRows& FontGlyph(unsigned char c);
// Whether a code has a drawing of its own (not the box).
bool FontHasGlyph(unsigned char c);

// The font is proportional, as the dialogs' own font is: each glyph takes the columns its ink
// spans and one column of paper after them (a blank takes 3, the hollow box its whole cell), so
// "il" is narrower than "mw". Dialog units stay on the 6 x 13 base whatever the text.
// The first column of the cell a glyph's ink starts in, and the pixels the glyph advances.
//
// The font's average character width (the mean advance over running text, as a font's metrics
// give it) is 5 pixels, narrower than the 6 of the dialog base unit, which is the average of
// the 52 letters alone. Tab stops are counted in average widths; dialog layout in base units.
constexpr int FONT_AVERAGE_WIDTH = 5;
int FontInkLeft(unsigned char c);
int FontAdvance(unsigned char c);

// The width in pixels of a line of text.
int FontTextWidth(const std::string& text);

} // namespace qxhost
