// Turns the font's drawings into bit rows once, on first use.
#include "desktop/font.h"

namespace qxhost {

namespace {

// Serves glyph bitmaps and proportional spacing for the 256 byte values. Table() fills the slots
// with a box, overwrites those that have a drawing, then measures the drawn ones. The accessors
// only index that shared table, so a byte without a drawing yields the box at full cell width.
constexpr int BLANK_ADVANCE = 3;

struct FontTable {
    FontGlyphRows glyphs[256]{};
    bool drawn[256]{};
    int inkLeft[256]{};
    int advance[256]{};
};

// The columns a glyph's ink spans; a glyph without ink is a blank.
void Measure(const FontGlyphRows& rows, int* left, int* advance) {
    uint8_t all = 0;
    for (uint8_t r : rows)
        all = static_cast<uint8_t>(all | r);
    // A blank must leave here: the two scans below stop only at a set bit.
    if (all == 0) {
        *left = 0;
        *advance = BLANK_ADVANCE;
        return;
    }
    // Bit 0x20 is column 0. Rows ORed to 0x1C have ink in columns 1 to 3, so left is 1 and the
    // advance 4, one empty column included.
    int first = 0, last = FONT_CELL_WIDTH - 1;
    while (!(all & (0x20 >> first)))
        ++first;
    while (!(all & (0x20 >> last)))
        --last;
    *left = first;
    *advance = last - first + 2;
}

// 0x3E inks columns 0 to 4, 0x22 only columns 0 and 4.
FontGlyphRows BoxGlyph() {
    FontGlyphRows box{};
    box[3] = 0x3E;
    for (int r = 4; r < 10; ++r)
        box[static_cast<size_t>(r)] = 0x22;
    box[10] = 0x3E;
    return box;
}

const FontTable& Table() {
    // Never freed, so references from FontGlyph stay valid until the process ends.
    static const FontTable* table = [] {
        auto* t = new FontTable;
        for (auto& g : t->glyphs)
            g = BoxGlyph();
        for (size_t i = 0; i < FONT_DRAWING_COUNT; ++i) {
            const FontDrawing& d = FONT_DRAWINGS[i];
            FontGlyphRows rows{};
            for (int r = 0; r < FONT_CELL_HEIGHT; ++r) {
                uint8_t bits = 0;
                for (int c = 0; c < FONT_CELL_WIDTH; ++c)
                    if (d.rows[r * FONT_CELL_WIDTH + c] == '#')
                        bits = static_cast<uint8_t>(bits | (0x20 >> c));
                rows[static_cast<size_t>(r)] = bits;
            }
            t->glyphs[d.code] = rows;
            t->drawn[d.code] = true;
        }
        for (int c = 0; c < 256; ++c) {
            if (t->drawn[c]) {
                Measure(t->glyphs[c], &t->inkLeft[c], &t->advance[c]);
            } else {
                t->inkLeft[c] = 0; // the box keeps its cell
                t->advance[c] = FONT_CELL_WIDTH;
            }
        }
        return t;
    }();
    return *table;
}

} // namespace

const FontGlyphRows& FontGlyph(unsigned char c) {
    return Table().glyphs[c];
}

bool FontHasGlyph(unsigned char c) {
    return Table().drawn[c];
}

int FontInkLeft(unsigned char c) {
    return Table().inkLeft[c];
}

int FontAdvance(unsigned char c) {
    return Table().advance[c];
}

// The spacing after the last glyph counts too; an empty text gives 0.
int FontTextWidth(const std::string& text) {
    int width = 0;
    for (char c : text)
        width += FontAdvance(static_cast<unsigned char>(c));
    return width;
}

} // namespace qxhost
