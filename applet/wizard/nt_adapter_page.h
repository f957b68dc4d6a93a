// The NT adapter page (dialog 1207): the card's I/O base address and interrupt on NT 4, where
// the applet sets the card's resources; a change needs a restart.
#pragma once

#include "wizard_page.h"

class NtAdapterPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_NT_ADAPTER_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return HELP_TOPIC_NT_ADAPTER_PAGE; }
    const DWORD* HelpTable() const override;

    DWORD startIoBase = 0, startInterrupt = 0; // the record's values when the page was made
};
