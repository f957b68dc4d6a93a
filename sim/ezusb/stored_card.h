// The minimal card: it keeps records and answers record requests with them, stores puts, and
// remembers commands and transmitted frames for tests. The radio card model replaces it.
#pragma once
#include "card.h"

#include <map>
#include <vector>

namespace qxsim {

class StoredRecordCard : public CardModel {
public:
    StoredRecordCard() = default;

    // Records answered by gets (0x0801 answers a get of 0x0800).
    void SetRecord(const Record& record) { records_[record.type] = record.value; }
    void RemoveRecord(uint16_t type) { records_.erase(type); }
    const std::vector<uint16_t>* Find(uint16_t type) const;
    // A card that does not answer (requests reach it but it stays silent).
    void SetMute(bool mute) { mute_ = mute; }

    // Sends a record to the host as the card would on its own (information frame, received
    // frame); false when the card is not powered.
    bool Indicate(const Record& record);

    bool Powered() const { return port_ != nullptr; }
    const std::vector<Record>& Requests() const { return requests_; } // in arrival order
    const std::vector<Record>& Commands() const { return commands_; }
    const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }
    void ClearHistory();

    void PowerOn(CardPort* port) override { port_ = port; }
    void PowerOff() override { port_ = nullptr; }
    bool GetRecord(uint16_t type, std::span<const uint16_t> args, Record* answer) override;
    bool PutRecord(const Record& record, Record* answer) override;
    bool Command(const Record& command, Record* answer) override;
    void TransmitFrame(std::span<const uint8_t> frame) override;

private:
    std::map<uint16_t, std::vector<uint16_t>> records_;
    std::vector<Record> requests_;
    std::vector<Record> commands_;
    std::vector<std::vector<uint8_t>> frames_;
    CardPort* port_ = nullptr;
    bool mute_ = false;
};

} // namespace qxsim
