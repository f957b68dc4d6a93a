// The live view's questions answered in the process that holds the machine's desktop and its
// emulated adapter (one process runs a machine until the machine server serves them all).
#pragma once
#include "machine_view.h"

#include "desktop/picture.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qxsim {
class Air;
class RadioCard;
} // namespace qxsim

namespace qxview {

// What the local and the remote view share: a picture's hash (a pixel a step), its PNG, and a
// tray icon's 32-bit pixels (0xAARRGGBB) laid over the task bar's face (a blank 16 x 16 icon
// for pixels that do not make the size given).
uint64_t PictureHash(const qxhost::Picture& p);
Bytes EncodePicture(const qxhost::Picture& p);
qxhost::Picture TrayIconPicture(int width, int height, const std::vector<uint32_t>& pixels);

// A change to the air from outside (the page, or another process through the machine's
// server): false with the reason when a value is out of its range.
bool CheckAirChange(const AirChange& change, std::string* error);

// A key name as the page's keyboard gives it ("Enter", "Escape", "ArrowUp", ...), as a
// virtual key; 0 for none known.
uintptr_t ViewVirtualKey(const std::string& key);

// The buttons of a message box of type `type` (MB_OK, MB_YESNO, ...), as IDOK, IDYES, ... in
// the order the box shows them.
std::vector<int> MessageBoxButtons(unsigned type);

// The lines of the machine folder's log written since `*offset`, and the new position.
std::vector<std::string> MachineLogSince(qxhost::LogMark* at);

class LocalMachineView final : public MachineView {
public:
    // `air` is the machine's air (null: none); `card` answers the radio card in it now (null
    // while no adapter is plugged in). With `personAnswers`, popup menus, message boxes and file
    // dialogs wait until the page answers them; without (a program's process whose windows a
    // view in another process drives), they go as the program's own scripts leave them.
    LocalMachineView(std::shared_ptr<qxsim::Air> air, std::function<qxsim::RadioCard*()> card,
                     bool personAnswers = true);

    ViewDesktop Desktop() override;
    uint64_t WaitForChange(uint64_t seen, unsigned timeoutMs) override;
    bool WindowText(uint64_t window, std::string* text) override;
    InputResult Input(const InputEvent& event) override;
    std::vector<ViewStation> Stations() override;
    ViewLink Link() override;
    bool ChangeAir(const AirChange& change, std::string* error) override;
    std::vector<std::string> LogSince(qxhost::LogMark* at) override;

private:
    struct Drawn {
        uint64_t hash = 0;
        uint64_t version = 0;
        Bytes png;
    };
    // A window's last picture, kept to find what the next one changed, and one drawn before it
    // that the next look may draw into once nothing else holds it.
    struct DrawnWindow {
        std::shared_ptr<qxhost::Picture> picture; // read only, until it is a spare
        uint64_t version = 0;
        PngRef png;
        ViewPatch patch;
        std::shared_ptr<qxhost::Picture> spare;
    };
    // The desktop as it is now, drawn.
    ViewDesktop Look();
    // The picture of an icon with this hash: the one drawn before, or a new version.
    Drawn Keep(std::map<uint64_t, Drawn>* cache, uint64_t key, uint64_t hash,
               const std::function<Bytes()>& encode);
    // A window's picture as drawn now: the version before while nothing of it changed, else a
    // new version with the part that changed.
    DrawnWindow KeepWindow(uint64_t id, std::shared_ptr<qxhost::Picture> picture);
    // A picture to draw the window into: its spare, or a new one.
    std::shared_ptr<qxhost::Picture> PictureFor(uint64_t id);

    std::shared_ptr<qxsim::Air> air_;
    std::function<qxsim::RadioCard*()> card_;
    std::mutex lock_; // the caches
    std::map<uint64_t, DrawnWindow> windows_;
    std::map<uint64_t, Drawn> icons_;
    uint64_t nextVersion_ = 1;
    // The last look, and the desktop's change count it was taken at: while the count stands,
    // nothing a person sees has changed and the look is answered from it.
    bool lastValid_ = false;
    uint64_t lastCount_ = 0;
    ViewDesktop last_;
};

} // namespace qxview
