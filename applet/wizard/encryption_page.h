// The encryption page (dialog 1203): data security on or off, the four WEP keys in
// alphanumeric or hexadecimal form, the transmit key and shared-key authentication.
#pragma once

#include "edits.h"
#include "wizard_page.h"

class EncryptionPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_ENCRYPTION_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    bool OnCommand(WORD id, WORD code) override;
    DWORD HelpTopic() const override { return HELP_TOPIC_ENCRYPTION_PAGE; }
    const DWORD* HelpTable() const override;

    bool hexMode = false;
    KeyEdit keys[MAX_NUM_KEYS];
};
