// The wizard's pages as a person walks them from the profile dialog's Edit: what each page shows
// for the record it edits, what it refuses with which message, and what the profile holds
// afterwards; and the profile dialog's own refusals and questions.
#include "dialog_fixture.h"

#include <prsht.h>

#include <functional>

#include "res/resource.h"

namespace {

using namespace applettest;

class WizardTest : public DialogTest {
protected:
    // Opens the wizard with the profile dialog's `button` (Edit or Add) and runs `steps` one
    // after the other, 200 ms apart; then cancels the wizard when it is still open and ends the
    // dialog with `end` (IDOK or IDCANCEL). Every message box is answered OK unless a step
    // queued another answer. Answers the texts of the message boxes shown.
    std::vector<std::string> Walk(std::vector<std::function<void()>> steps, int end = IDCANCEL,
                                  int button = IDC_PROFILE_EDIT) {
        if (applet_ == nullptr)
            LoadApplet();
        uint64_t at = 200;
        qxhost::DesktopAt(at * MS, [button] {
            PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, static_cast<WPARAM>(button), 0);
        });
        for (std::function<void()>& step : steps)
            qxhost::DesktopAt((at += 200) * MS, step);
        qxhost::DesktopAt((at += 200) * MS, [] {
            if (Wizard() != nullptr)
                PropSheet_PressButton(Wizard(), PSBTN_CANCEL);
        });
        qxhost::DesktopAt((at += 200) * MS,
                          [end] { qxhost::DesktopClickControl(TheProfileDialog(), end); });
        AnswerEveryBox();
        EXPECT_EQ(configure_(0x0100), 0u);
        std::vector<std::string> texts;
        for (const auto& box : qxhost::DesktopMessageBoxes())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }
    static std::function<void()> Press(int button) {
        return [button] { PropSheet_PressButton(Wizard(), button); };
    }
    static std::function<void()> Type(int control, const char* text) {
        return [control, text] { SetDlgItemTextA(PageWith(control), control, text); };
    }
    static std::string Text(int control) {
        char text[128] = "";
        GetDlgItemTextA(PageWith(control), control, text, sizeof(text));
        return text;
    }
    static std::string Selected(int control) {
        HWND combo = GetDlgItem(PageWith(control), control);
        const LRESULT i = SendMessageA(combo, CB_GETCURSEL, 0, 0);
        char text[64] = "";
        if (i != CB_ERR)
            SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(text));
        return text;
    }
    static bool Checked(int control) {
        return IsDlgButtonChecked(PageWith(control), control) == BST_CHECKED;
    }
    // The profile to edit: profile 1, the driver key's current one.
    void StoreCurrent(const std::string& name,
                      std::vector<std::pair<const char*, std::string>> values = {}) {
        StoreProfile(1, name, std::move(values));
        SetDword(DriverKey(1), "ConfigType", 1);
    }
};

const char NAME_ERROR[] = "Error: Enter a Network name with a maximum of 32 printable characters.";
const char ANY_ERROR[] = "Error: Network Name 'ANY' is not valid in a Peer-to-Peer Group profile.";

// The network name of a peer-to-peer group (type 2) may not be the word ANY in any letter case;
// neither it nor a base station's own network name (type 3) may be empty. A refused name keeps
// the wizard on the page with its message; "ANY " with its blank is an ordinary name, and a base
// station may call its network "any".
TEST_F(WizardTest, TheNamePageRefusesAnyForAGroupAndAnEmptyNameForBoth) {
    struct Case {
        DWORD type;
        const char* typed;
        const char* message; // null: taken, the wizard goes on
    } const cases[] = {
        {2, "any", ANY_ERROR}, {2, "Any", ANY_ERROR}, {2, "ANY", ANY_ERROR},
        {2, "", NAME_ERROR},   {2, "ANY ", nullptr},  {2, "Grupo", nullptr},
        {3, "", NAME_ERROR},   {3, "any", nullptr},   {3, "Sala", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " \"" + c.typed + "\"");
        Install(1, XP);
        Plug(1);
        StoreCurrent("Casa", {{"NetworkType", "dword:" + std::to_string(c.type)}});
        bool stayed = false;
        const auto texts = Walk({Press(PSBTN_NEXT), Type(IDC_SSID_EDIT, c.typed), Press(PSBTN_NEXT),
                                 [&stayed] { stayed = PageWith(IDC_SSID_EDIT) != nullptr; }});
        EXPECT_EQ(stayed, c.message != nullptr);
        EXPECT_EQ(texts, c.message != nullptr ? std::vector<std::string>{c.message}
                                              : std::vector<std::string>{});
        TearDown();
        SetUp();
    }
}

// The channels a peer-to-peer group may use are those of the card's channel list (0 counts as
// channels 1 to 11); the profile's channel is selected when the list has it, else the first,
// and Finish stores the one selected.
TEST_F(WizardTest, TheChannelListIsTheCardsAndFinishStoresTheChosenChannel) {
    auto channels = [](int first, int last) {
        std::vector<std::string> v;
        for (int ch = first; ch <= last; ++ch)
            v.push_back("Channel " + std::to_string(ch));
        return v;
    };
    struct Case {
        WORD mask;
        DWORD channel; // the profile's
        std::vector<std::string> items;
        std::string selected;
        const char* stored;
    } const cases[] = {
        {0x0000, 6, channels(1, 11), "Channel 6", "dword:6"},
        {0x3FFF, 14, channels(1, 14), "Channel 14", "dword:14"},
        {0x2004, 6, {"Channel 3", "Channel 14"}, "Channel 3", "dword:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        Install(1, XP);
        Plug(1);
        Driver(1).Answer(CFG_CHANNEL_LIST, {c.mask});
        StoreCurrent("Grupo", {{"NetworkType", "dword:2"},
                               {"DesiredSSID", "Grupo"},
                               {"OwnChannel", "dword:" + std::to_string(c.channel)}});
        std::vector<std::string> items;
        std::string selected;
        const auto texts = Walk({Press(PSBTN_NEXT),
                                 [&] {
                                     items =
                                         ComboItems(PageWith(IDC_CHANNEL_COMBO), IDC_CHANNEL_COMBO);
                                     selected = Selected(IDC_CHANNEL_COMBO);
                                 },
                                 Press(PSBTN_NEXT), Press(PSBTN_FINISH)});
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(selected, c.selected);
        EXPECT_TRUE(texts.empty());
        EXPECT_EQ(Stored(ProfileKey(1), "OwnChannel"), c.stored);
        TearDown();
        SetUp();
    }
}

// The power management page shows the profile's setting and Finish stores the one chosen.
TEST_F(WizardTest, ThePowerPageShowsAndStoresPowerManagement) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        Install(1, XP);
        Plug(1);
        StoreCurrent("Casa", {{"DesiredSSID", "Casa"}, {"PMEnabled", on ? "dword:1" : "dword:0"}});
        bool offShown = !on, onShown = on;
        std::string help;
        Walk({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT),
              [&] {
                  offShown = Checked(IDC_POWER_OFF);
                  onShown = Checked(IDC_POWER_ON);
                  help = Text(IDC_POWER_HELP_TEXT);
                  HWND page = PageWith(IDC_POWER_ON);
                  CheckRadioButton(page, IDC_POWER_OFF, IDC_POWER_ON,
                                   on ? IDC_POWER_OFF : IDC_POWER_ON);
              },
              Press(PSBTN_FINISH)});
        EXPECT_EQ(offShown, !on);
        EXPECT_EQ(onShown, on);
        EXPECT_EQ(help, "Power management lowers the adapter's power consumption while the "
                        "network is idle, at some cost in performance.");
        EXPECT_EQ(Stored(ProfileKey(1), "PMEnabled"), on ? "dword:0" : "dword:1");
        TearDown();
        SetUp();
    }
}

// On NT 4 the wizard goes on to the card's resources. An I/O base address the list lacks
// (0x3E0) shows 0x400, and leaving the page stores 0x400 and asks for a restart after OK; the
// resources left as they were need none, and the card, whose driver does not run here, is
// reported unreachable instead (message 1332).
TEST_F(WizardTest, TheNtAdapterPageStoresItsListsValuesAndAsksForARestartOnAChange) {
    struct Case {
        DWORD io, irq;
        std::string ioShown, irqShown;
        const char* ioStored;
        std::string message;
    } const cases[] = {
        {0x3E0, 10, "400", "10", "dword:1024",
         ": You must restart your computer before the new settings will take effect.\n\nDo you "
         "want to restart your computer now?"},
        {0x300, 13, "300", "7", "dword:768",
         ": You must restart your computer before the new settings will take effect.\n\nDo you "
         "want to restart your computer now?"},
        {0x300, 5, "300", "5", "dword:768",
         "Error: Can not access your Wireless Card.\nPlease remove and re-insert PC Card to "
         "activate settings."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.io);
        Install(1, NT4);
        StoreCurrent("Casa", {{"DesiredSSID", "Casa"}});
        SetDword(DriverKey(1), "IoBaseAddress", c.io);
        SetDword(DriverKey(1), "InterruptNumber", c.irq);
        std::string ioShown, irqShown, help;
        const auto texts = Walk({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT),
                                 Press(PSBTN_NEXT), Press(PSBTN_NEXT),
                                 [&] {
                                     ioShown = Selected(IDC_IO_BASE_COMBO);
                                     irqShown = Selected(IDC_INTERRUPT_COMBO);
                                     help = Text(IDC_NT_HELP_TEXT);
                                     Picture(PageWith(IDC_IO_BASE_COMBO), "page_nt_adapter");
                                 },
                                 Press(PSBTN_FINISH)},
                                IDOK);
        EXPECT_EQ(ioShown, c.ioShown);
        EXPECT_EQ(irqShown, c.irqShown);
        EXPECT_EQ(help, "Choose the I/O base address and the interrupt of the card. A change "
                        "takes effect after the computer restarts.");
        EXPECT_EQ(Stored(DriverKey(1), "IoBaseAddress"), c.ioStored);
        EXPECT_EQ(texts, std::vector<std::string>{c.message});
        TearDown();
        SetUp();
    }
}

// The TCP/IP page shows the profile's renewal switch and Finish stores the one chosen.
TEST_F(WizardTest, TheTcpIpPageShowsTheRenewalSwitch) {
    for (const bool renew : {false, true}) {
        SCOPED_TRACE(renew);
        Install(1, W98);
        Plug(1);
        StoreCurrent("Casa", {{"DesiredSSID", "Casa"}, {"TCPIPBehavior", renew ? "1" : "0"}});
        bool shown = !renew;
        std::string help;
        Walk({Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT), Press(PSBTN_NEXT),
              [&] {
                  shown = Checked(IDC_RENEW_CHECK);
                  help = Text(IDC_TCPIP_HELP_TEXT);
                  Picture(PageWith(IDC_RENEW_CHECK), "page_tcpip");
                  CheckDlgButton(PageWith(IDC_RENEW_CHECK), IDC_RENEW_CHECK,
                                 renew ? BST_UNCHECKED : BST_CHECKED);
              },
              Press(PSBTN_FINISH)});
        EXPECT_EQ(shown, renew);
        EXPECT_EQ(help, "When this profile is selected, the computer can ask for a new IP "
                        "address for the network it joins.");
        EXPECT_EQ(Stored(ProfileKey(1), "TCPIPBehavior"), renew ? "sz:0" : "sz:1");
        TearDown();
        SetUp();
    }
}

// A new residential-gateway profile (type 1) given a network name starts with encryption on;
// a name of exactly 6 characters gives key 1, its last 5, shown in clear and stored. With a
// name of another length key 1 stays empty, so leaving the page asks for a key. A profile that
// is not new, or of another type, takes nothing from its name.
TEST_F(WizardTest, ANewGatewayProfileNamedBySixCharactersTakesKeyOneFromTheName) {
    const char* const NO_KEY = "Error: Enter a key or disable Data Security";
    struct Case {
        const char* what;
        int button;
        int type; // chosen on the first page (-1: left as stored)
        const char* ssid;
        bool enabled;
        const char* shown;   // key 1's field
        const char* message; // on leaving the page (null: none, the wizard finishes)
        int number;          // the profile stored
        const char* key1;
    } const cases[] = {
        {"new, 6 characters", IDC_PROFILE_ADD, 1, "Puerta", true, "uerta", nullptr, 2, "uerta"},
        {"new, 5 characters", IDC_PROFILE_ADD, 1, "Porta", true, "", NO_KEY, 0, nullptr},
        {"new, 7 characters", IDC_PROFILE_ADD, 1, "Puertas", true, "", NO_KEY, 0, nullptr},
        {"new, base-station type", IDC_PROFILE_ADD, 0, "Puerta", false, "", nullptr, 2, ""},
        {"edited", IDC_PROFILE_EDIT, -1, "Puerta", false, "", nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(1, XP);
        Plug(1);
        StoreCurrent("Casa", {{"NetworkType", "dword:1"}, {"DesiredSSID", "Casa"}});
        bool enabled = !c.enabled;
        std::string shown = "(not shown)";
        bool stayed = false;
        std::vector<std::function<void()>> steps;
        if (c.type >= 0)
            steps.push_back([&c] {
                SendDlgItemMessageA(PageWith(IDC_TYPE_COMBO), IDC_TYPE_COMBO, CB_SETCURSEL,
                                    static_cast<WPARAM>(c.type), 0);
            });
        steps.push_back(Press(PSBTN_NEXT));
        steps.push_back(Type(IDC_SSID_EDIT, c.ssid));
        steps.push_back(Press(PSBTN_NEXT));
        steps.push_back([&] {
            enabled = Checked(IDC_SECURITY_CHECK);
            shown = Text(IDC_KEY1_EDIT);
        });
        steps.push_back(Press(PSBTN_NEXT));
        if (c.message != nullptr) {
            steps.push_back([&stayed] { stayed = PageWith(IDC_KEY1_EDIT) != nullptr; });
        } else {
            for (int i = 0; i < 4; ++i)
                steps.push_back([] {
                    HWND wizard = Wizard();
                    if (wizard == nullptr)
                        return;
                    HWND next = GetDlgItem(wizard, IDD_PROPSHEET_NEXT);
                    PropSheet_PressButton(wizard, IsWindowVisible(next) && IsWindowEnabled(next)
                                                      ? PSBTN_NEXT
                                                      : PSBTN_FINISH);
                });
        }
        const auto texts = Walk(steps, IDCANCEL, c.button);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(texts, c.message != nullptr ? std::vector<std::string>{c.message}
                                              : std::vector<std::string>{});
        EXPECT_EQ(stayed, c.message != nullptr);
        if (c.number != 0) {
            KeyRecord keys{};
            std::string text = Stored(ProfileKey(c.number), "Encryption");
            ASSERT_GT(text.size(), 3u);
            ASSERT_EQ(KeyTextDecode(text.substr(3).c_str(), &keys), KEY_TEXT_OK);
            EXPECT_EQ(keys.Enabled, c.enabled ? 1 : 0);
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(keys.Keys[0].Bytes), keys.Keys[0].Count),
                c.key1);
            EXPECT_EQ(Stored(ProfileKey(c.number), "DesiredSSID"), std::string("sz:") + c.ssid);
        } else {
            EXPECT_EQ(Stored(ProfileKey(2), "ConfigName"), ""); // the wizard was cancelled
        }
        TearDown();
        SetUp();
    }
}

// Add with all 99 numbers in use: message 1337, no wizard, nothing changed. Delete asks with
// message 1335 naming the profile; No keeps it, Yes deletes it and the other one is left alone.
TEST_F(WizardTest, AFullStoreRefusesAddAndDeleteAsksFirst) {
    Install(1, XP);
    Plug(1);
    for (int n = 1; n <= PROFILE_LAST; ++n)
        StoreProfile(n, "P" + std::to_string(n));
    SetDword(DriverKey(1), "ConfigType", 1);
    bool wizardSeen = true;
    auto texts =
        Walk({[&wizardSeen] { wizardSeen = Wizard() != nullptr; }}, IDCANCEL, IDC_PROFILE_ADD);
    EXPECT_FALSE(wizardSeen);
    EXPECT_EQ(texts, std::vector<std::string>{
                         "Profile error: You have reached the maximum number of profiles!"});
    EXPECT_EQ(Stored(ProfileKey(99), "ConfigName"), "sz:P99");
    TearDown();
    SetUp();

    Install(1, XP);
    Plug(1);
    StoreCurrent("Casa");
    StoreProfile(2, "Oficina");
    LoadApplet();
    std::vector<std::string> afterNo, afterYes;
    bool deleteEnabled = true;
    qxhost::DesktopAnswerMessageBox(IDNO);
    qxhost::DesktopAnswerMessageBox(IDYES);
    qxhost::DesktopAt(200 * MS,
                      [] { qxhost::DesktopClickControl(TheProfileDialog(), IDC_PROFILE_DELETE); });
    qxhost::DesktopAt(400 * MS, [&] {
        afterNo = ComboItems(TheProfileDialog(), IDC_PROFILE_COMBO);
        qxhost::DesktopClickControl(TheProfileDialog(), IDC_PROFILE_DELETE);
    });
    qxhost::DesktopAt(600 * MS, [&] {
        afterYes = ComboItems(TheProfileDialog(), IDC_PROFILE_COMBO);
        deleteEnabled = IsWindowEnabled(GetDlgItem(TheProfileDialog(), IDC_PROFILE_DELETE));
        qxhost::DesktopClickControl(TheProfileDialog(), IDCANCEL);
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    texts.clear();
    for (const auto& box : qxhost::DesktopMessageBoxes())
        texts.push_back(box.caption + ": " + box.text);
    const std::string ask = "Remove profile: Are you sure you want to remove the profile \"Casa\"?";
    EXPECT_EQ(texts, (std::vector<std::string>{ask, ask}));
    EXPECT_EQ(afterNo, (std::vector<std::string>{"Casa", "Oficina"}));
    EXPECT_EQ(afterYes, std::vector<std::string>{"Oficina"});
    EXPECT_FALSE(deleteEnabled);
    EXPECT_FALSE(KeyExists(ProfileKey(1)));
    EXPECT_EQ(Stored(ProfileKey(2), "ConfigName"), "sz:Oficina");
}

} // namespace
