// The process's card status record.
#include "core/card_record.h"

CardStatusRecord& CardStatus() {
    static CardStatusRecord card;
    return card;
}
