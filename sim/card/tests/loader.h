// What a host does with one of our images before and while it writes it to the card: plug the
// card's production values and card records into it, compute the segment CRCs, and cut it into
// download records. Tests use it to drive the card; each step can be spoiled on purpose.
#pragma once
#include "production_data.h"
#include "radio_card.h"
#include "radio_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qxsim::test {

using Get = std::function<Record(uint16_t type, std::vector<uint16_t> args)>;

inline void WriteAt(radiofw::Image& image, uint32_t address, const std::vector<uint8_t>& bytes) {
    for (auto& s : image.segments)
        if (address >= s.address && address + bytes.size() <= s.address + s.length) {
            std::copy(bytes.begin(), bytes.end(), s.data.begin() + (address - s.address));
            return;
        }
    ADD_FAILURE() << "place outside the segments: " << address;
}

inline std::vector<uint8_t> Bytes(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> b;
    for (uint16_t w : words) {
        b.push_back(static_cast<uint8_t>(w));
        b.push_back(static_cast<uint8_t>(w >> 8));
    }
    return b;
}

inline void ComputeCrcs(radiofw::Image& image) {
    for (auto& s : image.segments)
        if (s.crc) {
            const uint16_t crc = radiofw::Crc16Arc({s.data.data(), s.length - 2u});
            s.data[s.length - 2] = static_cast<uint8_t>(crc);
            s.data[s.length - 1] = static_cast<uint8_t>(crc >> 8);
        }
}

// Plugs what the card has; a place whose value is missing or of another length stays as built,
// and a card record too large for its place is cut to it (the card then tells).
inline radiofw::Image PlugForCard(radiofw::Image image, const Get& get) {
    const Record pda = get(CFG_PDA, {0, 998, 0});
    for (const auto& p : image.plugs) {
        const auto value = PlugValue(pda.value, p.code);
        if (value && 2 * value->size() == p.length)
            WriteAt(image, p.address, Bytes(*value));
    }
    for (const auto& p : image.cardRecords) {
        if (p.code > radiofw::CARD_RECORD_LAST_READ)
            continue;
        const Record r = get(static_cast<uint16_t>(p.code), {});
        if (r.value.empty())
            continue;
        std::vector<uint16_t> whole = {static_cast<uint16_t>(r.value.size() + 1), r.type};
        whole.insert(whole.end(), r.value.begin(), r.value.end());
        std::vector<uint8_t> bytes = Bytes(whole);
        bytes.resize(std::min<size_t>(bytes.size(), p.length));
        WriteAt(image, p.address, bytes);
    }
    ComputeCrcs(image);
    return image;
}

inline std::vector<Record> DownloadRecords(const radiofw::Image& image, size_t blockSize) {
    auto address = [](uint32_t a) {
        return std::vector<uint16_t>{static_cast<uint16_t>(a), static_cast<uint16_t>(a >> 16)};
    };
    std::vector<Record> records = {{CFG_DOWNLOAD_START_ADDRESS, address(image.startAddress)}};
    for (const auto& s : image.segments) {
        records.push_back({CFG_DOWNLOAD_SEGMENT_ADDRESS, address(s.address)});
        for (size_t at = 0; at < s.length; at += blockSize) {
            const size_t n = std::min<size_t>(blockSize, s.length - at);
            Record data{CFG_DOWNLOAD_DATA, {}};
            for (size_t i = 0; i < n; i += 2)
                data.value.push_back(
                    static_cast<uint16_t>(s.data[at + i] | (s.data[at + i + 1] << 8)));
            records.push_back(std::move(data));
        }
    }
    records.push_back({CFG_DOWNLOAD_END, {}});
    return records;
}

} // namespace qxsim::test
