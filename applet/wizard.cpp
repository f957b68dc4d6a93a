// The profile wizard: its frame, the skip table and the six pages.
#include <windows.h>

#include <commctrl.h>
#include <prsht.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <iterator>

#include "command.h"
#include "dialogs.h"
#include "edits.h"
#include "os.h"
#include "qx_anynet.h"
#include "items.h"
#include "monitor.h"
#include "providers.h"
#include "resources.h"

namespace {

// ---- pages ----

// The base of every page: its dialog and title, the window it is bound to when it receives
// WM_INITDIALOG, and what it does with the wizard's notifications (a non-zero answer to
// PSN_KILLACTIVE or PSN_WIZFINISH keeps the wizard on the page; -1 to PSN_SETACTIVE skips it).
class ProfileWizardPage {
public:
    // The index must equal the page's position in the array that RunProfileWizard builds, because
    // WizardPageShown and WizardPageButtons choose their rules by this number and not by the
    // dialog.
    explicit ProfileWizardPage(int pageIndex) : index(pageIndex) {}
    virtual ~ProfileWizardPage() = default;
    virtual int GetDialogId() const = 0;
    virtual UINT GetTitleId() const { return IDS_PAGE_TITLE; }
    // PageProc calls this before OnInitDialog, so the handlers can use the window from then on. It
    // stores the handle and does no more; PageProc sets it back to null at WM_DESTROY.
    virtual void SubclassWindow(HWND page) { window = page; }
    virtual void OnInitDialog() {}
    // Runs on each arrival at the page, by Back as well as Next, while OnInitDialog runs once for
    // the page's window. Controls that mirror the record are therefore filled here.
    virtual LRESULT OnSetActive() = 0;
    // PageProc calls this both when the page loses activation and for Finish, so one body checks
    // and stores the page's input in either case.
    virtual LRESULT OnKillActive() { return 0; }
    // The result becomes the dialog procedure's answer to WM_COMMAND: true means the page has
    // handled it.
    virtual bool OnCommand(WORD id, WORD code) { return false; }
    virtual void OnDestroy() {}
    virtual DWORD HelpTopic() const = 0;
    virtual const DWORD* HelpTable() const = 0;

    const int index; // the page's place in the wizard (the skip table's row)
    HWND window = nullptr;
};

class SelectProfilePage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_SELECT_PROFILE_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return 115; }
    const DWORD* HelpTable() const override;
};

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
    DWORD HelpTopic() const override { return 106; }
    const DWORD* HelpTable() const override;

    NameEdit name;
    NameMonitor* monitor = nullptr; // the status monitor while the page has its window
};

class EncryptionPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_ENCRYPTION_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    bool OnCommand(WORD id, WORD code) override;
    DWORD HelpTopic() const override { return 112; }
    const DWORD* HelpTable() const override;

    // One choice for all the key edits. It lives in the page and not in the record, so it survives
    // moving between pages but not a new run of the wizard.
    bool hexMode = false;
    KeyEdit keys[MAX_NUM_KEYS];
};

class PowerManagementPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_POWER_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return 109; }
    const DWORD* HelpTable() const override;
};

class TcpIpBehaviorPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_TCPIP_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return 119; }
    const DWORD* HelpTable() const override;
};

class NtAdapterPage final : public ProfileWizardPage {
public:
    using ProfileWizardPage::ProfileWizardPage;
    int GetDialogId() const override { return IDD_NT_ADAPTER_PAGE; }
    void OnInitDialog() override;
    LRESULT OnSetActive() override;
    LRESULT OnKillActive() override;
    DWORD HelpTopic() const override { return 111; }
    const DWORD* HelpTable() const override;

    DWORD startIoBase = 0, startInterrupt = 0; // the record's values when the page was made
};

// The pages look the record up again at each use instead of holding a pointer. They use it without
// a null test, which relies on RunProfileWizard refusing to start when no adapter is selected.
AppletProfile* Record() {
    return AdapterRecord(SelectedAdapter());
}

// The sheet makes each page a child of its frame, so the parent is the window that takes the
// PropSheet messages. It is valid only while the page has its window.
HWND Frame(const ProfileWizardPage& page) {
    return GetParent(page.window);
}

// Called at the end of each successful OnSetActive, since the buttons depend on the record as the
// earlier pages left it: a changed network type can turn Next into Finish on the same page.
void SetButtons(const ProfileWizardPage& page) {
    AdapterNode* node = SelectedAdapter();
    PropSheet_SetWizButtons(Frame(page), WizardPageButtons(page.index, *Record(), ProfileOSType(),
                                                           node != nullptr ? node->BusKind : 0));
}

// The text always ends up terminated: a missing string gives an empty one, so callers need no
// check. The buffer must hold at least one character.
void LoadText(UINT id, char* text, int size) {
    if (LoadStringA(ResourceInstance(), id, text, size) <= 0)
        text[0] = '\0';
}

void SetHelpText(HWND window, int control, UINT id) {
    char text[512];
    LoadText(id, text, sizeof(text));
    SetDlgItemTextA(window, control, text);
}

void Show(HWND window, int control, bool shown) {
    ShowWindow(GetDlgItem(window, control), shown ? SW_SHOW : SW_HIDE);
}

// GetDlgItemTextA counts the terminator, hence limit + 1. The limit must stay below
// PROFILE_FIELD_SIZE, the size of the local buffer. A control that can't be read gives an empty
// field.
void ReadEdit(HWND window, int control, char* field, size_t size, int limit) {
    char text[PROFILE_FIELD_SIZE] = "";
    GetDlgItemTextA(window, control, text, limit + 1);
    ProfileCopyText(field, size, text);
}

// -- select profile (2009) --

const DWORD SELECT_HELP[] = {IDC_NAME_EDIT,
                             HelpContext(IDD_SELECT_PROFILE_PAGE, IDC_NAME_EDIT),
                             IDC_TYPE_COMBO,
                             HelpContext(IDD_SELECT_PROFILE_PAGE, IDC_TYPE_COMBO),
                             0,
                             0};

// Fills the combo once with the types on offer and selects the record's own. The entries are
// matched by text, because an entry's position isn't its type: type 5 is added as the fourth
// entry, at index 3 in an unsorted list.
void SelectProfilePage::OnInitDialog() {
    HWND w = window;
    SetHelpText(w, IDC_SELECT_HELP_TEXT, IDS_HELP_SELECT);
    SendDlgItemMessageA(w, IDC_NAME_EDIT, EM_LIMITTEXT, PROFILE_OWN_NAME_CHARS, 0);
    HWND combo = GetDlgItem(w, IDC_TYPE_COMBO);
    const DWORD type = Record()->NetworkType;
    for (DWORD t = 0; t < 3; ++t) {
        char text[64];
        LoadText(IDS_NETWORK_TYPE_FIRST + t, text, sizeof(text));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // A profile of another type keeps it: editing must not turn it into one of the three.
    if (type >= 3 && type <= 7) {
        char text[64];
        LoadText(IDS_NETWORK_TYPE_FIRST + type, text, sizeof(text));
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    char current[64];
    // A type above 7 has no string of its own, so type 0 is selected for it, and leaving the page
    // then stores 0 in the record.
    LoadText(IDS_NETWORK_TYPE_FIRST + (type <= 7 ? type : 0), current, sizeof(current));
    if (SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>(current)) == CB_ERR)
        SendMessageA(combo, CB_SETCURSEL, 0, 0);
    Show(w, IDC_COUNTRY_LABEL, false);
    Show(w, IDC_COUNTRY_COMBO, false);
}

LRESULT SelectProfilePage::OnSetActive() {
    SetButtons(*this);
    SetDlgItemTextA(window, IDC_NAME_EDIT, Record()->ConfigName);
    return 0;
}

// Turns the combo's text back into a type by comparing it with the eight type strings; text that
// matches none gives type 0. The name is tested before anything is written, so a refused page
// leaves the record as it was.
LRESULT SelectProfilePage::OnKillActive() {
    AppletProfile* r = Record();
    char name[PROFILE_FIELD_SIZE] = "";
    ReadEdit(window, IDC_NAME_EDIT, name, sizeof(name), PROFILE_OWN_NAME_CHARS);
    char typeText[64] = "";
    GetDlgItemTextA(window, IDC_TYPE_COMBO, typeText, sizeof(typeText));
    DWORD type = 0;
    for (DWORD t = 0; t <= 7; ++t) {
        char text[64];
        LoadText(IDS_NETWORK_TYPE_FIRST + t, text, sizeof(text));
        if (strcmp(text, typeText) == 0) {
            type = t;
            break;
        }
    }
    if (name[0] == '\0') {
        DialogWarning(window, IDS_NAME_EMPTY, IDS_NAME_CAPTION);
        return 1;
    }
    // Kept in the record: the store gets the name when the wizard finishes, so a cancelled
    // wizard renames nothing.
    ProfileCopyText(r->ConfigName, sizeof(r->ConfigName), name);
    r->NetworkType = type;
    return 0;
}

// -- network name (1201) --

const DWORD NAME_HELP[] = {IDC_SSID_HELP_TEXT,
                           HelpContext(IDD_NETWORK_NAME_PAGE, IDC_SSID_HELP_TEXT),
                           IDC_SSID_EDIT,
                           HelpContext(IDD_NETWORK_NAME_PAGE, IDC_SSID_EDIT),
                           0,
                           0};

// Rebuilds the channel list from the record's mask, where bit ch - 1 stands for channel ch, and
// writes the channel that ends up selected back to the record. The record and the combo thus agree
// even if the stored channel isn't allowed.
void FillChannels(HWND w) {
    AppletProfile* r = Record();
    HWND combo = GetDlgItem(w, IDC_CHANNEL_COMBO);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    // An empty mask would leave nothing to choose, so it is taken as 0x7FF: bits 0 to 10, channels
    // 1 to 11.
    const DWORD mask = r->ChannelMask != 0 ? r->ChannelMask : 0x7FF;
    int selected = -1;
    for (DWORD ch = 1; ch <= 14; ++ch) {
        if ((mask & (1u << (ch - 1))) == 0)
            continue;
        char text[32];
        snprintf(text, sizeof(text), "Channel %lu", static_cast<unsigned long>(ch));
        int i =
            static_cast<int>(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
        // The number travels as item data because a mask with gaps breaks the link between index
        // and channel. With mask 0x5 the list holds channels 1 and 3, and the second entry, index
        // 1, carries 3.
        SendMessageA(combo, CB_SETITEMDATA, i, ch);
        if (ch == r->OwnChannel)
            selected = i;
    }
    SendMessageA(combo, CB_SETCURSEL, selected >= 0 ? selected : 0, 0);
    int i = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    // With no entry selected, as when the combo is empty, channel 10 is used; SelectedChannel
    // falls back to the same number.
    r->OwnChannel = i >= 0 ? static_cast<DWORD>(SendMessageA(combo, CB_GETITEMDATA, i, 0)) : 10;
}

DWORD SelectedChannel(HWND w) {
    int i = static_cast<int>(SendDlgItemMessageA(w, IDC_CHANNEL_COMBO, CB_GETCURSEL, 0, 0));
    return i >= 0
               ? static_cast<DWORD>(SendDlgItemMessageA(w, IDC_CHANNEL_COMBO, CB_GETITEMDATA, i, 0))
               : 10;
}

// The same types as WizardPageShown gives for pages 1 and 2. The two tests are separate, so a
// change to one needs the same change in the other.
bool NameTypeShown(DWORD type) {
    return type <= 3 || type == 6;
}

// -- the scan dialog (2012) --

// The list it shows (held with a reference), its window once initialised, and the name chosen.
struct ScanDialog {
    // Null until WM_INITDIALOG and again after WM_DESTROY; FillScanList does nothing while it is
    // null, so a list arriving at such a time touches no window.
    HWND window = nullptr;
    MonitorRef<ScanResultList> list;
    char chosen[PROFILE_SSID_CHARS + 1] = "";
};
ScanDialog* g_Scan = nullptr; // while the dialog is open

// Adds the names from the current scan list that the box doesn't hold yet. The box isn't emptied
// first, so a network missing from a later list stays on show, and repeated lists don't add the
// same name twice.
void FillScanList(ScanDialog& scan) {
    if (scan.window == nullptr || !scan.list)
        return;
    HWND box = GetDlgItem(scan.window, IDC_SCAN_LIST);
    // With nothing selected this is LB_ERR, which is -1, and LB_SETCURSEL with -1 at the end
    // leaves nothing selected.
    const LRESULT selected = SendMessageA(box, LB_GETCURSEL, 0, 0);
    ScanNetworkGroup* group = nullptr;
    for (HRESULT hr = scan.list->Reset(&group); hr == S_OK && group != nullptr;
         hr = scan.list->Next(&group)) {
        char name[35] = "";
        group->GetName(name, sizeof(name));
        group->Release();
        group = nullptr;
        // Stays true for an empty name as well as for one made only of spaces. Either would appear
        // as an empty row, so both are skipped.
        bool blank = true;
        for (const char* c = name; *c != '\0'; ++c)
            blank = blank && *c == ' ';
        if (blank || SendMessageA(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(name)) != LB_ERR)
            continue;
        SendMessageA(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
    SendMessageA(box, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// LB_GETTEXT takes no buffer size, so the length is tested first: chosen has room for
// PROFILE_SSID_CHARS characters and the terminator. LB_ERR means no row is selected, and chosen
// keeps its value.
void TakeScanChoice(ScanDialog& scan) {
    HWND box = GetDlgItem(scan.window, IDC_SCAN_LIST);
    const LRESULT i = SendMessageA(box, LB_GETCURSEL, 0, 0);
    if (i == LB_ERR ||
        SendMessageA(box, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) > PROFILE_SSID_CHARS)
        return;
    SendMessageA(box, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(scan.chosen));
}

// Finds its state through g_Scan, as the dialog is created with a zero parameter. The choice is
// copied out at each selection change, while the list box still exists; OnScanButton reads it
// after the dialog has closed.
INT_PTR CALLBACK ScanDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ScanDialog* scan = g_Scan;
    switch (message) {
    case WM_INITDIALOG:
        if (scan != nullptr) {
            scan->window = window;
            FillScanList(*scan);
        }
        return TRUE;
    case WM_COMMAND:
        if (scan == nullptr)
            return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_SCAN_LIST:
            if (HIWORD(wParam) == LBN_SELCHANGE) {
                TakeScanChoice(*scan);
            } else if (HIWORD(wParam) == LBN_DBLCLK) {
                // The choice is taken again before closing, so a double-click gives the row under
                // it and OnScanButton sees IDOK.
                TakeScanChoice(*scan);
                EndDialog(window, IDOK);
            }
            return TRUE;
        case IDOK:
        case IDCANCEL:
            EndDialog(window, LOWORD(wParam));
            return TRUE;
        case IDC_HELP_BUTTON:
            ShowAppletHelp(window, 1);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_DESTROY:
        if (scan != nullptr)
            scan->window = nullptr;
        return FALSE;
    default:
        (void)lParam;
        return FALSE;
    }
}

// -- the network name page's status monitor --

class NameSink final : public MonitorSink {
public:
    explicit NameSink(NetworkNamePage* page) : page_(page) {}
    // The counts are fixed because the sink is a member of NameMonitor and no reference keeps it
    // alive. Its lifetime ends in StopNameMonitor, which unsubscribes it first.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Reserved() override { return E_NOTIMPL; }
    HRESULT OnEvent(MonitorItem* item) override;

private:
    NetworkNamePage* page_;
};

// Everything the network name page needs while it listens to the adapter, made by StartNameMonitor
// and deleted by StopNameMonitor. The sink lives in the same object as the hub it is subscribed
// to, so the two go together.
struct NameMonitor {
    explicit NameMonitor(NetworkNamePage* page) : sink(page) {}
    MonitorRef<StatusMonitor> hub;
    MonitorRef<PollTimer> timer;
    MonitorRef<LinkStatusProvider> link;
    MonitorRef<ScanProvider> scan;
    NameSink sink;
    // Scan lists received since the last press of Scan; OnScanButton sets it back to 0.
    int notifications = 0;
};

constexpr UINT NAME_PAGE_POLL_MS = 1500;

// Receives both kinds of item the page subscribes to. Items without a valid state are passed over
// with S_OK. The type is tested before each cast, since the item comes as its base class.
HRESULT NameSink::OnEvent(MonitorItem* item) {
    int state = -1, type = -1;
    if (item == nullptr || item->GetState(&state) != S_OK || state != ITEM_VALID)
        return S_OK;
    item->GetType(&type);
    // Null once StopNameMonitor has begun, so a scan list delivered during the shutdown is
    // ignored.
    NameMonitor* m = page_->monitor;
    if (type == MONITOR_SCAN_LIST && m != nullptr) {
        if (g_Scan != nullptr) {
            g_Scan->list.Reset(static_cast<ScanResultList*>(item));
            FillScanList(*g_Scan);
        }
        // Six lists after the Scan press are enough: scanning stops until the next press.
        if (m->notifications++ > 4)
            m->hub->RemoveProvider(m->scan.Get());
    } else if (type == MONITOR_PORT_INFO && page_->window != nullptr && IsWindow(page_->window)) {
        const WORD status = static_cast<PortInfoItem*>(item)->PortStatus();
        // Only enables the button. No status turns it off again, so a link that drops later leaves
        // Scan usable.
        if (status >= 2 && status <= 6)
            EnableWindow(GetDlgItem(page_->window, IDC_SCAN_BUTTON), TRUE);
    }
    return S_OK;
}

// Builds the monitor once for each life of the page's window; a second call, or one with no
// adapter selected, does nothing. Both subscriptions are made before Start, so the first events
// find the sink in place.
void StartNameMonitor(NetworkNamePage& page) {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr || page.monitor != nullptr)
        return;
    NameMonitor* m = new NameMonitor(&page);
    // Set before Start, because OnEvent reaches the monitor through the page and ignores scan
    // lists while this is null.
    page.monitor = m;
    m->hub.Reset(new StatusMonitor(node));
    m->timer.Reset(new PollTimer(NAME_PAGE_POLL_MS));
    m->link.Reset(new LinkStatusProvider());
    // Created here but not added to the hub: OnScanButton adds it, so no scanning is asked for
    // until the user presses Scan.
    m->scan.Reset(new ScanProvider());
    m->hub->AddProvider(m->timer.Get());
    m->hub->AddProvider(m->link.Get());
    m->hub->Subscribe(&m->sink, MONITOR_PORT_INFO);
    m->hub->Subscribe(&m->sink, MONITOR_SCAN_LIST);
    m->hub->Start();
}

// May be called more than once: the first call clears page.monitor and later ones return at once.
// WM_DESTROY calls it through OnDestroy, and RunProfileWizard calls it again after the sheet has
// ended.
void StopNameMonitor(NetworkNamePage& page) {
    NameMonitor* m = page.monitor;
    if (m == nullptr)
        return;
    page.monitor = nullptr;
    // Both subscriptions must end before the delete, since the hub was given the address of a sink
    // inside m and would otherwise be left with a pointer to freed memory.
    m->hub->Unsubscribe(&m->sink, MONITOR_PORT_INFO);
    m->hub->Unsubscribe(&m->sink, MONITOR_SCAN_LIST);
    m->hub->Stop();
    delete m;
}

// Starts a new round of scanning and runs the scan dialog until it closes. While it is open,
// NameSink hands each new list to it through g_Scan; the chosen name goes into the edit, and
// OnKillActive moves it to the record.
void OnScanButton(NetworkNamePage& page) {
    NameMonitor* m = page.monitor;
    if (m == nullptr)
        return;
    // Removed before it is added, so the provider is on the hub once, whether the previous round
    // ended at its sixth list or was still going.
    m->hub->RemoveProvider(m->scan.Get());
    m->hub->AddProvider(m->scan.Get());
    m->notifications = 0;
    // Lives on the stack, which is enough because DialogBoxParamA returns only when the dialog is
    // gone. g_Scan must be cleared right after it, before this object goes out of scope.
    ScanDialog scan;
    // The provider's present list fills the box at WM_INITDIALOG, so the dialog needn't wait for
    // the next scan to show names.
    scan.list.Reset(m->scan->List());
    g_Scan = &scan;
    const INT_PTR result = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_SCAN_DIALOG),
                                           GetActiveWindow(), ScanDialogProc, 0);
    g_Scan = nullptr;
    // Closing with OK and no row chosen leaves the name already in the edit untouched.
    if (result == IDOK && scan.chosen[0] != '\0')
        SetDlgItemTextA(page.window, IDC_SSID_EDIT, scan.chosen);
}

bool NetworkNamePage::OnCommand(WORD id, WORD code) {
    if (id == IDC_SCAN_BUTTON && code == BN_CLICKED) {
        OnScanButton(*this);
        return true;
    }
    return false;
}

void NetworkNamePage::OnInitDialog() {
    name.Attach(GetDlgItem(window, IDC_SSID_EDIT));
    static const UINT help[] = {IDS_HELP_BASE_STATION, IDS_HELP_GATEWAY, IDS_HELP_PEER,
                                IDS_HELP_ACT_AS_BASE};
    const DWORD type = Record()->NetworkType;
    // The help table has four entries, for types 0 to 3; the demonstration network, type 6, must
    // not index it.
    if (type <= 3)
        SetHelpText(window, IDC_SSID_HELP_TEXT, help[type]);
    // Type 0 starts with Scan disabled, and NameSink enables it when a port status from 2 to 6
    // arrives.
    if (type == 0)
        EnableWindow(GetDlgItem(window, IDC_SCAN_BUTTON), FALSE);
    // Started last: its first port status may enable the Scan button at once.
    StartNameMonitor(*this);
}

// Shows the name and controls for the record's network type and sets the record's mode fields to
// match. A type without this page returns -1 before anything is written, so skipping it leaves the
// record alone.
LRESULT NetworkNamePage::OnSetActive() {
    AppletProfile* r = Record();
    HWND w = window;
    if (!NameTypeShown(r->NetworkType))
        return -1;
    // Any characters: a network name is not a key.
    name.SetHexFilter(false);
    SendDlgItemMessageA(w, IDC_SSID_EDIT, EM_LIMITTEXT, PROFILE_SSID_CHARS, 0);
    // The mode fields go back to their defaults first, so that going back and choosing another
    // type leaves nothing behind. After a change from type 3 to type 1, APMode is 0 again.
    r->CreateIBSS = 0;
    r->APMode = 0;
    r->PortType = 1;
    switch (r->NetworkType) {
    case 0:
    case 1:
        SetDlgItemTextA(w, IDC_SSID_EDIT, r->DesiredSSID);
        Show(w, IDC_SCAN_BUTTON, true);
        Show(w, IDC_CHANNEL_LABEL, false);
        Show(w, IDC_CHANNEL_COMBO, false);
        break;
    case 2:
        FillChannels(w);
        SetDlgItemTextA(w, IDC_SSID_EDIT, r->DesiredSSID);
        r->CreateIBSS = 1;
        break;
    case 3:
        SetDlgItemTextA(w, IDC_SSID_EDIT, r->OwnSSID);
        FillChannels(w);
        r->APMode = 1;
        break;
    default: // 6, the demonstration network
        Show(w, IDC_SCAN_BUTTON, false);
        Show(w, IDC_CHANNEL_LABEL, false);
        Show(w, IDC_CHANNEL_COMBO, false);
        SetDlgItemTextA(w, IDC_SSID_EDIT, "");
        r->PortType = 3;
        break;
    }
    SetButtons(*this);
    return 0;
}

// Stores the name in the field that belongs to the type and clears the other one. Types 0 and 1
// accept an empty name; types 2 and 3 refuse it with a warning and keep the wizard here. Type 6
// stores nothing.
LRESULT NetworkNamePage::OnKillActive() {
    AppletProfile* r = Record();
    HWND w = window;
    char ssid[PROFILE_FIELD_SIZE] = "";
    ReadEdit(w, IDC_SSID_EDIT, ssid, sizeof(ssid), PROFILE_SSID_CHARS);
    switch (r->NetworkType) {
    case 0:
    case 1:
        ProfileCopyText(r->DesiredSSID, sizeof(r->DesiredSSID), ssid);
        r->OwnSSID[0] = '\0';
        r->OwnChannel = 0;
        return 0;
    case 2:
        // Stored before the tests, so a refused page has already changed the record: an empty name
        // stays stored as empty, and a name that IsAnyNetworkName accepts is blanked again below.
        ProfileCopyText(r->DesiredSSID, sizeof(r->DesiredSSID), ssid);
        r->OwnSSID[0] = '\0';
        if (ssid[0] != '\0' && IsAnyNetworkName(ssid, sizeof(ssid))) {
            r->DesiredSSID[0] = '\0';
            DialogWarning(w, IDS_SSID_ANY, IDS_SSID_CAPTION);
            return 1;
        }
        if (ssid[0] == '\0') {
            DialogWarning(w, IDS_SSID_EMPTY, IDS_SSID_CAPTION);
            return 1;
        }
        r->OwnChannel = SelectedChannel(w);
        return 0;
    case 3:
        ProfileCopyText(r->OwnSSID, sizeof(r->OwnSSID), ssid);
        // Holds until the name has passed its test; the combo's channel then replaces it.
        r->OwnChannel = 10;
        r->DesiredSSID[0] = '\0';
        if (ssid[0] == '\0') {
            DialogWarning(w, IDS_SSID_EMPTY, IDS_SSID_CAPTION);
            return 1;
        }
        r->OwnChannel = SelectedChannel(w);
        return 0;
    default:
        return 0;
    }
}

// -- encryption (1203) --

const int KEY_EDITS[MAX_NUM_KEYS] = {IDC_KEY1_EDIT, IDC_KEY2_EDIT, IDC_KEY3_EDIT, IDC_KEY4_EDIT};
const char KEY_MASK[] = "***********************************"; // 35

const DWORD KEY_HELP[] = {IDC_TX_KEY_COMBO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_TX_KEY_COMBO),
                          IDC_KEY1_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY1_EDIT),
                          IDC_KEY2_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY2_EDIT),
                          IDC_KEY3_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY3_EDIT),
                          IDC_KEY4_EDIT,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY4_EDIT),
                          IDC_ALPHA_RADIO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_ALPHA_RADIO),
                          IDC_HEX_RADIO,
                          HelpContext(IDD_ENCRYPTION_PAGE, IDC_HEX_RADIO),
                          0,
                          0};

// The encryption check box is deliberately not in these lists: it must stay usable to switch the
// others on again.
void EnableKeyControls(HWND w, bool on) {
    for (int id : KEY_EDITS)
        EnableWindow(GetDlgItem(w, id), on);
    for (int id : {IDC_TX_KEY_COMBO, IDC_ALPHA_RADIO, IDC_HEX_RADIO, IDC_SHARED_KEY_CHECK})
        EnableWindow(GetDlgItem(w, id), on);
}

void SetKeyLimits(EncryptionPage& page) {
    for (KeyEdit& key : page.keys)
        key.SetHexMode(page.hexMode);
}

// Ties edit i to key i of the record, an order that OnSetActive and OnKillActive rely on. Input
// starts in text mode, and SetKeyLimits gives each edit that mode once it is attached.
void EncryptionPage::OnInitDialog() {
    for (int i = 0; i < MAX_NUM_KEYS; ++i)
        keys[i].Attach(GetDlgItem(window, KEY_EDITS[i]));
    for (int i = 0; i < MAX_NUM_KEYS; ++i) {
        char text[32];
        LoadText(IDS_TX_KEY_FIRST + i, text, sizeof(text));
        SendDlgItemMessageA(window, IDC_TX_KEY_COMBO, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(text));
    }
    hexMode = false;
    SetKeyLimits(*this);
}

// Puts the record's keys into a usable state, then shows them. Only type 0 gets all the key edits,
// the transmit key choice and the shared key box; the other types see the first edit under a
// single label.
LRESULT EncryptionPage::OnSetActive() {
    AppletProfile* r = Record();
    HWND w = window;
    if (!NameTypeShown(r->NetworkType))
        return -1;
    // Keys that don't decode, or that decode without the expected tag, are replaced by an empty
    // record, so the code below never shows or stores their contents.
    if (!ProfileKeysDecode(r) || r->Keys.Tag != KEY_RECORD_TAG)
        r->Keys = KeyRecordEmpty();
    r->Keys.Tag = KEY_RECORD_TAG;
    r->Keys.L = 33;
    r->Keys.T = 0xFCB0;
    const bool all = r->NetworkType == 0;
    for (int id :
         {IDC_KEY1_LABEL, IDC_KEY2_LABEL, IDC_KEY3_LABEL, IDC_KEY4_LABEL, IDC_KEY2_EDIT,
          IDC_KEY3_EDIT, IDC_KEY4_EDIT, IDC_TX_KEY_LABEL, IDC_TX_KEY_COMBO, IDC_SHARED_KEY_CHECK})
        Show(w, id, all);
    Show(w, IDC_KEY_LABEL, !all);
    Show(w, IDC_SECURITY_HELP_TEXT, false);
    // No key is made up from the network name: a key derived from a name every station in
    // range hears is no secret. A new profile starts with encryption off and empty keys.
    r->NewProfile = 0;
    CheckDlgButton(w, IDC_SECURITY_CHECK, r->Keys.Enabled ? BST_CHECKED : BST_UNCHECKED);
    EnableKeyControls(w, r->Keys.Enabled != 0);
    // There are four choices, 0 to 3. An index beyond them would select nothing in the combo, and
    // OnKillActive uses the index to reach into the key array.
    if (r->Keys.TxKeyIndex > 3)
        r->Keys.TxKeyIndex = 0;
    SendDlgItemMessageA(w, IDC_TX_KEY_COMBO, CB_SETCURSEL, r->Keys.TxKeyIndex, 0);
    CheckRadioButton(w, IDC_ALPHA_RADIO, IDC_HEX_RADIO, hexMode ? IDC_HEX_RADIO : IDC_ALPHA_RADIO);
    // A stored key appears as a row of asterisks, which tells the user that one is set without
    // showing its characters or length. An empty edit means the slot has no key.
    for (int i = 0; i < MAX_NUM_KEYS; ++i)
        keys[i].SetText(r->Keys.Keys[i].Count != 0 ? KEY_MASK : "");
    CheckDlgButton(w, IDC_SHARED_KEY_CHECK, r->Authentication == 2 ? BST_CHECKED : BST_UNCHECKED);
    SetButtons(*this);
    return 0;
}

// Collects the page into a copy of the key record, tests the copy and stores it only when it
// passes, so refused input leaves the stored keys unchanged. Authentication is written before the
// tests and changes either way.
LRESULT EncryptionPage::OnKillActive() {
    AppletProfile* r = Record();
    HWND w = window;
    r->Authentication = IsDlgButtonChecked(w, IDC_SHARED_KEY_CHECK) == BST_CHECKED ? 2 : 1;
    const bool enabled = IsDlgButtonChecked(w, IDC_SECURITY_CHECK) == BST_CHECKED;
    int tx = static_cast<int>(SendDlgItemMessageA(w, IDC_TX_KEY_COMBO, CB_GETCURSEL, 0, 0));
    KeyRecord entered = r->Keys;
    entered.Enabled = enabled ? 1 : 0;
    entered.TxKeyIndex = static_cast<uint16_t>(tx >= 0 ? tx : 0);
    bool valid = true;
    // GetKey stands before valid in the expression so that it runs for each edit, even after an
    // earlier one has failed.
    for (int i = 0; i < MAX_NUM_KEYS; ++i)
        valid = keys[i].GetKey(i, &entered) && valid;
    // The tests apply only with encryption on. With it off, the page can be left whatever the
    // edits hold, and the record is stored with Enabled at 0.
    if (enabled) {
        if (!valid) {
            DialogWarning(w, hexMode ? IDS_KEY_FORM_HEX : IDS_KEY_FORM_TEXT, IDS_KEY_CAPTION);
            return 1;
        }
        bool any = false;
        for (const KeyRecordKey& k : entered.Keys)
            any = any || k.Count != 0;
        if (!any) {
            DialogWarning(w, IDS_NO_KEY, IDS_KEY_CAPTION);
            return 1;
        }
        // Having some key isn't enough: with only key 1 entered and the third transmit key chosen,
        // the index is 2, slot 2 is empty and the page is refused.
        if (entered.Keys[entered.TxKeyIndex].Count == 0) {
            DialogWarning(w, IDS_TX_KEY_EMPTY, IDS_KEY_CAPTION);
            return 1;
        }
    }
    r->Keys = entered;
    // The counterpart of ProfileKeysDecode in OnSetActive. It must follow the assignment, so that
    // what it encodes is the new key record.
    ProfileKeysEncode(r);
    return 0;
}

// The security box takes effect on the controls at once, and the two radio buttons switch the
// input mode of all the edits. The record isn't touched here; OnKillActive reads the final state.
bool EncryptionPage::OnCommand(WORD id, WORD code) {
    HWND w = window;
    if (id == IDC_SECURITY_CHECK && code == BN_CLICKED) {
        EnableKeyControls(w, IsDlgButtonChecked(w, IDC_SECURITY_CHECK) == BST_CHECKED);
        PropSheet_Changed(Frame(*this), w);
        return true;
    }
    if ((id == IDC_ALPHA_RADIO || id == IDC_HEX_RADIO) && code == BN_CLICKED) {
        // Read from the control and not from id, so either button's click gives the mode that is
        // now selected.
        hexMode = IsDlgButtonChecked(w, IDC_HEX_RADIO) == BST_CHECKED;
        SetKeyLimits(*this);
        return true;
    }
    return false;
}

// -- power management (1204) --

const DWORD POWER_HELP[] = {IDC_POWER_OFF,
                            HelpContext(IDD_POWER_PAGE, IDC_POWER_OFF),
                            IDC_POWER_ON,
                            HelpContext(IDD_POWER_PAGE, IDC_POWER_ON),
                            0,
                            0};

void PowerManagementPage::OnInitDialog() {
    SetHelpText(window, IDC_POWER_HELP_TEXT, IDS_HELP_POWER);
}

// Only types 0 and 1 have this page. The test repeats the rule WizardPageShown has for page 3, so
// the two must change together.
LRESULT PowerManagementPage::OnSetActive() {
    AppletProfile* r = Record();
    if (r->NetworkType > 1)
        return -1;
    CheckRadioButton(window, IDC_POWER_OFF, IDC_POWER_ON,
                     r->PMEnabled ? IDC_POWER_ON : IDC_POWER_OFF);
    SetButtons(*this);
    return 0;
}

LRESULT PowerManagementPage::OnKillActive() {
    Record()->PMEnabled = IsDlgButtonChecked(window, IDC_POWER_ON) == BST_CHECKED ? 1 : 0;
    return 0;
}

// -- TCP/IP behaviour (2013) --

const DWORD TCPIP_HELP[] = {IDC_RENEW_CHECK, HelpContext(IDD_TCPIP_PAGE, IDC_RENEW_CHECK), 0, 0};

void TcpIpBehaviorPage::OnInitDialog() {
    SetHelpText(window, IDC_TCPIP_HELP_TEXT, IDS_HELP_TCPIP);
}

// Asks WizardPageShown, which at present says yes to this page for each record and system; a rule
// added there for page 4 would take effect here unchanged.
LRESULT TcpIpBehaviorPage::OnSetActive() {
    if (!WizardPageShown(index, *Record(), ProfileOSType()))
        return -1;
    CheckDlgButton(window, IDC_RENEW_CHECK, Record()->TCPIPBehavior ? BST_CHECKED : BST_UNCHECKED);
    SetButtons(*this);
    return 0;
}

LRESULT TcpIpBehaviorPage::OnKillActive() {
    Record()->TCPIPBehavior = IsDlgButtonChecked(window, IDC_RENEW_CHECK) == BST_CHECKED ? 1 : 0;
    return 0;
}

// -- NT adapter (1207) --

const DWORD IO_BASES[] = {
    0x180,  0x1C0,  0x200,  0x280,  0x300,  0x380,  0x400,  0x440,  0x480,  0x4C0,  0x500,  0x540,
    0x580,  0x5C0,  0x600,  0x640,  0x680,  0x6C0,  0x700,  0x740,  0x780,  0x7C0,  0x800,  0x900,
    0xA00,  0xB00,  0xC00,  0xD00,  0xE00,  0xF00,  0x1000, 0x1400, 0x1800, 0x1C00, 0x2000, 0x3000,
    0x4000, 0x5000, 0x6000, 0x7000, 0x8000, 0x9000, 0xA000, 0xB000, 0xC000, 0xD000, 0xE000, 0xF000};
// As with the I/O bases, the position in this table is the position in the combo. The strings from
// IDS_INTERRUPT_FIRST on must keep the same order and number, or the wrong value is stored.
const DWORD INTERRUPTS[] = {3, 4, 5, 7, 9, 10, 11, 12, 15};

const DWORD NT_HELP[] = {IDC_NT_HELP_TEXT,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_NT_HELP_TEXT),
                         IDC_INTERRUPT_COMBO,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_INTERRUPT_COMBO),
                         IDC_IO_BASE_COMBO,
                         HelpContext(IDD_NT_ADAPTER_PAGE, IDC_IO_BASE_COMBO),
                         0,
                         0};

// Takes consecutive string ids. A missing string still adds an empty entry, which keeps the later
// indexes in line with the value table.
void FillList(HWND w, int control, UINT firstString, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char text[16];
        LoadText(firstString + static_cast<UINT>(i), text, sizeof(text));
        SendDlgItemMessageA(w, control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
}

int IndexOf(const DWORD* values, size_t count, DWORD value, int fallback) {
    for (size_t i = 0; i < count; ++i)
        if (values[i] == value)
            return static_cast<int>(i);
    return fallback;
}

// Remembers the settings as they were when the page was made, so that OnKillActive can tell
// whether they have changed since, however often the page is visited.
void NtAdapterPage::OnInitDialog() {
    FillList(window, IDC_IO_BASE_COMBO, IDS_IO_BASE_FIRST, std::size(IO_BASES));
    FillList(window, IDC_INTERRUPT_COMBO, IDS_INTERRUPT_FIRST, std::size(INTERRUPTS));
    SetHelpText(window, IDC_NT_HELP_TEXT, IDS_HELP_NT);
    startIoBase = Record()->IoBaseAddress;
    startInterrupt = Record()->InterruptNumber;
}

LRESULT NtAdapterPage::OnSetActive() {
    AppletProfile* r = Record();
    if (!WizardPageShown(index, *r, ProfileOSType()))
        return -1;
    // An address that isn't in the table selects index 6, which is 0x400; an unlisted interrupt
    // selects index 3, which is 7. OnKillActive has the same two values as its defaults.
    SendDlgItemMessageA(window, IDC_IO_BASE_COMBO, CB_SETCURSEL,
                        IndexOf(IO_BASES, std::size(IO_BASES), r->IoBaseAddress, 6), 0);
    SendDlgItemMessageA(window, IDC_INTERRUPT_COMBO, CB_SETCURSEL,
                        IndexOf(INTERRUPTS, std::size(INTERRUPTS), r->InterruptNumber, 3), 0);
    SetButtons(*this);
    return 0;
}

// Writes the selected values to the record. One that wasn't in its table is replaced by the
// default shown, even if the user touched nothing: an I/O base of 0x1234 becomes 0x400.
LRESULT NtAdapterPage::OnKillActive() {
    AppletProfile* r = Record();
    int io = static_cast<int>(SendDlgItemMessageA(window, IDC_IO_BASE_COMBO, CB_GETCURSEL, 0, 0));
    int irq =
        static_cast<int>(SendDlgItemMessageA(window, IDC_INTERRUPT_COMBO, CB_GETCURSEL, 0, 0));
    r->IoBaseAddress = io >= 0 && io < static_cast<int>(std::size(IO_BASES)) ? IO_BASES[io] : 0x400;
    r->InterruptNumber =
        irq >= 0 && irq < static_cast<int>(std::size(INTERRUPTS)) ? INTERRUPTS[irq] : 7;
    // Compared with the starting values and not with the previous visit, so choosing another
    // setting, coming back and restoring the first one reports false again.
    SetAppletRestartNeeded(r->IoBaseAddress != startIoBase || r->InterruptNumber != startInterrupt);
    return 0;
}

const DWORD* SelectProfilePage::HelpTable() const {
    return SELECT_HELP;
}

const DWORD* NetworkNamePage::HelpTable() const {
    return NAME_HELP;
}
void NetworkNamePage::OnDestroy() {
    StopNameMonitor(*this);
}

const DWORD* EncryptionPage::HelpTable() const {
    return KEY_HELP;
}

const DWORD* PowerManagementPage::HelpTable() const {
    return POWER_HELP;
}

const DWORD* TcpIpBehaviorPage::HelpTable() const {
    return TCPIP_HELP;
}

const DWORD* NtAdapterPage::HelpTable() const {
    return NT_HELP;
}

// Sizes a page to its template in its own font (the frame grows to hold it); below.
void FitPage(HWND page, int dialogId);

// The one dialog procedure for all six pages: it finds the page object behind the window and
// passes each message to its virtual methods. The object is null until WM_INITDIALOG, and messages
// such as WM_SETFONT come earlier, hence the null tests.
INT_PTR CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ProfileWizardPage* page =
        reinterpret_cast<ProfileWizardPage*>(GetWindowLongPtrA(window, DWLP_USER));
    // A dialog procedure can't return a notification's result directly: the value goes into
    // DWLP_MSGRESULT, and TRUE tells the sheet to read it there.
    auto reply = [window](LRESULT value) {
        SetWindowLongPtrA(window, DWLP_MSGRESULT, value);
        return TRUE;
    };
    switch (message) {
    case WM_INITDIALOG: {
        // The sheet passes the page's PROPSHEETPAGEA here, and its lParam is the page object
        // RunProfileWizard put there. It is kept in DWLP_USER for the later messages.
        page =
            reinterpret_cast<ProfileWizardPage*>(reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
        page->SubclassWindow(window);
        // Sized before OnInitDialog, so the page and the frame have their room before the controls
        // are filled.
        FitPage(window, page->GetDialogId());
        page->OnInitDialog();
        return TRUE;
    }
    case WM_NOTIFY: {
        if (page == nullptr)
            return FALSE;
        const NMHDR* n = reinterpret_cast<const NMHDR*>(lParam);
        switch (n->code) {
        case PSN_SETACTIVE:
            return reply(page->OnSetActive());
        case PSN_KILLACTIVE:
        case PSN_WIZFINISH:
            // Non-zero keeps the wizard on the page.
            return reply(page->OnKillActive());
        case PSN_HELP:
            ShowAppletHelp(window, page->HelpTopic());
            return TRUE;
        default:
            return FALSE;
        }
    }
    case WM_COMMAND:
        return page != nullptr && page->OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_HELP: {
        const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (page != nullptr && info != nullptr && info->iContextType == HELPINFO_WINDOW)
            ShowControlHelp(static_cast<HWND>(info->hItemHandle), page->HelpTable());
        return TRUE;
    }
    case WM_DESTROY:
        if (page != nullptr) {
            // OnDestroy comes before the handle is cleared, so the page can still use its window
            // while it stops its monitor.
            page->OnDestroy();
            page->window = nullptr;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- the frame ----

WNDPROC g_FrameProc = nullptr;
// The wizard frame's Next button.
constexpr int WIZARD_NEXT_BUTTON = 0x3024;

// Replaces the frame's own procedure for closing and for Enter and hands everything else to the
// saved one. g_FrameProc holds a single procedure, which suits one wizard at a time.
LRESULT CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // The Cancel button is hidden, but its command still works, so closing the window ends the
        // wizard as cancelled.
        SendMessageA(frame, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        // Enter on a page: the wizard's own default, Next while there is one, else Finish; it
        // never ends the wizard as cancelled with the page's edits lost.
        HWND next = GetDlgItem(frame, WIZARD_NEXT_BUTTON);
        const bool hasNext = next != nullptr && IsWindowVisible(next) && IsWindowEnabled(next);
        PropSheet_PressButton(frame, hasNext ? PSBTN_NEXT : PSBTN_FINISH);
        return 0;
    }
    return CallWindowProcA(g_FrameProc, frame, message, wParam, lParam);
}

// ---- frame and page sizing ----

// The frame size found first stays in use while the applet is loaded.
SIZE g_FrameSize{0, 0};

// The size page template `dialogId` asks for, in pixels of `window`'s font (MapDialogRect).
bool PageTemplateSize(HWND window, int dialogId, SIZE* size) {
    // Reads the size from the template resource and not from a window, so that pages not yet
    // created can be measured too. False means the size is unknown, and the callers then leave the
    // page out.
    HINSTANCE module = ResourceInstance();
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(dialogId), RT_DIALOG);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const BYTE* p = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    const DWORD n = found != nullptr ? SizeofResource(module, found) : 0;
    if (p == nullptr)
        return false;
    // The extended template has its width at byte 22, the classic one at byte 14.
    const bool extended = n >= 4 && p[0] == 1 && p[1] == 0 && p[2] == 0xFF && p[3] == 0xFF;
    const DWORD at = extended ? 22 : 14;
    // Width and height are two bytes each, so the resource must reach at least 26 bytes in the
    // extended form and 18 in the classic one.
    if (n < at + 4)
        return false;
    // The low byte comes first: bytes 0x2C and 0x01 make 0x12C, a width of 300 dialog units, which
    // MapDialogRect then turns into pixels.
    RECT r{0, 0, static_cast<int16_t>(p[at] | (p[at + 1] << 8)),
           static_cast<int16_t>(p[at + 2] | (p[at + 3] << 8))};
    if (r.right <= 0 || r.bottom <= 0 || !MapDialogRect(window, &r))
        return false;
    size->cx = r.right;
    size->cy = r.bottom;
    return true;
}

// Pages are dialogs and have the system's dialog class, "#32770"; the frame's buttons and lines
// have other classes. This tells the two apart when the frame is measured and grown.
bool IsPage(HWND child) {
    char cls[16] = "";
    GetClassNameA(child, cls, sizeof(cls));
    return strcmp(cls, "#32770") == 0;
}

// Grows the frame by (dx, dy); the buttons below the pages move down with its bottom.
void GrowFrame(HWND frame, LONG dx, LONG dy) {
    if (dx <= 0 && dy <= 0)
        return;
    // Each direction is cut off at zero separately: for (-5, 12) the frame keeps its width,
    // becomes 12 taller and its buttons move down by 12. The frame never shrinks here.
    dx = dx > 0 ? dx : 0;
    dy = dy > 0 ? dy : 0;
    RECT rc;
    GetWindowRect(frame, &rc);
    SetWindowPos(frame, nullptr, 0, 0, rc.right - rc.left + dx, rc.bottom - rc.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER);
    if (dy == 0)
        return;
    for (HWND c = GetWindow(frame, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (IsPage(c))
            continue;
        RECT b;
        GetWindowRect(c, &b);
        POINT at{b.left, b.top};
        ScreenToClient(frame, &at);
        SetWindowPos(c, nullptr, at.x, at.y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

// What the frame lacks (in each direction) to hold a page of `size` at the page's place, with
// the page's left margin on its right, above the buttons.
SIZE FrameShortfall(HWND frame, HWND page, SIZE size) {
    // A negative result means room to spare. With the page at (10, 12), a size of 300 by 200, a
    // client width of 310 and the topmost other child at 215, the frame lacks 10 + 300 + 10 - 310
    // = 10 across and 12 + 200 + 10 - 215 = 7 down.
    RECT client, at;
    GetClientRect(frame, &client);
    GetWindowRect(page, &at);
    POINT topLeft{at.left, at.top};
    ScreenToClient(frame, &topLeft);
    // Starts at the client area's bottom, which stays the limit if no other child lies above it.
    LONG buttonsTop = client.bottom;
    for (HWND c = GetWindow(frame, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT b;
        if (IsPage(c) || !GetWindowRect(c, &b))
            continue;
        POINT p{b.left, b.top};
        ScreenToClient(frame, &p);
        buttonsTop = p.y < buttonsTop ? p.y : buttonsTop;
    }
    return SIZE{topLeft.x + size.cx + topLeft.x - client.right,
                topLeft.y + size.cy + topLeft.x - buttonsTop};
}

// A page takes its template's size in its own font, and the frame grows to hold it.
void FitPage(HWND page, int dialogId) {
    SIZE size;
    if (!PageTemplateSize(page, dialogId, &size))
        return;
    // The page keeps its position, because FrameShortfall measures from the page's top left
    // corner.
    SetWindowPos(page, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE lack = FrameShortfall(GetParent(page), page, size);
    GrowFrame(GetParent(page), lack.cx, lack.cy);
}

// Runs as the frame is set up: installs FrameProc, hides Cancel, sizes the frame and keeps it on
// the desktop. Other callback messages are ignored.
int CALLBACK SheetCallback(HWND frame, UINT message, LPARAM lParam) {
    (void)lParam;
    if (message != PSCB_INITIALIZED)
        return 0;
    g_FrameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FrameProc)));
    HWND cancel = GetDlgItem(frame, IDCANCEL);
    HWND help = GetDlgItem(frame, IDHELP);
    LONG cancelWidth = 0;
    if (cancel != nullptr) {
        // Help takes the hidden Cancel button's place; the frame loses the width Cancel took.
        RECT rc;
        GetWindowRect(cancel, &rc);
        cancelWidth = rc.right - rc.left;
        ShowWindow(cancel, SW_HIDE);
        if (help != nullptr) {
            POINT at{rc.left, rc.top};
            ScreenToClient(frame, &at);
            SetWindowPos(help, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        }
    }
    RECT rc;
    GetWindowRect(frame, &rc);
    // A width of 0 means that no wizard has been measured yet. The first one tries the six
    // templates and stores the result; later ones grow to that size without measuring again.
    if (g_FrameSize.cx == 0) {
        SetWindowPos(frame, nullptr, 0, 0, rc.right - rc.left - cancelWidth, rc.bottom - rc.top,
                     SWP_NOMOVE | SWP_NOZORDER);
        // Large enough for every page in the font in use (the first page's).
        HWND page = PropSheet_GetCurrentPageHwnd(frame);
        for (int i = 0; page != nullptr && i < WIZARD_PAGE_COUNT; ++i) {
            SIZE size;
            if (!PageTemplateSize(page, WizardPageDialogs[i], &size))
                continue;
            // Measured again for each page against the frame as already grown, so a smaller page
            // adds nothing and the frame ends up fitting the largest width and the largest height.
            const SIZE lack = FrameShortfall(frame, page, size);
            GrowFrame(frame, lack.cx, lack.cy);
        }
        GetWindowRect(frame, &rc);
        g_FrameSize = SIZE{rc.right - rc.left, rc.bottom - rc.top};
    } else {
        GrowFrame(frame, g_FrameSize.cx - (rc.right - rc.left),
                  g_FrameSize.cy - (rc.bottom - rc.top));
    }
    // Comes last because it needs the final size: a frame that fitted before may pass an edge once
    // it has grown.
    KeepInsideDesktop(frame);
    return 0;
}

} // namespace

// The same order as the pages array in RunProfileWizard. SheetCallback measures the templates
// through this table, so a page missing here wouldn't count towards the frame's size.
const int WizardPageDialogs[WIZARD_PAGE_COUNT] = {IDD_SELECT_PROFILE_PAGE, IDD_NETWORK_NAME_PAGE,
                                                  IDD_ENCRYPTION_PAGE,     IDD_POWER_PAGE,
                                                  IDD_TCPIP_PAGE,          IDD_NT_ADAPTER_PAGE};

// Decides by page index whether a page applies. Page 4 falls to the default and is shown for each
// type. For types 4, 5 and 7, pages 1 to 3 are all skipped, so the wizard goes from the first page
// to page 4.
bool WizardPageShown(int index, const AppletProfile& record, int osType) {
    const DWORD type = record.NetworkType;
    switch (index) {
    case 1:
    case 2:
        return type <= 3 || type == 6;
    case 3:
        return type <= 1;
    case 5:
        return osType == OS_WINNT && record.SoftexPcmcia == 0;
    default:
        return true;
    }
}

// Gives Finish to the last page that applies. With type 1 on Windows 2000 or later that is page 3.
// With type 3 on an older system, page 2 offers Next, page 3 skips itself and page 4 follows.
DWORD WizardPageButtons(int index, const AppletProfile& record, int osType, DWORD busKind) {
    const bool win2000Up = osType >= OS_WIN2000;
    switch (index) {
    case 0:
        return PSWIZB_NEXT;
    case 1:
        return PSWIZB_BACK | PSWIZB_NEXT;
    case 2:
        // Types above 1 have no power page, so from Windows 2000 on the wizard ends here for them.
        return record.NetworkType <= 1 || !win2000Up ? PSWIZB_BACK | PSWIZB_NEXT
                                                     : PSWIZB_BACK | PSWIZB_FINISH;
    case 3:
        return win2000Up ? PSWIZB_BACK | PSWIZB_FINISH : PSWIZB_BACK | PSWIZB_NEXT;
    case 4:
        // Bus kind 1: the PCI bus, whose card resources the applet does not set.
        return osType == OS_WINNT && record.SoftexPcmcia == 0 && busKind != 1
                   ? PSWIZB_BACK | PSWIZB_NEXT
                   : PSWIZB_BACK | PSWIZB_FINISH;
    default:
        return PSWIZB_BACK | PSWIZB_FINISH;
    }
}

// Runs the wizard as a modal sheet for the selected adapter's current profile and returns true if
// it was finished. The pages write to the adapter's record as they are left, so after a cancel the
// record may already hold changed values.
bool RunProfileWizard(HWND owner) {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr)
        return false;
    SelectProfile(node, AdapterCurrentProfile(node));
    // The pages and the psp array live on the stack, and the sheet keeps pointers to the page
    // objects. This works because PropertySheetA returns only after the wizard has closed.
    SelectProfilePage select(0);
    NetworkNamePage name(1);
    EncryptionPage encryption(2);
    PowerManagementPage power(3);
    TcpIpBehaviorPage tcpip(4);
    NtAdapterPage nt(5);
    ProfileWizardPage* const pages[WIZARD_PAGE_COUNT] = {&select, &name,  &encryption,
                                                         &power,  &tcpip, &nt};
    PROPSHEETPAGEA psp[WIZARD_PAGE_COUNT] = {};
    for (int i = 0; i < WIZARD_PAGE_COUNT; ++i) {
        psp[i].dwSize = sizeof(PROPSHEETPAGEA);
        psp[i].dwFlags = PSP_USETITLE | PSP_HASHELP | PSP_HIDEHEADER;
        psp[i].hInstance = ResourceInstance();
        psp[i].pszTemplate = MAKEINTRESOURCEA(pages[i]->GetDialogId());
        psp[i].pszTitle = MAKEINTRESOURCEA(pages[i]->GetTitleId());
        psp[i].pfnDlgProc = PageProc;
        // The link from the sheet's page to its object, which PageProc takes out at WM_INITDIALOG.
        psp[i].lParam = reinterpret_cast<LPARAM>(pages[i]);
    }
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof(header);
    header.dwFlags = PSH_WIZARD | PSH_USEICONID | PSH_NOAPPLYNOW | PSH_USECALLBACK | PSH_HASHELP |
                     PSH_WIZARDCONTEXTHELP | PSH_PROPSHEETPAGE;
    header.hwndParent = owner;
    header.hInstance = ResourceInstance();
    header.pszIcon = MAKEINTRESOURCEA(APPLET_ICON);
    header.pszCaption = MAKEINTRESOURCEA(IDS_WIZARD_CAPTION);
    header.nPages = WIZARD_PAGE_COUNT;
    header.nStartPage = 0;
    header.ppsp = psp;
    header.pfnCallback = SheetCallback;
    const INT_PTR result = PropertySheetA(&header);
    StopNameMonitor(name);
    // The sheet gives a positive value when finished, 0 when cancelled and -1 on failure, so a
    // plain test for non-zero would take a failure for success.
    return result > 0;
}
