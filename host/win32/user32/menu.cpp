// Menus: created, loaded from a template, edited by command (searched through popups,
// recursively) or by position, checked, radio-checked, enabled; TrackPopupMenu shows a popup
// to the desktop, which chooses an item (or dismisses it), after WM_INITMENUPOPUP.
#include "user.h"
#include "win32/kernel32/resource.h"

#include "answers.h"
#include "sched/sched.h"

#include <algorithm>
#include <cstring>

namespace qxhost {

namespace {

// Keeps menus as lists of items in one map keyed by handle and guarded by UserLock. A popup is an
// item whose sub is the handle of another entry, so menu trees are joined by handles, not
// pointers. ItemLocked is the shared search for an item by position or command, and InsertItem is
// where new items enter a menu, including those read from a template. Helpers named Locked need
// the caller to hold the mutex, while the others take it themselves and must not be called with it
// held. TrackPopupMenuEx sends its messages with the lock released, so that handlers can edit the
// menus.
struct MenuItem {
    UINT type = 0;  // MFT_
    UINT state = 0; // MFS_
    UINT id = 0;
    HMENU sub = nullptr;
    std::string text;
    ULONG_PTR data = 0;
};

struct Menu {
    std::vector<MenuItem> items;
};

std::map<HMENU, std::shared_ptr<Menu>>& Menus() // under UserLock
{
    // The map is allocated once and not deleted, so code that runs during process exit can still
    // look up handles.
    static auto* m = new std::map<HMENU, std::shared_ptr<Menu>>;
    return *m;
}

// Next handle value, advanced by 4 under the lock: 0x20010, then 0x20014. Values are not returned
// to a pool, so the handle of a destroyed menu does not come to mean a newer one.
uintptr_t g_nextMenu = 0x20010;

// The pointer is good only while the lock is held, since another thread could destroy the menu
// afterwards.
Menu* MenuLocked(HMENU h) {
    auto it = Menus().find(h);
    return it == Menus().end() ? nullptr : it->second.get();
}

HMENU NewMenu() {
    std::lock_guard<std::mutex> g(UserLock());
    HMENU h = reinterpret_cast<HMENU>(g_nextMenu);
    g_nextMenu += 4;
    Menus()[h] = std::make_shared<Menu>();
    return h;
}

// Under the lock: the item `pos` names, by position in `menu` or by command anywhere below it.
MenuItem* ItemLocked(HMENU menu, UINT pos, UINT flags, Menu** owner = nullptr,
                     size_t* index = nullptr, int depth = 0) {
    Menu* m = MenuLocked(menu);
    // Handles can form a cycle, for example a menu added as its own popup, so the descent stops
    // below depth 16.
    if (!m || depth > 16)
        return nullptr;
    // Positions count within this menu only; popups are not entered. The outputs owner and index
    // are written only when an item is found.
    if (flags & MF_BYPOSITION) {
        if (pos >= m->items.size())
            return nullptr;
        if (owner)
            *owner = m;
        if (index)
            *index = pos;
        return &m->items[pos];
    }
    // A command search is depth first in item order. If the first item is a popup holding command
    // 5 and the second item is also command 5, the one inside the popup wins, and owner is then
    // the popup's menu, not the one passed in.
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        if (it.sub) {
            if (MenuItem* found = ItemLocked(it.sub, pos, flags, owner, index, depth + 1))
                return found;
            // A popup item has no command of its own here, so it answers to the numeric value of
            // its submenu handle, and only after its contents failed to match.
            if (reinterpret_cast<UINT_PTR>(it.sub) == pos) {
                if (owner)
                    *owner = m;
                if (index)
                    *index = i;
                return &it;
            }
        } else if (it.id == pos && !(it.type & MFT_SEPARATOR)) {
            if (owner)
                *owner = m;
            if (index)
                *index = i;
            return &it;
        }
    }
    return nullptr;
}

// One flags word carries both type and state bits, which are split here. MF_POPUP decides whether
// idOrMenu is a submenu handle or a command id, so an item gets one or the other.
MenuItem ItemFromFlags(UINT flags, UINT_PTR idOrMenu, LPCSTR text) {
    MenuItem it;
    it.type = flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBREAK | MF_MENUBARBREAK |
                       MF_RIGHTJUSTIFY);
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (flags & MF_POPUP)
        it.sub = reinterpret_cast<HMENU>(idOrMenu);
    else
        it.id = static_cast<UINT>(idOrMenu);
    // For bitmap and owner-drawn items the text argument is not a string, so it must not be copied
    // as one.
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text)
        it.text = text;
    return it;
}

// Destroys the menu and the popups below it. Unknown handles are skipped, so a popup that is
// already gone does no harm.
void DestroyMenuLocked(HMENU h, int depth = 0) {
    auto it = Menus().find(h);
    if (it == Menus().end() || depth > 16)
        return;
    // The copy keeps the items alive for the loop after the map entry is erased. Erasing before
    // descending also ends a cycle, because a second visit finds no entry.
    std::shared_ptr<Menu> m = it->second;
    Menus().erase(it);
    for (MenuItem& i : m->items)
        if (i.sub)
            DestroyMenuLocked(i.sub, depth + 1);
}

// Puts the item before the one that pos names, or at the end when pos is -1, whatever the flags
// say.
bool InsertItem(HMENU menu, UINT pos, UINT flags, MenuItem item) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* m = MenuLocked(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    // A submenu has to exist before it can be attached, so callers create the popup first.
    if (item.sub && !MenuLocked(item.sub)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    if (pos == static_cast<UINT>(-1)) {
        m->items.push_back(std::move(item));
        return true;
    }
    Menu* target = m;
    size_t index = 0;
    if (flags & MF_BYPOSITION) {
        // A position past the end is clamped: position 9 in a menu of 3 items gives index 3, which
        // appends.
        index = std::min<size_t>(pos, m->items.size());
    } else if (!ItemLocked(menu, pos, flags, &target, &index)) {
        // Windows appends when the command is not found.
        m->items.push_back(std::move(item));
        return true;
    }
    // For a command found inside a popup, target is that popup's menu, so the new item lands
    // beside the named one and not in the top menu.
    target->items.insert(target->items.begin() + static_cast<std::ptrdiff_t>(index),
                         std::move(item));
    return true;
}

// Reads a standard menu template's items at one level (and the levels below).
bool ParseMenuItems(const BYTE* p, size_t size, size_t* pos, HMENU menu, int depth) {
    // The same depth limit as in the searches, so nested popups in a template cannot recurse
    // without end.
    if (depth > 16)
        return false;
    for (;;) {
        // Reads a little-endian word byte by byte, so p needs no alignment, and fails rather than
        // pass size. The position is shared through the pointer, so after a nested level the
        // parent continues where the child stopped.
        auto u16 = [&](WORD* v) {
            if (*pos + 2 > size)
                return false;
            *v = static_cast<WORD>(p[*pos] | (p[*pos + 1] << 8));
            *pos += 2;
            return true;
        };
        WORD option = 0;
        WORD id = 0;
        if (!u16(&option))
            return false;
        // Popup entries have no id word; their text follows the option word directly.
        if (!(option & MF_POPUP) && !u16(&id))
            return false;
        std::string text;
        for (;;) {
            WORD c = 0;
            if (!u16(&c))
                return false;
            if (!c)
                break;
            text.push_back(WideTo1252(c));
        }
        // MF_END and MF_POPUP describe the template's structure. The first is not stored in the
        // item, and the second is added again below for popups.
        UINT flags = option & ~(MF_END | MF_POPUP);
        if (option & MF_POPUP) {
            HMENU sub = CreatePopupMenu();
            // The popup is filled before it is attached. On failure it still belongs to no menu,
            // so it is destroyed here; popups attached earlier go when the caller destroys their
            // parent.
            if (!ParseMenuItems(p, size, pos, sub, depth + 1)) {
                DestroyMenu(sub);
                return false;
            }
            AppendMenuA(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str());
        } else if (id == 0 && text.empty() && !(flags & ~MF_SEPARATOR & 0xFF)) {
            // An entry with id 0, no text and no flags in the low byte is how a template writes a
            // separator.
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuA(menu, flags, id, text.c_str());
        }
        // MF_END on a popup entry is checked after its children are read, so it closes the popup's
        // own level, not the children's level.
        if (option & MF_END)
            return true;
    }
}

// Under the lock: the popups from `menu` down to the one holding command `id`, each with its
// position in its parent. False when no item has that command.
bool PathToCommandLocked(HMENU menu, UINT id, std::vector<std::pair<HMENU, UINT>>* path,
                         int depth) {
    Menu* m = MenuLocked(menu);
    if (!m || depth > 16)
        return false;
    // Walks in item order and treats popups as steps, not as matches. A command directly in the
    // top menu gives true with an empty path.
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        if (!it.sub && it.id == id && !(it.type & MFT_SEPARATOR))
            return true;
        if (it.sub) {
            path->emplace_back(it.sub, static_cast<UINT>(i));
            if (PathToCommandLocked(it.sub, id, path, depth + 1))
                return true;
            // Undoes the step into a popup without the command, so a failed search leaves the path
            // as it was.
            path->pop_back();
        }
    }
    return false;
}

// Under the lock: the item a Get/SetMenuItemInfoA call names, or null with the error set.
MenuItem* InfoItemLocked(HMENU menu, UINT item, BOOL byPos, const void* mii) {
    // Tested before the search, so callers may use mii freely once they get an item back.
    if (!mii) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MenuItem* it = ItemLocked(menu, item, byPos ? MF_BYPOSITION : MF_BYCOMMAND);
    if (!it)
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return it;
}

} // namespace

// Builds the list under the lock, so the caller can go through it without holding the lock. An
// unknown handle gives an empty list.
std::vector<MenuItemView> MenuItems(HMENU menu) {
    std::lock_guard<std::mutex> g(UserLock());
    std::vector<MenuItemView> out;
    if (Menu* m = MenuLocked(menu))
        for (const MenuItem& i : m->items)
            out.push_back(MenuItemView{i.text, i.id, i.type, i.state, i.sub});
    return out;
}

} // namespace qxhost

using namespace qxhost;

extern "C" HMENU WINAPI CreateMenu(void) {
    return NewMenu();
}
extern "C" HMENU WINAPI CreatePopupMenu(void) {
    return NewMenu();
}

// Takes the popups below down too. An item elsewhere that still names a destroyed menu keeps the
// handle, but looking it up finds nothing.
extern "C" BOOL WINAPI DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> g(UserLock());
    if (!MenuLocked(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    DestroyMenuLocked(menu);
    return TRUE;
}

extern "C" BOOL WINAPI IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> g(UserLock());
    return MenuLocked(menu) != nullptr;
}

extern "C" HMENU WINAPI LoadMenuIndirectA(const MENUTEMPLATEA* tmpl) {
    const BYTE* p = static_cast<const BYTE*>(tmpl);
    if (!p) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t size = 0x10000; // no size is given: bound it by the largest sensible template
    // The header is two words, a version and an offset. Only version 0, the standard layout, is
    // read.
    WORD version = static_cast<WORD>(p[0] | (p[1] << 8));
    WORD offset = static_cast<WORD>(p[2] | (p[3] << 8));
    if (version != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The offset counts from the end of the 4-byte header: offset 0 puts the first item at byte 4.
    size_t pos = 4 + offset;
    HMENU menu = CreateMenu();
    if (!ParseMenuItems(p, size, &pos, menu, 0)) {
        // Also frees the popups that were attached before parsing failed. The error is set after
        // this call so that it is the one the caller sees.
        DestroyMenu(menu);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return menu;
}

extern "C" HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
    size_t size = 0;
    const void* t = FindModuleResource(instance, name, MAKEINTRESOURCEA(4), &size);
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadMenuIndirectA(t);
}

extern "C" HMENU WINAPI GetMenu(HWND hwnd) {
    auto w = GetWindowObject(hwnd);
    return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

extern "C" BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
    std::lock_guard<std::mutex> g(UserLock());
    Window* w = FindWindowLocked(hwnd);
    if (!w || (w->style & WS_CHILD)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w->menu = menu;
    // The frame insets depend on whether there is a menu, so they are worked out again whenever it
    // changes.
    w->frame = FrameInsets(w->style, w->exStyle, menu != nullptr); // the bar takes client room
    return TRUE;
}

extern "C" BOOL WINAPI DrawMenuBar(HWND hwnd) {
    return IsWindow(hwnd);
}
extern "C" HMENU WINAPI GetSystemMenu(HWND, BOOL) {
    return nullptr;
}

extern "C" HMENU WINAPI GetSubMenu(HMENU menu, int pos) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = pos < 0 ? nullptr : ItemLocked(menu, static_cast<UINT>(pos), MF_BYPOSITION);
    return it ? it->sub : nullptr;
}

extern "C" int WINAPI GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* m = MenuLocked(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

// Popups give -1, the same as a missing item, because they have no command id. A separator
// appended with id 0 gives 0.
extern "C" UINT WINAPI GetMenuItemID(HMENU menu, int pos) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = pos < 0 ? nullptr : ItemLocked(menu, static_cast<UINT>(pos), MF_BYPOSITION);
    if (!it || it->sub)
        return static_cast<UINT>(-1);
    return it->id;
}

extern "C" UINT WINAPI GetMenuState(HMENU menu, UINT id, UINT flags) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = ItemLocked(menu, id, flags);
    if (!it)
        return static_cast<UINT>(-1);
    UINT s = it->type | it->state;
    if (it->sub) {
        Menu* sub = MenuLocked(it->sub);
        // For a popup the item count goes in the bits from 8 up: a plain popup with 3 items gives
        // MF_POPUP | 0x300, which is 0x310.
        s |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return s;
}

extern "C" int WINAPI GetMenuStringA(HMENU menu, UINT id, LPSTR buf, int cch, UINT flags) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = ItemLocked(menu, id, flags);
    if (!it) {
        if (buf && cch > 0)
            buf[0] = 0;
        return 0;
    }
    // Without a usable buffer the full length is returned, excluding the terminator, so a caller
    // can size one.
    if (!buf || cch <= 0)
        return static_cast<int>(it->text.size());
    // One byte is kept for the terminator: "Options" with cch 5 copies "Opti" and returns 4.
    size_t n = std::min(it->text.size(), static_cast<size_t>(cch - 1));
    memcpy(buf, it->text.data(), n);
    buf[n] = 0;
    return static_cast<int>(n);
}

// The -1 position takes the append path in InsertItem, so no item is searched for.
extern "C" BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    return InsertItem(menu, static_cast<UINT>(-1), MF_BYPOSITION, ItemFromFlags(flags, id, text));
}

extern "C" BOOL WINAPI InsertMenuA(HMENU menu, UINT pos, UINT flags, UINT_PTR id, LPCSTR text) {
    return InsertItem(menu, pos, flags, ItemFromFlags(flags, id, text));
}

// The flags serve twice, to find the old item and to describe the new one. Type, state, id,
// submenu and text are all replaced, so a check mark not repeated in the flags is lost.
extern "C" BOOL WINAPI ModifyMenuA(HMENU menu, UINT pos, UINT flags, UINT_PTR id, LPCSTR text) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = ItemLocked(menu, pos, flags);
    if (!it) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    MenuItem repl = ItemFromFlags(flags, id, text);
    // Passing the same submenu handle again keeps that popup alive, for instance when only its
    // caption changes.
    if (it->sub && it->sub != repl.sub)
        DestroyMenuLocked(it->sub); // the popup it replaces goes, as on Windows
    // The item data has no parameter in this call, so it is carried over before the old item is
    // overwritten.
    repl.data = it->data;
    *it = std::move(repl);
    return TRUE;
}

namespace {
// A command may be found in a nested popup, so the item is erased from the owner that the search
// reports, not from the menu passed in.
BOOL DeleteOrRemove(HMENU menu, UINT pos, UINT flags, bool destroy) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* owner = nullptr;
    size_t index = 0;
    MenuItem* it = ItemLocked(menu, pos, flags, &owner, &index);
    if (!it) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    if (destroy && it->sub)
        DestroyMenuLocked(it->sub);
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(index));
    return TRUE;
}
} // namespace

extern "C" BOOL WINAPI DeleteMenu(HMENU menu, UINT pos, UINT flags) {
    return DeleteOrRemove(menu, pos, flags, true);
}

// The popup of a removed item stays in the map, so the program can attach it again or destroy it
// itself.
extern "C" BOOL WINAPI RemoveMenu(HMENU menu, UINT pos, UINT flags) {
    return DeleteOrRemove(menu, pos, flags, false);
}

extern "C" BOOL WINAPI InsertMenuItemA(HMENU menu, UINT item, BOOL byPos, LPCMENUITEMINFOA mii) {
    // Accepts the shorter form of the structure that ends before hbmpItem, a field not read here.
    if (!mii || mii->cbSize < offsetof(MENUITEMINFOA, hbmpItem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem it;
    // Fields whose mask bit is missing keep MenuItem's defaults, so a stale value in the caller's
    // structure has no effect.
    if (mii->fMask & (MIIM_TYPE | MIIM_FTYPE))
        it.type = mii->fType & ~MFT_STRING;
    if (mii->fMask & MIIM_STATE)
        it.state = mii->fState;
    if (mii->fMask & MIIM_ID)
        it.id = mii->wID;
    if (mii->fMask & MIIM_SUBMENU)
        it.sub = mii->hSubMenu;
    if (mii->fMask & MIIM_DATA)
        it.data = mii->dwItemData;
    // With MIIM_TYPE, dwTypeData is a string only if the type is neither separator nor bitmap;
    // MIIM_STRING says outright that it is one.
    if (((mii->fMask & MIIM_STRING) ||
         ((mii->fMask & MIIM_TYPE) && !(mii->fType & (MFT_SEPARATOR | MFT_BITMAP)))) &&
        mii->dwTypeData)
        it.text = mii->dwTypeData;
    return InsertItem(menu, item, byPos ? MF_BYPOSITION : MF_BYCOMMAND, std::move(it));
}

extern "C" BOOL WINAPI GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPos, LPMENUITEMINFOA mii) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = InfoItemLocked(menu, item, byPos, mii);
    if (!it)
        return FALSE;
    if (mii->fMask & (MIIM_TYPE | MIIM_FTYPE))
        mii->fType = it->type;
    if (mii->fMask & MIIM_STATE)
        mii->fState = it->state;
    if (mii->fMask & MIIM_ID)
        mii->wID = it->id;
    if (mii->fMask & MIIM_SUBMENU)
        mii->hSubMenu = it->sub;
    if (mii->fMask & MIIM_DATA)
        mii->dwItemData = it->data;
    if (mii->fMask & (MIIM_STRING | MIIM_TYPE)) {
        // On entry cch is the buffer size; on return it is the text length without the terminator.
        // "Save As" with cch 5 gives "Save" and 4, while a null buffer gives the full 7 and no
        // copy.
        if (mii->dwTypeData && mii->cch > 0) {
            size_t n = std::min<size_t>(it->text.size(), mii->cch - 1);
            memcpy(mii->dwTypeData, it->text.data(), n);
            mii->dwTypeData[n] = 0;
            mii->cch = static_cast<UINT>(n);
        } else {
            mii->cch = static_cast<UINT>(it->text.size());
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPos, LPCMENUITEMINFOA mii) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = InfoItemLocked(menu, item, byPos, mii);
    if (!it)
        return FALSE;
    // The type is stored before the text is considered, because the test below reads the new type:
    // an item turned into a separator in this call keeps its old text.
    if (mii->fMask & (MIIM_TYPE | MIIM_FTYPE))
        it->type = mii->fType;
    if (mii->fMask & MIIM_STATE)
        it->state = mii->fState;
    if (mii->fMask & MIIM_ID)
        it->id = mii->wID;
    if (mii->fMask & MIIM_SUBMENU)
        it->sub = mii->hSubMenu;
    if (mii->fMask & MIIM_DATA)
        it->data = mii->dwItemData;
    if ((mii->fMask & (MIIM_STRING | MIIM_TYPE)) && mii->dwTypeData &&
        !(it->type & (MFT_SEPARATOR | MFT_BITMAP)))
        it->text = mii->dwTypeData;
    return TRUE;
}

// The check argument holds both the lookup mode and the new mark. The result is the old mark,
// MF_CHECKED or 0, and -1 when there is no such item.
extern "C" DWORD WINAPI CheckMenuItem(HMENU menu, UINT id, UINT check) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = ItemLocked(menu, id, check);
    if (!it)
        return static_cast<DWORD>(-1);
    DWORD old = it->state & MF_CHECKED;
    it->state = (it->state & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

extern "C" BOOL WINAPI CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check,
                                          UINT flags) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* owner = nullptr;
    size_t index = 0;
    if (!ItemLocked(menu, check, flags, &owner, &index) || first > last) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // The range lies in the menu that holds the checked item.
    for (size_t i = 0; i < owner->items.size(); ++i) {
        MenuItem& it = owner->items[i];
        // By command, first and last are ids, and popups are passed over. With ids 10 to 12 and 11
        // chosen, 10 and 12 lose their marks and 11 gains one, wherever they stand in the menu.
        bool inRange = (flags & MF_BYPOSITION) ? (i >= first && i <= last)
                                               : (!it.sub && it.id >= first && it.id <= last);
        if (!inRange)
            continue;
        if (i == index) {
            it.state |= MFS_CHECKED;
            // Changes how the mark is drawn, to a bullet. The other items lose only their check
            // and keep their type.
            it.type |= MFT_RADIOCHECK;
        } else {
            it.state &= ~MFS_CHECKED;
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI EnableMenuItem(HMENU menu, UINT id, UINT enable) {
    std::lock_guard<std::mutex> g(UserLock());
    MenuItem* it = ItemLocked(menu, id, enable);
    if (!it)
        return -1;
    BOOL old = static_cast<BOOL>(it->state & (MF_GRAYED | MF_DISABLED));
    // Both bits are cleared and then set from the argument, so MF_ENABLED, which is 0, enables the
    // item. Other state such as the check mark stays.
    it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

// Looks at this menu's own items only, not inside popups, and returns a position or an id as byPos
// asks.
extern "C" UINT WINAPI GetMenuDefaultItem(HMENU menu, UINT byPos, UINT) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* m = MenuLocked(menu);
    if (!m)
        return static_cast<UINT>(-1);
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].state & MFS_DEFAULT)
            return byPos ? static_cast<UINT>(i) : m->items[i].id;
    return static_cast<UINT>(-1);
}

extern "C" BOOL WINAPI SetMenuDefaultItem(HMENU menu, UINT item, UINT byPos) {
    std::lock_guard<std::mutex> g(UserLock());
    Menu* m = MenuLocked(menu);
    if (!m)
        return FALSE;
    // An item of -1 means no default: that counts as success while the loop clears the flag.
    bool found = item == static_cast<UINT>(-1);
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        bool match = byPos ? i == item : (!it.sub && it.id == item);
        it.state = match ? (it.state | MFS_DEFAULT) : (it.state & ~MFS_DEFAULT);
        found = found || match;
    }
    return found;
}

// Runs the whole life of a popup in one call: opening messages, a choice from the desktop, a check
// of that choice, then closing messages and delivery of the command.
extern "C" BOOL WINAPI TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd,
                                        LPTPMPARAMS) {
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SendMessageA(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    MenuRecord rec;
    rec.owner = hwnd;
    // Taken after WM_INITMENUPOPUP, so the record shows the texts as the owner's handlers left
    // them.
    rec.lines = DesktopMenuText(menu);
    UINT choice = 0;
    uint64_t after = 0;
    // If a choice is already waiting, it is used after the given delay. If not, and no person is
    // to be waited for, choice stays 0 and the menu counts as dismissed.
    if (DesktopTakeMenuChoice(&choice, &after)) {
        RunMessagesFor(after); // the menu stays up; timers keep firing
    } else if (DesktopMenusWaitForPerson()) {
        // Up until the person chooses or dismisses it; the program's timers keep firing.
        const uint64_t serial = DesktopOpenMenuBegin(hwnd, menu, POINT{x, y});
        // The serial ties the answer to this opening of the menu, so the loop ends only when this
        // one is answered.
        RunModalLoop(nullptr, [&] { return DesktopOpenMenuAnswered(serial, &choice); });
        DesktopOpenMenuEnd(serial);
    }
    // A chosen item inside popups opens each of them on the way first, so that their owner
    // can set their items' states; the item must be enabled once they are open.
    if (choice) {
        std::vector<std::pair<HMENU, UINT>> path; // popup, its position in its parent
        {
            // The path is collected under the lock and used after it is released. It holds
            // handles, not pointers, so it survives handlers that edit the menus.
            std::lock_guard<std::mutex> g(UserLock());
            PathToCommandLocked(menu, choice, &path, 0);
        }
        for (const auto& [popup, pos] : path)
            SendMessageA(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup),
                         MAKELPARAM(pos, FALSE));
        std::lock_guard<std::mutex> g(UserLock());
        // Searched again because the handlers just called may have removed or greyed the item. A
        // popup or a disabled item turns the choice into 0, the same as a dismissal.
        MenuItem* it = ItemLocked(menu, choice, MF_BYCOMMAND);
        if (!it || it->sub || (it->state & (MF_GRAYED | MF_DISABLED)))
            choice = 0;
    }
    rec.chosen = choice;
    DesktopRecordMenu(rec);
    SendMessageA(hwnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
    SendMessageA(hwnd, WM_EXITMENULOOP, TRUE, 0);
    // In this mode the result is the command id itself, or 0 when nothing was chosen, and no
    // WM_COMMAND is posted.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(choice);
    // Posted, not sent, so the owner handles the command from its message queue, after the closing
    // messages above.
    if (choice && !(flags & TPM_NONOTIFY))
        PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(choice, 0), 0);
    return TRUE;
}

extern "C" BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd,
                                      const RECT*) {
    return TrackPopupMenuEx(menu, flags, x, y, hwnd, nullptr);
}

extern "C" BOOL WINAPI EndMenu(void) {
    return TRUE;
}
