// The wizard's first page (dialog 2009): the profile's name and its network type.
#pragma once

#include "wizard_page.h"

class SelectProfilePage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_SELECT_PROFILE_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return HELP_TOPIC_SELECT_PROFILE_PAGE; }
    const DWORD* HelpTable() const override;
};
