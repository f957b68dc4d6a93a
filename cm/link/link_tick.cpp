// One tick of the link test.
#include "link/link_tick.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"

#include <cstring>

namespace {

bool Usable(const uint8_t* bssid) {
    static const uint8_t zero[6] = {};
    return std::memcmp(bssid, zero, 6) != 0 && std::memcmp(bssid, PLACEHOLDER_BSSID, 6) != 0;
}

} // namespace

// The status update reads the BSSID and channel only for the status window; the link test needs
// them whether that window is open or not.
void ReadLinkTestBssid() {
    CardStatusRecord& card = CardStatus();
    if (!card.statusWindowClosed || card.connectionDepth < 2)
        return;
    if (card.connectionState != CONN_ASSOCIATED && card.connectionState != CONN_OUT_OF_RANGE &&
        card.connectionState != CONN_PEER_TO_PEER)
        return;
    unsigned char bssid[6] = {};
    if (ReportApiResult(CM_CALL(QXCurrentBSSIDGet, bssid)) == QX_SUCCESS)
        std::memcpy(card.currentBssid, bssid, 6);
    int channel = 0;
    if (card.connectionDepth >= 2 &&
        ReportApiResult(CM_CALL(QXCurrentChannelGet, &channel)) == QX_SUCCESS)
        card.currentChannel = channel;
}

LinkTickOutcome RunLinkTestTick(LinkLog& log, LinkTickState& tick) {
    CardStatusRecord& card = CardStatus();
    DiagEngineState& st = DiagState();
    LinkTickOutcome out;
    out.connected = ApiConnect(card.selectedAdapterId) == QX_SUCCESS;
    UpdateCardStatus();
    // The station settings are read when the sheet opens, not every tick: a card without an
    // own name answers that read with an error, which would end the tick's session each time.
    ReadLinkTestBssid();
    PollDiagFrames();
    if (st.adoptedFlag == 1) {
        st.adoptedFlag = 0;
        if (log.settings.running != 0) {
            log.logTicks = int64_t{log.settings.interval} * 4;
            ServiceLinkLog(log);
        }
    }
    const int state = GetTestState();
    if (state == TEST_DISCOVER) {
        if (tick.discoveryEchoes < 2) {
            ++tick.discoveryEchoes;
            SendGroupEcho();
        }
    } else {
        tick.discoveryEchoes = 0;
    }
    if (state == TEST_DISCOVERED) {
        if (tick.onDiscovered != nullptr)
            tick.onDiscovered(tick.context);
        SetTestState(TEST_IDLE);
    }
    if (state == TEST_LINK) {
        if (SendPartnerEcho() != QX_SUCCESS) {
            out.echoFailed = true;
        } else {
            out.historyStepped = LinkTestLogAndHistoryTick(log);
            if (++LinkSecondTicks() >= 4) {
                LinkSecondTicks() = 0;
                out.secondElapsed = true;
                LinkTestPartner& partner = GetCurrentPartner();
                const bool infrastructure = card.connectionState == CONN_ASSOCIATED ||
                                            card.connectionState == CONN_OUT_OF_RANGE;
                if (infrastructure && Usable(card.currentBssid) &&
                    std::memcmp(card.currentBssid, partner.address, 6) != 0) {
                    // The card roamed: the old access point's row first, then the new partner.
                    if (log.settings.running != 0) {
                        log.settings.rowWritten = 1;
                        WriteLinkLogRow(log);
                    }
                    std::memcpy(partner.address, card.currentBssid, 6);
                    out.roamed = true;
                }
            }
        }
    }
    ApiDisconnect();
    return out;
}
