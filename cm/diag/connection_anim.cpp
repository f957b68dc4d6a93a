// The connection animation.
#include "diag/connection_anim.h"

#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/oem_settings.h"
#include "core/text_functions.h"

#include "qxui/app.h"

namespace {

// Resource ids of the still icons. 3016 also serves as the base that AnimatedIcon counts from: its
// groups start at 1, so the first coloured icon is 3017 and the idle icon itself is not
// overwritten by a group.
constexpr int ICON_COMPUTER = 3011;
constexpr int ICON_NO_STATION = 3014;
constexpr int ICON_STATION = 3015;
constexpr int ICON_IDLE = 3016;
constexpr int ICON_NAMED_STATION = 3047;
constexpr int ICON_NAMED_STATION_2 = 3048;

} // namespace

// Call this before the first Update. It rewinds the animation and clears m_updated, so the next
// Update picks the starting frame for the new mode.
void CConnectionAnimWnd::Attach(HWND parent, int first, int middle, int third, int mode) {
    m_controls[0] = ::GetDlgItem(parent, first);
    m_controls[1] = ::GetDlgItem(parent, middle);
    m_controls[2] = ::GetDlgItem(parent, third);
    m_mode = mode;
    m_frame = 0;
    m_updated = false;
}

// The animation's colour groups are the level bars' colours of the same classes.
int CConnectionAnimWnd::ColourGroup(int quality) {
    return ClassColour(quality);
}

// Each coloured frame owns four consecutive icons, one for each group: frame 2 in group 4 gives
// 3020, frame 3 in group 1 gives 3021. Frames 0, 1, 5 and 6 fall to the idle icon, which makes the
// pause in each cycle.
int CConnectionAnimWnd::AnimatedIcon(int frame, int group) {
    switch (frame) {
    case 2:
        return 3016 + group;
    case 3:
        return 3020 + group;
    case 4:
        return 3024 + group;
    case 7:
        return 3028 + group;
    case 8:
        return 3032 + group;
    case 9:
        return 3036 + group;
    default:
        return ICON_IDLE;
    }
}

// The id is noted even when the control does not exist, so Shown() still tells what was asked for.
void CConnectionAnimWnd::Show(int slot, int iconId) {
    m_shown[slot] = iconId;
    HWND control = m_controls[slot];
    if (control == nullptr)
        return;
    // LoadIcon hands out a shared icon, so there is nothing to destroy when the next one replaces
    // it.
    HICON icon = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(iconId));
    ::SendMessageA(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    ::InvalidateRect(control, nullptr, TRUE);
    ::UpdateWindow(control);
}

void CConnectionAnimWnd::Update(int level, int quality) {
    if (!m_updated) {
        m_updated = true;
        // Mode 2 runs over frames 5 to 9 and must not start at the 0 that Attach left.
        m_frame = m_mode == 2 ? 5 : 0;
    }
    if (level < 0 || level > 9)
        return;
    const bool named = (Oem().switches & 0x01) == 0 && DiagState().nameKnown;
    int icons[3] = {ICON_IDLE, ICON_IDLE, ICON_IDLE};
    bool animated = false;
    int group = 4;
    switch (level) {
    case 0:
        icons[2] = ICON_STATION;
        break;
    case 1:
        icons[2] = ICON_NO_STATION;
        break;
    case 2:
        icons[0] = icons[2] = ICON_COMPUTER;
        animated = true;
        break;
    case 3:
        break;
    case 4:
        icons[0] = ICON_COMPUTER;
        break;
    case 5:
        icons[0] = ICON_COMPUTER;
        icons[2] = named ? ICON_NAMED_STATION_2 : ICON_IDLE;
        break;
    default: // 6 to 9
        icons[0] = ICON_COMPUTER;
        icons[2] = named ? ICON_NAMED_STATION : ICON_IDLE;
        group = ColourGroup(quality);
        animated = true;
        break;
    }
    // Only animated levels move the frame on, so a still level in between leaves the cycle where
    // it was. In mode 2 the frames shown run 5, 6, 7, 8, 9 and then 5 again.
    if (animated) {
        icons[1] = AnimatedIcon(m_frame, group);
        ++m_frame;
        if (m_mode == 1 && m_frame > 4)
            m_frame = 0;
        else if (m_mode == 2 && m_frame > 9)
            m_frame = 5;
        else if (m_mode == 3 && m_frame > 9)
            m_frame = 0;
    }
    for (int i = 0; i < 3; ++i)
        Show(i, icons[i]);
}
