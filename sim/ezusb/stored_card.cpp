#include "stored_card.h"

namespace qxsim {

const std::vector<uint16_t>* StoredRecordCard::Find(uint16_t type) const {
    auto it = records_.find(type);
    return it == records_.end() ? nullptr : &it->second;
}

bool StoredRecordCard::Indicate(const Record& record) {
    if (!port_)
        return false;
    port_->SendRecord(record);
    return true;
}

void StoredRecordCard::ClearHistory() {
    requests_.clear();
    commands_.clear();
    frames_.clear();
}

bool StoredRecordCard::GetRecord(uint16_t type, std::span<const uint16_t> args, Record* answer) {
    requests_.push_back({type, {args.begin(), args.end()}});
    if (mute_)
        return false;
    if (type == CFG_PDA) {
        // The production data area answers as 0x0801, cut to the words asked for (args[1]).
        const auto* pda = Find(REC_PDA_ANSWER);
        answer->type = REC_PDA_ANSWER;
        answer->value = pda ? *pda : std::vector<uint16_t>{};
        if (args.size() >= 2 && answer->value.size() > args[1])
            answer->value.resize(args[1]);
        return true;
    }
    // An unknown record answers with its type and no value (L = 1).
    answer->type = type;
    const auto* value = Find(type);
    answer->value = value ? *value : std::vector<uint16_t>{};
    return true;
}

bool StoredRecordCard::PutRecord(const Record& record, Record* answer) {
    requests_.push_back(record);
    records_[record.type] = record.value;
    if (mute_)
        return false;
    *answer = {REC_PUT_DONE, {record.type}};
    return true;
}

bool StoredRecordCard::Command(const Record& command, Record* answer) {
    requests_.push_back(command);
    commands_.push_back(command);
    if (mute_)
        return false;
    // The command record comes back as it went: the minimal card has no results to report.
    *answer = command;
    return true;
}

void StoredRecordCard::TransmitFrame(std::span<const uint8_t> frame) {
    frames_.emplace_back(frame.begin(), frame.end());
}

} // namespace qxsim
