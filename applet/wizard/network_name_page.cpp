// The network name page: see network_name_page.h.
#include "network_name_page.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "adapter_node.h"
#include "monitor.h"
#include "os.h"
#include "providers.h"
#include "resources.h"
#include "scan_dialog.h"
#include "sequence.h"

namespace {

// Lets the person type a network name or scan for one, and keeps the record's name, channel and
// mode fields in step with the network type. Activating the page fills its controls from the
// record; leaving it checks the text and writes it back. Alongside runs a status monitor whose
// events come in through a sink: port statuses can enable the Scan button, and scan lists go to
// the open scan dialog. Both sides meet in the page's monitor pointer, which is set before the
// monitor starts and cleared before it is taken down.
const DWORD NAME_HELP[] = {IDC_SSID_HELP_TEXT,
                           HelpContext(IDD_NETWORK_NAME_PAGE, IDC_SSID_HELP_TEXT),
                           IDC_SSID_EDIT,
                           HelpContext(IDD_NETWORK_NAME_PAGE, IDC_SSID_EDIT),
                           0,
                           0};

// A peer-to-peer group may not be called ANY in any letter case ("any", "Any"); "ANY " with a
// blank, or a longer name, is an ordinary name.
bool IsAnyInUpperCase(const char* name) {
    if (strlen(name) != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (toupper(static_cast<unsigned char>(name[i])) != "ANY"[i])
            return false;
    return true;
}

// Offers the channels the record's mask allows, bit ch - 1 standing for channel ch, and writes the
// resulting selection back to OwnChannel. A zero mask becomes 0x7FF, whose bits 0 to 10 give
// channels 1 to 11.
void FillChannels(HWND w) {
    AppletProfile* r = WizardRecord();
    HWND combo = GetDlgItem(w, IDC_CHANNEL_COMBO);
    SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    const DWORD mask = r->ChannelMask != 0 ? r->ChannelMask : 0x7FF;
    int selected = -1;
    for (DWORD ch = 1; ch <= 14; ++ch) {
        if ((mask & (1u << (ch - 1))) == 0)
            continue;
        char text[32];
        snprintf(text, sizeof(text), "Channel %lu", static_cast<unsigned long>(ch));
        int i =
            static_cast<int>(SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
        // The channel is kept as item data because the index does not give it: with mask 0x7FE
        // channel 1 is missing and channel 2 is the first one added.
        SendMessageA(combo, CB_SETITEMDATA, i, ch);
        if (ch == r->OwnChannel)
            selected = i;
    }
    // An OwnChannel that is not offered, such as 0, gives way to the first entry. Reading the
    // selection back keeps the record equal to what is shown, or 10 when the combo is empty.
    SendMessageA(combo, CB_SETCURSEL, selected >= 0 ? selected : 0, 0);
    int i = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    r->OwnChannel = i >= 0 ? static_cast<DWORD>(SendMessageA(combo, CB_GETITEMDATA, i, 0)) : 10;
}

DWORD SelectedChannel(HWND w) {
    int i = static_cast<int>(SendDlgItemMessageA(w, IDC_CHANNEL_COMBO, CB_GETCURSEL, 0, 0));
    return i >= 0
               ? static_cast<DWORD>(SendDlgItemMessageA(w, IDC_CHANNEL_COMBO, CB_GETITEMDATA, i, 0))
               : 10;
}

} // namespace

// -- the network name page's status monitor --

class NameSink final : public MonitorSink {
public:
    explicit NameSink(NetworkNamePage* page) : page_(page) {}
    // The counts are fixed because the sink is a member of NameMonitor and goes when that does; a
    // Release must not delete it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Reserved() override { return E_NOTIMPL; }
    HRESULT OnEvent(MonitorItem* item) override;

private:
    NetworkNamePage* page_;
};

// Everything the page's monitor needs, freed by one delete. The hub is given a bare pointer to
// sink, so both subscriptions must end before that delete.
struct NameMonitor {
    explicit NameMonitor(NetworkNamePage* page) : sink(page) {}
    MonitorRef<StatusMonitor> hub;
    MonitorRef<PollTimer> timer;
    MonitorRef<LinkStatusProvider> link;
    MonitorRef<ScanProvider> scan;
    NameSink sink;
    // Scan lists received since the last Scan press. OnEvent tests it before raising it, so the
    // sixth list finds 5 and stops the scanning.
    int notifications = 0;
};

HRESULT NameSink::OnEvent(MonitorItem* item) {
    int state = -1, type = -1;
    if (item == nullptr || item->GetState(&state) != S_OK || state != ITEM_VALID)
        return S_OK;
    item->GetType(&type);
    // Null once StopMonitor has begun, so a scan list arriving during the shutdown is dropped.
    NameMonitor* m = page_->monitor;
    if (type == MONITOR_SCAN_LIST && m != nullptr) {
        ScanDialogSetList(static_cast<ScanResultList*>(item));
        // Six lists after the Scan press are enough: scanning stops until the next press.
        if (m->notifications++ > 4)
            m->hub->RemoveProvider(m->scan.Get());
    } else if (type == MONITOR_PORT_INFO && page_->window != nullptr && IsWindow(page_->window)) {
        const WORD status = static_cast<PortInfoItem*>(item)->PortStatus();
        if (status >= 2 && status <= 6)
            EnableWindow(GetDlgItem(page_->window, IDC_SCAN_BUTTON), TRUE);
    }
    return S_OK;
}

namespace {

constexpr UINT NAME_PAGE_POLL_MS = 1500;

void StartNameMonitor(NetworkNamePage& page) {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr || page.monitor != nullptr)
        return;
    NameMonitor* m = new NameMonitor(&page);
    // Set before Start, since OnEvent reaches the monitor through the page.
    page.monitor = m;
    m->hub.Reset(new StatusMonitor(node));
    m->timer.Reset(new PollTimer(NAME_PAGE_POLL_MS));
    m->link.Reset(new LinkStatusProvider());
    // Created but not yet added to the hub: scanning begins with the first press of Scan.
    m->scan.Reset(new ScanProvider());
    m->hub->AddProvider(m->timer.Get());
    m->hub->AddProvider(m->link.Get());
    m->hub->Subscribe(&m->sink, MONITOR_PORT_INFO);
    m->hub->Subscribe(&m->sink, MONITOR_SCAN_LIST);
    m->hub->Start();
}

void OnScanButton(NetworkNamePage& page) {
    NameMonitor* m = page.monitor;
    if (m == nullptr)
        return;
    // Taking the provider out and adding it again restarts scanning even if OnEvent has removed
    // it. On the first press the hub does not hold it yet.
    m->hub->RemoveProvider(m->scan.Get());
    m->hub->AddProvider(m->scan.Get());
    m->notifications = 0;
    ScanDialog scan;
    // Starts the dialog with the list the provider has now; later ones reach it through OnEvent
    // while RunScanDialog is running.
    scan.list.Reset(m->scan->List());
    const INT_PTR result = RunScanDialog(&scan);
    if (result == IDOK && scan.chosen[0] != '\0')
        SetDlgItemTextA(page.window, IDC_SSID_EDIT, scan.chosen);
}

} // namespace

// May be called more than once: OnDestroy and the end of RunProfileWizard both do so, and a later
// call finds a null pointer.
void NetworkNamePage::StopMonitor() {
    NameMonitor* m = monitor;
    if (m == nullptr)
        return;
    monitor = nullptr;
    m->hub->Unsubscribe(&m->sink, MONITOR_PORT_INFO);
    m->hub->Unsubscribe(&m->sink, MONITOR_SCAN_LIST);
    m->hub->Stop();
    delete m;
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
    const DWORD type = WizardRecord()->NetworkType;
    if (type <= 3)
        SetPageHelpText(window, IDC_SSID_HELP_TEXT, help[type]);
    if (type == 0)
        EnableWindow(GetDlgItem(window, IDC_SCAN_BUTTON), FALSE);
    // Started last: its first port status may enable the Scan button at once.
    StartNameMonitor(*this);
}

LRESULT NetworkNamePage::OnSetActive() {
    AppletProfile* r = WizardRecord();
    HWND w = window;
    if (!WizardPageShown(index, *r, ProfileOSType()))
        return -1;
    // Any characters: a network name is not a key.
    name.SetHexFilter(false);
    SendDlgItemMessageA(w, IDC_SSID_EDIT, EM_LIMITTEXT, PROFILE_SSID_CHARS, 0);
    // Reset first, because the person may have gone back and picked another type; the switch then
    // changes only what the present type needs.
    r->CreateIBSS = 0;
    r->APMode = 0;
    r->PortType = 1;
    switch (r->NetworkType) {
    case 0:
    case 1:
        SetDlgItemTextA(w, IDC_SSID_EDIT, r->DesiredSSID);
        ShowControl(w, IDC_SCAN_BUTTON, true);
        ShowControl(w, IDC_CHANNEL_LABEL, false);
        ShowControl(w, IDC_CHANNEL_COMBO, false);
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
        ShowControl(w, IDC_SCAN_BUTTON, false);
        ShowControl(w, IDC_CHANNEL_LABEL, false);
        ShowControl(w, IDC_CHANNEL_COMBO, false);
        SetDlgItemTextA(w, IDC_SSID_EDIT, "");
        r->PortType = 3;
        break;
    }
    SetPageButtons(*this);
    return 0;
}

// For types 0 to 3, stores the name in the field that belongs to the type and empties the other
// one. Types 0 and 1 accept an empty name; types 2 and 3 refuse it, and returning 1 keeps the page
// open.
LRESULT NetworkNamePage::OnKillActive() {
    AppletProfile* r = WizardRecord();
    HWND w = window;
    char ssid[PROFILE_FIELD_SIZE] = "";
    ReadPageEdit(w, IDC_SSID_EDIT, ssid, sizeof(ssid), PROFILE_SSID_CHARS);
    switch (r->NetworkType) {
    case 0:
    case 1:
        ProfileCopyText(r->DesiredSSID, sizeof(r->DesiredSSID), ssid);
        r->OwnSSID[0] = '\0';
        r->OwnChannel = 0;
        return 0;
    case 2:
        ProfileCopyText(r->DesiredSSID, sizeof(r->DesiredSSID), ssid);
        r->OwnSSID[0] = '\0';
        if (IsAnyInUpperCase(ssid)) {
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
        // Stands in the record if the empty name is refused below; otherwise the combo's choice
        // replaces it.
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

const DWORD* NetworkNamePage::HelpTable() const {
    return NAME_HELP;
}

void NetworkNamePage::OnDestroy() {
    StopMonitor();
}
