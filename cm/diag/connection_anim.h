// CConnectionAnimWnd: the three icons that show the way from this computer to the network (the
// computer, the link between, the station at the far end), the middle one animated in the
// colour of the link's quality while data can flow. The network status window, the link test and
// the site monitor each own one over three icon controls of their own.
#pragma once
#include <windows.h>

class CConnectionAnimWnd {
public:
    // Mode 1 cycles frames 0..4, mode 2 frames 5..9, mode 3 frames 0..9.
    void Attach(HWND parent, int first, int middle, int third, int mode);
    // Level 0..9 (above 9 changes nothing); quality class 1 excellent .. 4 poor, 0 none.
    void Update(int level, int quality);

    int Frame() const { return m_frame; }
    // The icon ids shown last (first, middle, third), for those who look from outside.
    const int* Shown() const { return m_shown; }

    // The middle icon of an animated frame in colour group 1..4.
    static int AnimatedIcon(int frame, int group);
    static int ColourGroup(int quality);

private:
    void Show(int slot, int iconId);

    HWND m_controls[3] = {};
    int m_mode = 2;
    int m_frame = 0;
    bool m_updated = false;
    int m_shown[3] = {};
};
