// The network name page (dialog 1201): the network to join or to offer and, for the networks
// this computer makes, its channel; its Scan button lists the networks in range, found by the
// page's own status monitor.
#pragma once

#include "edits.h"
#include "wizard_page.h"

struct NameMonitor;

class NetworkNamePage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_NETWORK_NAME_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    bool OnCommand(WORD id, WORD code) override;
    void OnDestroy() override;
    DWORD HelpTopic() const override { return HELP_TOPIC_NETWORK_NAME_PAGE; }
    const DWORD* HelpTable() const override;
    // Stops and frees the page's status monitor (the page's end, or the wizard's).
    void StopMonitor();

    NameEdit name;
    NameMonitor* monitor = nullptr; // the status monitor while the page has its window
};
