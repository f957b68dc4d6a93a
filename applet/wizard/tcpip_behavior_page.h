// The TCP/IP behaviour page (dialog 2013): whether the IP address is renewed when the profile
// is selected.
#pragma once

#include "wizard_page.h"

class TcpIpBehaviorPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_TCPIP_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return HELP_TOPIC_TCPIP_PAGE; }
    const DWORD* HelpTable() const override;
};
