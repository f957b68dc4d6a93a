// The base of every page of the profile wizard, and what the pages share: the record they edit
// (the selected adapter's), their frame and buttons, and their texts from the resource instance.
#pragma once
#include <windows.h>

#include <stddef.h>

#include "profile_values.h"
#include "resources.h"

// The base of every page: its dialog and title, the window it is bound to when it receives
// WM_INITDIALOG, and what it does with the wizard's notifications (a non-zero answer to
// PSN_KILLACTIVE or PSN_WIZFINISH keeps the wizard on the page; -1 to PSN_SETACTIVE skips it).
class ProfileWizardPage {
public:
    explicit ProfileWizardPage(int pageIndex) : index(pageIndex) {}
    virtual ~ProfileWizardPage() = default;
    virtual int GetDialogId() const = 0;
    virtual UINT GetTitleId() const { return IDS_PAGE_TITLE; }
    virtual void SubclassWindow(HWND page) { window = page; }
    virtual void OnInitDialog() {}
    virtual LRESULT OnSetActive() = 0;
    virtual LRESULT OnKillActive() { return 0; }
    virtual bool OnCommand(WORD id, WORD code) { return false; }
    virtual void OnDestroy() {}
    virtual DWORD HelpTopic() const = 0;
    virtual const DWORD* HelpTable() const = 0;

    const int index; // the page's place in the wizard (the skip table's row)
    HWND window = nullptr;
};

// The page procedure of every page: the page object comes with WM_INITDIALOG.
INT_PTR CALLBACK WizardPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The selected adapter's record, which every page edits.
AppletProfile* WizardRecord();
HWND PageFrame(const ProfileWizardPage& page);
// The page's buttons by the skip table.
void SetPageButtons(const ProfileWizardPage& page);
// A string of the resource instance (empty when it has none).
void LoadPageText(UINT id, char* text, int size);
void SetPageHelpText(HWND window, int control, UINT id);
void ShowControl(HWND window, int control, bool shown);
// An edit's text, at most `limit` characters, into a field of `size` bytes.
void ReadPageEdit(HWND window, int control, char* field, size_t size, int limit);
