// The controls' contract: their messages, their state, and the order of the notifications
// their parent receives, with the control on a recording site.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "win32/comctl32/controls.h"
#include "win32/user32/answers.h"

namespace {

using qxhost::Control;
using qxhost::ControlSite;

// The message chooses the table because a bare code does not tell a command from a notification.
// Codes without a name come back as decimal text, which is why button and edit tests expect lines
// such as "0" or "1024". Command codes of different classes overlap: LBN_SELCHANGE and
// CBN_SELCHANGE are both 1 and get the same name.
std::string CodeName(UINT msg, UINT code) {
    static const std::map<UINT, const char*> commands = {
        {CBN_SELCHANGE, "CBN_SELCHANGE"},       {CBN_DROPDOWN, "CBN_DROPDOWN"},
        {CBN_CLOSEUP, "CBN_CLOSEUP"},           {CBN_SELENDOK, "CBN_SELENDOK"},
        {CBN_SELENDCANCEL, "CBN_SELENDCANCEL"}, {CBN_EDITCHANGE, "CBN_EDITCHANGE"},
        {CBN_EDITUPDATE, "CBN_EDITUPDATE"}};
    static const std::map<UINT, const char*> notifies = {{LVN_ITEMCHANGING, "LVN_ITEMCHANGING"},
                                                         {LVN_ITEMCHANGED, "LVN_ITEMCHANGED"},
                                                         {LVN_INSERTITEM, "LVN_INSERTITEM"},
                                                         {LVN_DELETEITEM, "LVN_DELETEITEM"},
                                                         {LVN_DELETEALLITEMS, "LVN_DELETEALLITEMS"},
                                                         {LVN_COLUMNCLICK, "LVN_COLUMNCLICK"},
                                                         {LVN_ITEMACTIVATE, "LVN_ITEMACTIVATE"},
                                                         {NM_CLICK, "NM_CLICK"},
                                                         {NM_DBLCLK, "NM_DBLCLK"},
                                                         {TCN_SELCHANGING, "TCN_SELCHANGING"},
                                                         {TCN_SELCHANGE, "TCN_SELCHANGE"}};
    auto& table = msg == WM_NOTIFY ? notifies : commands;
    auto it = table.find(code);
    return it != table.end() ? it->second : std::to_string(code);
}

// A control's window as the test sees it: the parent's mail is a list of lines, and a test
// may answer a notification or look at the control from inside the handler.
class FakeSite final : public ControlSite {
public:
    // The default id 1019 is the number that appears in the Describe texts below.
    FakeSite(DWORD style, int id = 1019) : style_(style), id_(id) {}
    // No real window stands behind this value. It is there to be compared with the sender named in
    // each message.
    HWND Window() const override { return reinterpret_cast<HWND>(0x4242); }
    int Id() const override { return id_; }
    DWORD Style() const override { return style_; }
    bool Enabled() const override { return enabled; }
    bool Visible() const override { return true; }
    // Each message becomes one line: the sender is checked, the details that matter for its code
    // are added, the line is stored, and then the test's handler gives the result.
    LRESULT SendToParent(UINT msg, WPARAM wParam, LPARAM lParam) override {
        std::string line;
        UINT code = 0;
        if (msg == WM_COMMAND) {
            code = HIWORD(wParam);
            // WM_COMMAND packs the control's id in the low word and the code in the high word,
            // with the window in lParam. WM_NOTIFY carries the same three facts in its NMHDR.
            EXPECT_EQ(id_, LOWORD(wParam));
            EXPECT_EQ(Window(), reinterpret_cast<HWND>(lParam));
            line = CodeName(msg, code);
        } else if (msg == WM_NOTIFY) {
            auto* h = reinterpret_cast<NMHDR*>(lParam);
            code = h->code;
            EXPECT_EQ(Window(), h->hwndFrom);
            EXPECT_EQ(static_cast<UINT_PTR>(id_), h->idFrom);
            line = CodeName(msg, code);
            if (code == LVN_ITEMCHANGING || code == LVN_ITEMCHANGED) {
                auto* n = reinterpret_cast<NMLISTVIEW*>(lParam);
                // States print as old>new in numbers. LVIS_FOCUSED is 1 and LVIS_SELECTED is 2, so
                // "0>3" means that the item gained both and "2>0" that it lost its selection.
                line += " " + std::to_string(n->iItem) + " " + std::to_string(n->uOldState) + ">" +
                        std::to_string(n->uNewState) + " data " + std::to_string(n->lParam);
            } else if (code == LVN_DELETEITEM || code == LVN_INSERTITEM) {
                auto* n = reinterpret_cast<NMLISTVIEW*>(lParam);
                line += " " + std::to_string(n->iItem) + " data " + std::to_string(n->lParam);
            } else if (code == LVN_COLUMNCLICK) {
                line += " " + std::to_string(reinterpret_cast<NMLISTVIEW*>(lParam)->iSubItem);
            } else if (code == NM_CLICK || code == NM_DBLCLK) {
                line += " " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem);
            }
        } else {
            // Messages other than commands and notifications, such as a scroll bar's, show their
            // number and the two halves of wParam.
            line = "msg " + std::to_string(msg) + " " + std::to_string(LOWORD(wParam)) + " " +
                   std::to_string(HIWORD(wParam));
        }
        // The line is stored before the handler runs, so a handler can find its own notification
        // at the back of the list and extend it.
        mail.push_back(line);
        // Without a handler the parent answers 0, which lets a change go ahead in the "changing"
        // notifications tested here.
        return answer ? answer(msg, code, lParam) : 0;
    }
    // The window text lives in the site, not in the control, so tests can set it or read it
    // without sending a message.
    void StoreText(const std::string& t) override { text = t; }
    std::string StoredText() const override { return text; }
    // Leaves a line in the same list as the notifications, so a test can see that the group is
    // cleared before the click is reported.
    void UncheckGroupRadios() override { mail.push_back("uncheck group"); }

    // Returns the lines since the last call and leaves the list empty.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(mail);
        return out;
    }

    std::vector<std::string> mail;
    std::function<LRESULT(UINT msg, UINT code, LPARAM lParam)> answer;
    std::string text;
    bool enabled = true;

private:
    DWORD style_;
    int id_;
};

using Lines = std::vector<std::string>;

struct Fixture {
    Fixture(const Fixture&) = delete; // the control holds on to its site
    explicit Fixture(const char* cls, DWORD style, std::string initialText = "") : site(style) {
        // The text is in place before the control is made, so the control starts with it and no
        // message or notification is involved.
        site.text = std::move(initialText);
        control = qxhost::MakeControl(cls, site);
    }
    LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
        // The odd starting value exposes a control that claims a message but never sets its
        // result.
        LRESULT r = -12345;
        // Send demands that the control handles the message. A test for a message that must be
        // left alone calls Message directly.
        EXPECT_TRUE(control->Message(msg, wParam, lParam, &r)) << "message " << msg;
        return r;
    }
    LRESULT SendText(UINT msg, WPARAM wParam, const char* text) {
        return Send(msg, wParam, reinterpret_cast<LPARAM>(text));
    }
    // The site is declared before the control, so it is built first and destroyed last; the
    // control's reference to it stays valid throughout.
    FakeSite site;
    std::unique_ptr<Control> control;
};

// ---- Combo box ----

TEST(ComboBox, ItemMessages) {
    Fixture f("ComboBox", CBS_DROPDOWNLIST);
    // The steps share one combo box, so each starts from the list and selection the previous one
    // left. The selection follows its item: with index 2 selected, an insert at 0 makes it 3,
    // deleting index 0 makes it 2 again, and deleting the selected item gives -1. A search starts
    // after the index in wParam, and -1 means from the top.
    struct Step {
        const char* what;
        UINT msg;
        WPARAM wParam;
        const char* text;
        LRESULT result;
        const char* items;
        int sel;
    } steps[] = {
        {"add", CB_ADDSTRING, 0, "Casa", 0, "\"Casa\"", -1},
        {"add at the end", CB_ADDSTRING, 0, "Oficina", 1, "\"Casa\", \"Oficina\"", -1},
        {"insert at 0", CB_INSERTSTRING, 0, "Aeropuerto", 0,
         "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"insert -1 appends", CB_INSERTSTRING, static_cast<WPARAM>(-1), "Zoo", 3,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", -1},
        {"insert past the end", CB_INSERTSTRING, 9, "x", CB_ERR,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", -1},
        {"select", CB_SETCURSEL, 2, nullptr, 2, "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"",
         2},
        {"insert before the selection moves it", CB_INSERTSTRING, 0, "A", 0,
         "\"A\", \"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 3},
        {"delete before the selection", CB_DELETESTRING, 0, nullptr, 4,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 2},
        {"find exact, no letter case", CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "oficina", 2,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 2},
        {"find exact wraps after the start", CB_FINDSTRINGEXACT, 2, "casa", 1,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 2},
        {"find exact is not a prefix search", CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "Ofi",
         CB_ERR, "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 2},
        {"find prefix", CB_FINDSTRING, static_cast<WPARAM>(-1), "ofi", 2,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 2},
        {"select by prefix", CB_SELECTSTRING, static_cast<WPARAM>(-1), "Z", 3,
         "\"Aeropuerto\", \"Casa\", \"Oficina\", \"Zoo\"", 3},
        {"delete the selection clears it", CB_DELETESTRING, 3, nullptr, 3,
         "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"delete out of range", CB_DELETESTRING, 3, nullptr, CB_ERR,
         "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"select out of range clears", CB_SETCURSEL, 7, nullptr, CB_ERR,
         "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"count", CB_GETCOUNT, 0, nullptr, 3, "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"text length", CB_GETLBTEXTLEN, 1, nullptr, 4, "\"Aeropuerto\", \"Casa\", \"Oficina\"",
         -1},
        {"text length out of range", CB_GETLBTEXTLEN, 3, nullptr, CB_ERR,
         "\"Aeropuerto\", \"Casa\", \"Oficina\"", -1},
        {"reset", CB_RESETCONTENT, 0, nullptr, 0, "", -1},
        {"find in an empty list", CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "Casa", CB_ERR, "",
         -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Steps without a text pass a null pointer, which arrives as lParam 0.
        EXPECT_EQ(s.result, f.SendText(s.msg, s.wParam, s.text));
        EXPECT_EQ(s.sel, f.Send(CB_GETCURSEL));
        std::string d = f.control->Describe();
        // The brackets are part of the search, so the whole list must match and not just a piece
        // of it; an empty list must print as "[]".
        EXPECT_NE(std::string::npos, d.find(std::string("[") + s.items + "]")) << d;
    }
    EXPECT_EQ(Lines{}, f.site.Take()); // a program's changes notify nobody
}

TEST(ComboBox, TextItemDataAndSortedAdds) {
    Fixture f("COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT);
    for (const char* t : {"perfil b", "Perfil A", "perfil c"})
        f.SendText(CB_ADDSTRING, 0, t);
    EXPECT_NE(std::string::npos,
              f.control->Describe().find("[\"Perfil A\", \"perfil b\", \"perfil c\"]"));
    // Item data belongs to one entry: index 1 gets a value and index 0 still reads 0.
    EXPECT_EQ(0, f.Send(CB_SETITEMDATA, 1, static_cast<LPARAM>(32905)));
    EXPECT_EQ(32905, f.Send(CB_GETITEMDATA, 1));
    EXPECT_EQ(0, f.Send(CB_GETITEMDATA, 0));
    EXPECT_EQ(CB_ERR, f.Send(CB_GETITEMDATA, 5));
    EXPECT_EQ(CB_ERR, f.Send(CB_SETITEMDATA, 5, static_cast<LPARAM>(1)));
    char buf[32] = {};
    // The result counts characters without the terminator, so "perfil c" gives 8.
    EXPECT_EQ(8, f.Send(CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf)));
    EXPECT_STREQ("perfil c", buf);
    EXPECT_EQ(CB_ERR, f.Send(CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buf)));
    // The window text of a drop-down list is its selected item, cut to the caller's buffer.
    f.Send(CB_SETCURSEL, 1);
    EXPECT_EQ("perfil b", f.site.text);
    char small[5];
    // Five bytes hold four characters and the terminator, and the result is the number copied.
    // WM_GETTEXTLENGTH below still reports the full 8.
    EXPECT_EQ(4, f.Send(WM_GETTEXT, sizeof(small), reinterpret_cast<LPARAM>(small)));
    EXPECT_STREQ("perf", small);
    EXPECT_EQ(8, f.Send(WM_GETTEXTLENGTH));
    // A buffer size of 0 leaves no room even for a terminator, so nothing is copied.
    EXPECT_EQ(0, f.Send(WM_GETTEXT, 0, reinterpret_cast<LPARAM>(small)));
    // Setting the text of a drop-down list selects the item that has it.
    EXPECT_EQ(TRUE, f.SendText(WM_SETTEXT, 0, "PERFIL C"));
    // "PERFIL C" found "perfil c", so letter case does not matter. A text that no item has gives
    // CB_ERR.
    EXPECT_EQ(2, f.Send(CB_GETCURSEL));
    EXPECT_EQ(CB_ERR, f.SendText(WM_SETTEXT, 0, "none"));
}

TEST(ComboBox, UserChoiceNotifiesInWin32Order) {
    // The mail lists what the parent sees at the moment of each notification: the code, then the
    // selection and text it would read from inside its handler.
    struct Case {
        const char* name;
        DWORD style;
        bool cancel;
        Lines mail;
    } cases[] = {
        {"drop-down list",
         CBS_DROPDOWNLIST,
         false,
         {"CBN_DROPDOWN", "CBN_SELCHANGE sel 1 text \"Oficina\"",
          "CBN_SELENDOK sel 1 text \"Oficina\"", "CBN_CLOSEUP sel 1 text \"Oficina\""}},
        // The edit of a drop-down combo shows the item only after CBN_SELCHANGE.
        {"drop-down with edit",
         CBS_DROPDOWN,
         false,
         {"CBN_DROPDOWN", "CBN_SELCHANGE sel 1 text \"Casa\"",
          "CBN_SELENDOK sel 1 text \"Oficina\"", "CBN_CLOSEUP sel 1 text \"Oficina\""}},
        {"simple combo has no list to drop",
         CBS_SIMPLE,
         false,
         {"CBN_SELCHANGE sel 1 text \"Casa\"", "CBN_SELENDOK sel 1 text \"Oficina\""}},
        {"cancelled choice",
         CBS_DROPDOWNLIST,
         true,
         {"CBN_DROPDOWN", "CBN_SELENDCANCEL sel 0 text \"Casa\"",
          "CBN_CLOSEUP sel 0 text \"Casa\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("ComboBox", c.style);
        f.SendText(CB_ADDSTRING, 0, "Casa");
        f.SendText(CB_ADDSTRING, 0, "Oficina");
        // Selecting by program gives every style the same start. The text is also set by hand, so
        // that the old text is "Casa" whatever the style does with it.
        f.Send(CB_SETCURSEL, 0);
        f.site.text = "Casa";
        // The handler reads the selection and the text while the notification is delivered.
        f.site.answer = [&](UINT, UINT, LPARAM) -> LRESULT {
            LRESULT sel = -1;
            // Asking the control while it is still inside its own notification checks that its
            // state is already up to date at that point, not just afterwards.
            f.control->Message(CB_GETCURSEL, 0, 0, &sel);
            bool dropped = false;
            LRESULT d = 0;
            f.control->Message(CB_GETDROPPEDSTATE, 0, 0, &d);
            dropped = d != 0;
            // This is the line SendToParent has just stored. The reference holds because the
            // queries above add no mail of their own.
            std::string& last = f.site.mail.back();
            if (last != "CBN_DROPDOWN")
                last += " sel " + std::to_string(sel) + " text \"" + f.site.text + "\"";
            else
                EXPECT_TRUE(dropped || c.style == CBS_SIMPLE);
            return 0;
        };
        EXPECT_TRUE(c.cancel ? f.control->CancelChoice() : f.control->Choose(1));
        EXPECT_EQ(c.mail, f.site.Take());
        // Whether the choice was made or cancelled, the list must be closed at the end.
        LRESULT dropped = f.Send(CB_GETDROPPEDSTATE);
        EXPECT_EQ(0, dropped);
    }
}

TEST(ComboBox, DisabledOrOutOfRangeChoicesDoNothing) {
    Fixture f("ComboBox", CBS_DROPDOWNLIST);
    f.SendText(CB_ADDSTRING, 0, "Casa");
    EXPECT_FALSE(f.control->Choose(1));
    f.site.enabled = false;
    // Index 0 exists, so the refusal here comes from the disabled state. The choice above failed
    // on an enabled control because its index was out of range.
    EXPECT_FALSE(f.control->Choose(0));
    EXPECT_FALSE(f.control->CancelChoice());
    EXPECT_EQ(Lines{}, f.site.Take());
    EXPECT_EQ(-1, f.Send(CB_GETCURSEL));
    EXPECT_NE(std::string::npos, f.control->Describe().find("combo 1019 disabled sel -1"));
}

// ---- List view ----

// Two columns and the items (text, item data).
void FillList(Fixture& f, std::vector<std::pair<const char*, LPARAM>> items) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = const_cast<char*>("Nombre");
    col.cx = 120;
    // The result is the index of the new column, so "Nombre" is 0 and "Canal" is 1.
    EXPECT_EQ(0, f.Send(LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col)));
    col.pszText = const_cast<char*>("Canal");
    col.cx = 50;
    EXPECT_EQ(1, f.Send(LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&col)));
    int i = 0;
    for (auto& [text, data] : items) {
        // The mask tells the list view which fields to read. Subitem texts are not set here, so
        // the "Canal" column stays empty until a test fills it.
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        // Each item is inserted at the next index, so the items keep the order of the argument.
        it.iItem = i++;
        // The same record serves for reading texts back, so its pointer is not const; an insert
        // only reads from it.
        it.pszText = const_cast<char*>(text);
        it.lParam = data;
        // Each insert sends LVN_INSERTITEM, so callers empty the site's mail before the action
        // they want to test.
        f.Send(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
}

TEST(ListView, NotificationsOfUserAndProgramChanges) {
    // Each case acts on a new list of three items with data 10, 20 and 30, and the mail is what
    // that action alone caused. A double click contains a whole single click: the state change and
    // NM_CLICK come first, then NM_DBLCLK and LVN_ITEMACTIVATE.
    struct Case {
        const char* name;
        DWORD style;
        std::function<void(Fixture&)> act;
        Lines mail;
    } cases[] = {
        {"click selects and focuses",
         LVS_SINGLESEL,
         [](Fixture& f) { f.control->Choose(1); },
         {"LVN_ITEMCHANGING 1 0>3 data 20", "LVN_ITEMCHANGED 1 0>3 data 20", "NM_CLICK 1"}},
        {"a second click moves selection and focus, the old item first",
         LVS_SINGLESEL,
         [](Fixture& f) {
             f.control->Choose(0);
             // Drops the mail of the first click, so the expected lines show only the move from
             // item 0 to item 2.
             f.site.Take();
             f.control->Choose(2);
         },
         {"LVN_ITEMCHANGING 0 3>0 data 10", "LVN_ITEMCHANGED 0 3>0 data 10",
          "LVN_ITEMCHANGING 2 0>3 data 30", "LVN_ITEMCHANGED 2 0>3 data 30", "NM_CLICK 2"}},
        {"selecting by program in a single-selection list deselects the other",
         LVS_SINGLESEL,
         [](Fixture& f) {
             LVITEMA s{};
             // The mask limits the change to the selected bit. The focus stays out of it, so the
             // lines read 0>2 where a click gives 0>3.
             s.state = s.stateMask = LVIS_SELECTED;
             f.Send(LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&s));
             // The style allows one selected item, so item 0 goes 2>0 before item 1 goes 0>2, each
             // with its own pair of notifications.
             f.Send(LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&s));
         },
         {"LVN_ITEMCHANGING 0 0>2 data 10", "LVN_ITEMCHANGED 0 0>2 data 10",
          "LVN_ITEMCHANGING 0 2>0 data 10", "LVN_ITEMCHANGED 0 2>0 data 10",
          "LVN_ITEMCHANGING 1 0>2 data 20", "LVN_ITEMCHANGED 1 0>2 data 20"}},
        {"state -1 reaches every item; no change, no notification",
         0,
         [](Fixture& f) {
             LVITEMA s{};
             s.state = 0;
             s.stateMask = LVIS_SELECTED;
             // Nothing is selected yet, so clearing the selection changes no item and sends no
             // mail. The six expected lines come from the second call.
             f.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&s));
             s.state = LVIS_SELECTED;
             f.Send(LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&s));
         },
         {"LVN_ITEMCHANGING 0 0>2 data 10", "LVN_ITEMCHANGED 0 0>2 data 10",
          "LVN_ITEMCHANGING 1 0>2 data 20", "LVN_ITEMCHANGED 1 0>2 data 20",
          "LVN_ITEMCHANGING 2 0>2 data 30", "LVN_ITEMCHANGED 2 0>2 data 30"}},
        {"column click",
         0,
         [](Fixture& f) {
             EXPECT_TRUE(f.control->ClickColumn(1));
             // The list has columns 0 and 1, so index 2 is refused without a notification.
             EXPECT_FALSE(f.control->ClickColumn(2));
         },
         {"LVN_COLUMNCLICK 1"}},
        {"no column clicks without sort headers",
         LVS_NOSORTHEADER,
         [](Fixture& f) { EXPECT_FALSE(f.control->ClickColumn(0)); },
         {}},
        {"delete one item",
         0,
         [](Fixture& f) { EXPECT_EQ(TRUE, f.Send(LVM_DELETEITEM, 1)); },
         {"LVN_DELETEITEM 1 data 20"}},
        {"delete all: every item is told unless the parent declines",
         0,
         [](Fixture& f) { EXPECT_EQ(TRUE, f.Send(LVM_DELETEALLITEMS)); },
         {"LVN_DELETEALLITEMS", "LVN_DELETEITEM 0 data 10", "LVN_DELETEITEM 1 data 20",
          "LVN_DELETEITEM 2 data 30"}},
        {"delete all, parent answers TRUE",
         0,
         [](Fixture& f) {
             f.site.answer = [](UINT, UINT code, LPARAM) -> LRESULT {
                 // TRUE for LVN_DELETEALLITEMS means that the parent does not want a notification
                 // for each item. The items are deleted all the same, and the call still returns
                 // TRUE.
                 return code == LVN_DELETEALLITEMS;
             };
             EXPECT_EQ(TRUE, f.Send(LVM_DELETEALLITEMS));
         },
         {"LVN_DELETEALLITEMS"}},
        {"double click",
         0,
         [](Fixture& f) { f.control->DoubleClick(0); },
         {"LVN_ITEMCHANGING 0 0>3 data 10", "LVN_ITEMCHANGED 0 0>3 data 10", "NM_CLICK 0",
          "NM_DBLCLK 0", "LVN_ITEMACTIVATE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("SysListView32", LVS_REPORT | c.style);
        FillList(f, {{"Alfa", 10}, {"Beta", 20}, {"Gamma", 30}});
        // Besides checking the inserts, this Take clears their lines before the case begins.
        EXPECT_EQ((Lines{"LVN_INSERTITEM 0 data 10", "LVN_INSERTITEM 1 data 20",
                         "LVN_INSERTITEM 2 data 30"}),
                  f.site.Take());
        c.act(f);
        EXPECT_EQ(c.mail, f.site.Take());
    }
}

TEST(ListView, ItemChangingVetoKeepsTheState) {
    Fixture f("SysListView32", LVS_REPORT | LVS_SINGLESEL);
    FillList(f, {{"Alfa", 10}, {"Beta", 20}});
    f.site.Take();
    // The comparison yields 1 for LVN_ITEMCHANGING, which refuses the change, and 0 for other
    // codes.
    f.site.answer = [](UINT, UINT code, LPARAM) -> LRESULT { return code == LVN_ITEMCHANGING; };
    f.control->Choose(1);
    // A refusal stops the state change and its LVN_ITEMCHANGED, but the click itself is still
    // reported.
    EXPECT_EQ((Lines{"LVN_ITEMCHANGING 1 0>3 data 20", "NM_CLICK 1"}), f.site.Take());
    EXPECT_EQ(0, f.Send(LVM_GETITEMSTATE, 1, static_cast<LPARAM>(LVIS_SELECTED)));
    // Starting from -1 searches from the first item, and a result of -1 means that no item is
    // selected.
    EXPECT_EQ(-1, f.Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

int CALLBACK ByDataDescending(LPARAM a, LPARAM b, LPARAM sortParam) {
    // The values compared are the items' own data, not their indexes. The 77 given to
    // LVM_SORTITEMS must arrive here unchanged.
    EXPECT_EQ(77, sortParam);
    // A positive result puts a after b: for 10 and 30 it is 1, so 30 comes first. Equal data gives
    // 0.
    return a < b ? 1 : a > b ? -1 : 0;
}

TEST(ListView, SortKeepsSubitemsStatesAndData) {
    Fixture f("SysListView32", LVS_REPORT);
    // The data 10, 30, 20, 30 sorts to 30, 30, 20, 10, which is Beta, Delta, Gamma, Alfa. The
    // repeated 30 is there to test ties.
    FillList(f, {{"Alfa", 10}, {"Beta", 30}, {"Gamma", 20}, {"Delta", 30}});
    LVITEMA sub{};
    // Subitem 1 is the "Canal" column. Each item gets a different text there, so a subitem left
    // behind by the sort would show.
    sub.iSubItem = 1;
    const char* channels[] = {"1", "6", "11", "3"};
    for (WPARAM i = 0; i < 4; ++i) {
        sub.pszText = const_cast<char*>(channels[i]);
        EXPECT_EQ(TRUE, f.Send(LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub)));
    }
    LVITEMA s{};
    s.state = s.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    f.Send(LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&s));
    // The inserts and the state change have sent mail; it is dropped so that the silence of the
    // sort can be checked.
    f.site.Take();
    EXPECT_EQ(TRUE, f.Send(LVM_SORTITEMS, 77, reinterpret_cast<LPARAM>(&ByDataDescending)));
    EXPECT_EQ(Lines{}, f.site.Take()); // sorting notifies nobody
    // Equal keys keep their order (Beta before Delta).
    EXPECT_EQ("listview 1019 columns [\"Nombre\" 120, \"Canal\" 50]\n"
              "  0 [\"Beta\", \"6\"]\n"
              "  1 [\"Delta\", \"3\"]\n"
              "  2 selected focused [\"Gamma\", \"11\"]\n"
              "  3 [\"Alfa\", \"1\"]",
              f.control->Describe());
    EXPECT_EQ(2, f.Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    EXPECT_EQ(2, f.Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    EXPECT_EQ(1, f.Send(LVM_GETSELECTEDCOUNT));
    LVITEMA get{};
    char buf[4];
    get.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    get.iItem = 2;
    // The text comes from subitem 1, while the data and the state belong to the item as a whole.
    // One call therefore gives "11", 20 and the selected bit for Gamma.
    get.iSubItem = 1;
    get.pszText = buf;
    get.cchTextMax = sizeof(buf);
    // The reply holds just the bits asked for. The item is focused too, but that bit stays out, so
    // the state equals LVIS_SELECTED exactly.
    get.stateMask = LVIS_SELECTED;
    EXPECT_EQ(TRUE, f.Send(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_STREQ("11", buf);
    EXPECT_EQ(20, get.lParam);
    EXPECT_EQ(static_cast<UINT>(LVIS_SELECTED), get.state);
    // Texts are cut to the caller's buffer; a bad index or no compare function fails.
    LVITEMA tiny{};
    char two[2];
    tiny.pszText = two;
    tiny.cchTextMax = sizeof(two);
    // Two bytes hold one character and the terminator, so "Beta" becomes "B" and the result is 1.
    EXPECT_EQ(1, f.Send(LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&tiny)));
    EXPECT_STREQ("B", two);
    EXPECT_EQ(FALSE, f.Send(LVM_SETITEMTEXTA, 9, reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(FALSE, f.Send(LVM_SORTITEMS, 0, 0));
    LVFINDINFOA find{};
    find.flags = LVFI_PARAM;
    find.lParam = 10;
    // Item data 10 belongs to Alfa, which the sort moved to index 3. A start of -1 includes the
    // first item in the search.
    EXPECT_EQ(3, f.Send(LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    find.flags = LVFI_STRING;
    find.psz = "delta";
    // The search text is "delta" and the item is "Delta", so letter case does not matter.
    EXPECT_EQ(1, f.Send(LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

// ---- Buttons, edits, tabs, progress ----

TEST(Button, ClicksChecksAndRadioGroups) {
    // The line "0" is BN_CLICKED, which has no name in the table. A three-state box goes from
    // unchecked to checked to indeterminate, so two clicks end there. An automatic radio button
    // clears its group on the first click only, since it is already checked at the second, yet
    // both clicks are reported. A group box ignores the click.
    struct Case {
        DWORD style;
        int clicks;
        LRESULT check;
        Lines mail;
    } cases[] = {
        {BS_PUSHBUTTON, 1, BST_UNCHECKED, {"0"}},
        {BS_AUTOCHECKBOX, 1, BST_CHECKED, {"0"}},
        {BS_AUTOCHECKBOX, 2, BST_UNCHECKED, {"0", "0"}},
        {BS_CHECKBOX, 1, BST_UNCHECKED, {"0"}}, // the owner checks a plain check box
        {BS_AUTO3STATE, 2, BST_INDETERMINATE, {"0", "0"}},
        {BS_AUTORADIOBUTTON, 2, BST_CHECKED, {"uncheck group", "0", "0"}},
        {BS_RADIOBUTTON, 1, BST_UNCHECKED, {"0"}},
        {BS_GROUPBOX, 1, BST_UNCHECKED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        Fixture f("Button", c.style);
        for (int i = 0; i < c.clicks; ++i)
            f.control->Click();
        EXPECT_EQ(c.check, f.Send(BM_GETCHECK));
        EXPECT_EQ(c.mail, f.site.Take());
    }
    Fixture f("Button", BS_AUTOCHECKBOX);
    f.Send(BM_SETCHECK, BST_CHECKED);
    EXPECT_EQ(Lines{}, f.site.Take()); // BM_SETCHECK does not notify
    EXPECT_EQ(BST_CHECKED, f.Send(BM_GETCHECK));
    f.Send(BM_SETCHECK, BST_INDETERMINATE); // a two-state box stays two-state
    EXPECT_EQ(BST_CHECKED, f.Send(BM_GETCHECK));
    f.site.enabled = false;
    // A disabled button refuses the click, and its check mark stays as it was.
    EXPECT_FALSE(f.control->Click());
    EXPECT_EQ(BST_CHECKED, f.Send(BM_GETCHECK));
}

TEST(Edit, LimitsBindTypingAndTextIsCutToTheBuffer) {
    Fixture f("Edit", ES_AUTOHSCROLL);
    // An edit that was never given a limit reports 30000.
    EXPECT_EQ(30000, f.Send(EM_GETLIMITTEXT));
    f.Send(EM_LIMITTEXT, 4);
    EXPECT_TRUE(f.control->Type("ab"));
    // Typing works one character at a time, so "ab" gives two pairs of notifications.
    EXPECT_EQ((Lines{"1024", "768", "1024", "768"}), f.site.Take()); // EN_UPDATE, EN_CHANGE
    EXPECT_EQ(TRUE, f.Send(EM_GETMODIFY));
    // A program's text is not limited and reports one change.
    EXPECT_EQ(TRUE, f.SendText(WM_SETTEXT, 0, "0123456789"));
    EXPECT_EQ((Lines{"1024", "768"}), f.site.Take());
    // Typing had set the modified flag; WM_SETTEXT clears it, because the new text is not the
    // user's edit.
    EXPECT_EQ(FALSE, f.Send(EM_GETMODIFY));
    EXPECT_EQ(10, f.Send(WM_GETTEXTLENGTH));
    char buf[6];
    // Six bytes take five characters and the terminator, while the full length of 10 is still
    // reported above.
    EXPECT_EQ(5, f.Send(WM_GETTEXT, sizeof(buf), reinterpret_cast<LPARAM>(buf)));
    EXPECT_STREQ("01234", buf);
    // A program's replacement is cut at the limit.
    f.SendText(WM_SETTEXT, 0, "ab");
    f.Send(EM_SETSEL, 2, 2);
    f.site.Take();
    // The caret stands after "ab" and the limit of 4 leaves room for two more, so "cd" goes in and
    // "ef" is lost. The cut is reported by 1281, EN_MAXTEXT, after the update and the change.
    f.SendText(EM_REPLACESEL, 0, "cdef");
    EXPECT_EQ("abcd", f.site.text);
    EXPECT_EQ((Lines{"1024", "768", "1281"}), f.site.Take());
    Fixture ro("Edit", ES_READONLY);
    EXPECT_FALSE(ro.control->Type("x"));
    // The read-only edit still handles the character, but its text does not change.
    ro.Send(WM_CHAR, 'x');
    EXPECT_EQ("", ro.site.text);
}

// The keyboard into a single-line edit: each case starts from a text with a selection (the
// caret at its second number) and sends WM_CHAR and WM_KEYDOWN as the message loop would.
TEST(Edit, TypingEditsAtTheCaret) {
    // One keystroke as the control receives it: a WM_CHAR with a character or a WM_KEYDOWN with a
    // virtual key.
    struct Input {
        UINT msg;
        WPARAM key;
    };
    auto chars = [](const char* text) {
        std::vector<Input> in;
        for (const char* c = text; *c; ++c)
            in.push_back({WM_CHAR, static_cast<unsigned char>(*c)});
        return in;
    };
    auto keys = [](std::initializer_list<WPARAM> vks) {
        std::vector<Input> in;
        for (WPARAM vk : vks)
            in.push_back({WM_KEYDOWN, vk});
        return in;
    };
    // The first list is taken by value, so it can be extended and returned without touching the
    // caller's.
    auto join = [](std::vector<Input> a, const std::vector<Input>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string U = "1024", C = "768", M = "1281"; // EN_UPDATE, EN_CHANGE, EN_MAXTEXT
    // A limit of 0 leaves the default in place. In the caret case, Home, Right, End and Left move
    // from 2 to 0, 1, 4 and 3, so "_" lands before the last letter and the caret ends at 4. With 1
    // to 3 selected, Right stops at the selection's end, 3, and does not go on to 4. With limit 3
    // and "ab", the "c" fits, and "d" and "e" each bring EN_MAXTEXT.
    struct Case {
        const char* name;
        DWORD style;
        size_t limit;
        const char* text;
        int selStart, selEnd;
        std::vector<Input> input;
        const char* expected;
        DWORD caret; // the selection afterwards is empty, at this place
        Lines mail;
        size_t beeps;
    } cases[] = {
        {"inserts at the caret", 0, 0, "Cas", 1, 1, chars("x"), "Cxas", 2, {U, C}, 0},
        {"replaces the selection", 0, 0, "Casa", 0, 4, chars("Of"), "Of", 2, {U, C, U, C}, 0},
        {"backspace takes the character before",
         0,
         0,
         "Casa",
         4,
         4,
         chars("\b\b"),
         "Ca",
         2,
         {U, C, U, C},
         0},
        {"backspace takes the selection alone",
         0,
         0,
         "Casa",
         1,
         3,
         chars("\b"),
         "Ca",
         1,
         {U, C},
         0},
        {"backspace at the start does nothing", 0, 0, "Casa", 0, 0, chars("\b"), "Casa", 0, {}, 0},
        {"delete takes the character after",
         0,
         0,
         "Casa",
         0,
         0,
         keys({VK_DELETE}),
         "asa",
         0,
         {U, C},
         0},
        {"delete at the end does nothing", 0, 0, "Casa", 4, 4, keys({VK_DELETE}), "Casa", 4, {}, 0},
        {"caret keys move without changes",
         0,
         0,
         "Casa",
         2,
         2,
         join(keys({VK_HOME, VK_RIGHT, VK_END, VK_LEFT}), chars("_")),
         "Cas_a",
         4,
         {U, C},
         0},
        {"an arrow drops the selection at its edge",
         0,
         0,
         "Casa",
         1,
         3,
         join(keys({VK_RIGHT}), chars("!")),
         "Cas!a",
         4,
         {U, C},
         0},
        {"the limit refuses each key over it",
         0,
         3,
         "ab",
         2,
         2,
         chars("cde"),
         "abc",
         3,
         {U, C, M, M},
         0},
        {"a full field takes a replacement of its selection",
         0,
         3,
         "abc",
         0,
         3,
         chars("x"),
         "x",
         1,
         {U, C},
         0},
        {"digits only, others beep",
         ES_NUMBER,
         0,
         "",
         0,
         0,
         chars("1a2"),
         "12",
         2,
         {U, C, U, C},
         1},
        {"upper case", ES_UPPERCASE, 0, "", 0, 0, chars("ab1"), "AB1", 3, {U, C, U, C, U, C}, 0},
        {"lower case", ES_LOWERCASE, 0, "", 0, 0, chars("Ab"), "ab", 2, {U, C, U, C}, 0},
        {"tab, enter and escape are the dialog's",
         0,
         0,
         "ab",
         2,
         2,
         chars("\t\r\x1b"),
         "ab",
         2,
         {},
         0},
        {"the code page's letters",
         0,
         0,
         "",
         0,
         0,
         chars("Cl\xE9"),
         "Cl\xE9",
         3,
         {U, C, U, C, U, C},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("Edit", c.style, c.text);
        if (c.limit)
            f.Send(EM_LIMITTEXT, c.limit);
        f.Send(EM_SETSEL, static_cast<WPARAM>(c.selStart), c.selEnd);
        // Mail from the setup is dropped, so that what follows comes from the keys alone.
        f.site.Take();
        // The list of beeps is not reset between cases, so each case counts the ones added since
        // this point.
        const size_t beeps = qxhost::DesktopBeeps().size();
        for (const Input& in : c.input) {
            LRESULT r = -1;
            // An lParam of 1 stands for a single key press. Keys that change nothing, such as Tab
            // or Backspace at the start, must still count as handled with result 0.
            EXPECT_TRUE(f.control->Message(in.msg, in.key, 1, &r));
            EXPECT_EQ(0, r);
        }
        EXPECT_EQ(c.expected, f.site.text);
        // The value 99 is beyond any text used here, so a position that EM_GETSEL failed to write
        // would show.
        DWORD start = 99, end = 99;
        f.Send(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(c.caret, start);
        EXPECT_EQ(c.caret, end);
        EXPECT_EQ(c.mail, f.site.Take());
        EXPECT_EQ(c.beeps, qxhost::DesktopBeeps().size() - beeps);
    }
    // F1 and other keys are left to the default window procedure.
    Fixture f("Edit", 0);
    LRESULT r = 0;
    // FALSE means that the control did not take the message, so this calls Message directly; Send
    // would report a failure.
    EXPECT_FALSE(f.control->Message(WM_KEYDOWN, VK_F1, 1, &r));
}

TEST(TabControl, SelectionChangeCanBeRefused) {
    Fixture f("SysTabControl32", 0);
    TCITEMA t{};
    t.mask = TCIF_TEXT;
    for (const char* text : {"Resultados", "Hist\xF3rico", "Registro"}) {
        t.pszText = const_cast<char*>(text);
        // Index 9 is past the last tab, which a tab control takes as "append", so the tabs keep
        // the order of the list.
        f.Send(TCM_INSERTITEMA, 9, reinterpret_cast<LPARAM>(&t));
    }
    // The first tab inserted becomes the selected one without a TCM_SETCURSEL.
    EXPECT_EQ(0, f.Send(TCM_GETCURSEL));
    // The result is the previous selection, 0, and not the new one.
    EXPECT_EQ(0, f.Send(TCM_SETCURSEL, 2)); // a program's selection is silent
    EXPECT_EQ(Lines{}, f.site.Take());
    f.control->Choose(1);
    EXPECT_EQ((Lines{"TCN_SELCHANGING", "TCN_SELCHANGE"}), f.site.Take());
    EXPECT_EQ(1, f.Send(TCM_GETCURSEL));
    f.site.answer = [](UINT, UINT code, LPARAM) -> LRESULT { return code == TCN_SELCHANGING; };
    f.control->Choose(0);
    // The refusal comes before the change, so TCN_SELCHANGE is never sent and tab 1 stays
    // selected.
    EXPECT_EQ((Lines{"TCN_SELCHANGING"}), f.site.Take());
    EXPECT_EQ(1, f.Send(TCM_GETCURSEL));
    EXPECT_EQ(TRUE, f.Send(TCM_DELETEITEM, 0));
    // Tab 1 was selected and now stands at index 0, because the tab before it was deleted.
    EXPECT_EQ(0, f.Send(TCM_GETCURSEL)); // the selection follows its tab
    EXPECT_EQ(-1, f.Send(TCM_SETCURSEL, 5));
}

TEST(ProgressBar, RangePositionAndSteps) {
    Fixture f("msctls_progress32", 0);
    // The setters return the old value and the last column is the position afterwards. Stepping by
    // 4 from 19 gives 23, which is past 20, so the length of the range is taken off and 3 remains.
    // The new range 10 to 30 then pulls the 3 up to 10.
    struct Step {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        int pos;
    } steps[] = {
        {PBM_SETRANGE, 0, MAKELPARAM(0, 20), MAKELONG(0, 100), 0},
        {PBM_SETPOS, 15, 0, 0, 15},
        {PBM_SETPOS, 50, 0, 15, 20}, // clamped to the range
        {PBM_DELTAPOS, static_cast<WPARAM>(-5), 0, 20, 15},
        {PBM_SETSTEP, 4, 0, 10, 15},
        {PBM_STEPIT, 0, 0, 15, 19},
        {PBM_STEPIT, 0, 0, 19, 3}, // past the end it starts over
        {PBM_SETRANGE32, 10, 30, MAKELONG(0, 20), 10},
        {PBM_GETRANGE, TRUE, 0, 10, 10},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.msg);
        EXPECT_EQ(s.result, f.Send(s.msg, s.wParam, s.lParam));
        // The position is read after each step, since a new range can move it as well.
        EXPECT_EQ(s.pos, f.Send(PBM_GETPOS));
    }
    EXPECT_EQ("progress 1019 10 of 10..30", f.control->Describe());
}

TEST(ListBox, ItemsSelectionAndNotifyStyle) {
    struct Case {
        DWORD style;
        Lines mail;
    } cases[] = {
        // A click: LBN_SELCHANGE; a double click: LBN_SELCHANGE, LBN_DBLCLK.
        {LBS_NOTIFY,
         {CodeName(WM_COMMAND, LBN_SELCHANGE), CodeName(WM_COMMAND, LBN_SELCHANGE),
          CodeName(WM_COMMAND, LBN_DBLCLK)}},
        {0, {}}, // without LBS_NOTIFY the parent hears nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        Fixture f("ListBox", c.style | LBS_SORT);
        for (const char* name : {"RedB", "reda", "Casa"})
            f.SendText(LB_ADDSTRING, 0, name);
        // Sorting ignores letter case: by plain byte values "RedB" would come before "reda".
        EXPECT_NE(std::string::npos, f.control->Describe().find("[\"Casa\", \"reda\", \"RedB\"]"));
        EXPECT_EQ(1, f.SendText(LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "REDA"));
        // An exact search needs the whole text, and "Red" is only the beginning of two items.
        EXPECT_EQ(LB_ERR, f.SendText(LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "Red"));
        EXPECT_EQ(LB_ERR, f.Send(LB_GETTEXTLEN, 3));
        EXPECT_TRUE(f.control->Choose(2));
        EXPECT_EQ(2, f.Send(LB_GETCURSEL));
        EXPECT_EQ(1, f.Send(LB_GETSEL, 2));
        EXPECT_TRUE(f.control->DoubleClick(0));
        // There are three items, so index 3 is refused and adds nothing to the expected mail.
        EXPECT_FALSE(f.control->Choose(3));
        EXPECT_EQ(c.mail, f.site.Take());
        // The result is the number of items left. The double click had moved the selection to item
        // 0, which is the one deleted.
        EXPECT_EQ(2, f.Send(LB_DELETESTRING, 0)); // the selected item goes: no selection
        EXPECT_EQ(LB_ERR, f.Send(LB_GETCURSEL));
    }
}

TEST(ScrollBar, PositionStaysInRangeAndTheParentScrolls) {
    Fixture f("ScrollBar", SBS_VERT);
    // SBM_SETRANGE and SBM_SETPOS both return the position before the call, here still 0.
    EXPECT_EQ(0, f.Send(SBM_SETRANGE, 0, 10));
    EXPECT_EQ(0, f.Send(SBM_SETPOS, 14));
    // The 14 asked for is held at the upper end of the range, 10.
    EXPECT_EQ(10, f.Send(SBM_GETPOS));
    EXPECT_EQ(10, f.Send(SBM_SETRANGE, 0, 4)); // a smaller range pulls the position in
    EXPECT_EQ(4, f.Send(SBM_GETPOS));
    // The person drags the thumb: the parent hears it and sets the position itself.
    EXPECT_TRUE(f.control->Choose(3));
    // The thumb position 3 travels in the high word of the first message; SB_ENDSCROLL follows and
    // marks the end of the drag. The vertical style makes both of them WM_VSCROLL.
    EXPECT_EQ(
        (Lines{"msg " + std::to_string(WM_VSCROLL) + " " + std::to_string(SB_THUMBPOSITION) + " 3",
               "msg " + std::to_string(WM_VSCROLL) + " " + std::to_string(SB_ENDSCROLL) + " 0"}),
        f.site.Take());
    // The position is still 4 although 3 was chosen, because the parent here never answers with
    // SBM_SETPOS.
    EXPECT_EQ(4, f.Send(SBM_GETPOS));
    EXPECT_EQ("scrollbar 1019 4 of 0..4", f.control->Describe());
}

TEST(Static, IconStaticsSwapIcons) {
    Fixture f("Static", SS_ICON);
    // These handles are made-up values: the test checks which one is stored and returned, and
    // nothing is drawn.
    HICON a = reinterpret_cast<HICON>(0x3001);
    HICON b = reinterpret_cast<HICON>(0x3002);
    EXPECT_EQ(0, f.Send(STM_SETICON, reinterpret_cast<WPARAM>(a)));
    // Setting an icon returns the one it replaces, so the caller can release it. The first call
    // returned 0 because there was none before.
    EXPECT_EQ(reinterpret_cast<LRESULT>(a), f.Send(STM_SETICON, reinterpret_cast<WPARAM>(b)));
    EXPECT_EQ(reinterpret_cast<LRESULT>(b), f.Send(STM_GETICON));
    EXPECT_EQ("static 1019 icon 0x3002", f.control->Describe());
    Fixture text("STATIC", SS_LEFT, "Canal :");
    EXPECT_EQ("static 1019 \"Canal :\"", text.control->Describe());
    // An unknown class gives a null control, so a Fixture built with a misspelled class would have
    // nothing to send messages to.
    EXPECT_EQ(nullptr, qxhost::MakeControl("NoSuchClass", text.site));
}

} // namespace
