// The power management page (dialog 1204): power management off or on, for the base station
// and residential gateway networks.
#pragma once

#include "wizard_page.h"

class PowerManagementPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_POWER_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return HELP_TOPIC_POWER_PAGE; }
    const DWORD* HelpTable() const override;
};
