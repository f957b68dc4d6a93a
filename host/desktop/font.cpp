// Turns the font's drawings into bit rows once, on first use.
#include "desktop/font.h"

namespace qxhost {

namespace {

struct FontTable {
    FontGlyphRows glyphs[256]{};
    bool drawn[256]{};
};

FontGlyphRows BoxGlyph() {
    FontGlyphRows box{};
    box[3] = 0x3E;
    for (int r = 4; r < 10; ++r)
        box[static_cast<size_t>(r)] = 0x22;
    box[10] = 0x3E;
    return box;
}

const FontTable& Table() {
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

} // namespace qxhost
