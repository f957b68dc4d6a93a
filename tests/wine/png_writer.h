// A PNG file from 8-bit RGB rows, uncompressed (stored deflate blocks): enough for a screenshot
// written beside our own rendering, with nothing to link.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qxwine {

// rgb holds width * height * 3 bytes, top row first. False when the file cannot be written.
bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

} // namespace qxwine
