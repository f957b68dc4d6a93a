// The live view's questions answered over the machine's server: the view runs in a process of
// its own (`qxmachine view` on a running machine) and shows every program's windows and the
// machine's tray. Each window is drawn by the process that owns it; a person's input goes to
// that process (keys through the server's input request, clicks as a view input the owner's
// own view code carries out on the window's thread, as the in-process view does, and a message
// box's or file dialog's answer the same way, to where it waits); the air is read and changed in
// the server, where the emulated adapters live. The view looks again when the server says that
// the machine's desktop changed.
#pragma once
#include "machine_view.h"

#include <map>
#include <mutex>
#include <string>

namespace qxview {

class RemoteMachineView final : public MachineView {
public:
    RemoteMachineView() = default;

    ViewDesktop Desktop() override;
    uint64_t WaitForChange(uint64_t seen, unsigned timeoutMs) override;
    bool WindowText(uint64_t window, std::string* text) override;
    InputResult Input(const InputEvent& event) override;
    std::vector<ViewStation> Stations() override;
    ViewLink Link() override;
    bool ChangeAir(const AirChange& change, std::string* error) override;
    std::vector<std::string> LogSince(qxhost::LogMark* at) override;

    // Where a file dialog the page shows is open: its process, and its serial there.
    struct DialogAt {
        uint32_t pid = 0;
        uint64_t serial = 0;
    };

private:
    struct Drawn {
        uint64_t hash = 0;
        uint64_t version = 0;
        Bytes png;
    };
    Drawn Keep(std::map<uint64_t, Drawn>* cache, uint64_t key, uint64_t hash, Bytes png);
    // A window's picture as its owner last told it: the owner's version, and the view's.
    struct DrawnWindow {
        uint64_t ownerVersion = 0;
        uint64_t version = 0;
        PngRef png;
        ViewPatch patch;
    };
    // The window's picture now, asked of its owner; false when the owner does not answer.
    bool KeepWindow(uint64_t hwnd, DrawnWindow* drawn);
    // The air and the link, as the server tells them in one answer.
    bool AskAir(std::vector<ViewStation>* stations, ViewLink* link);

    std::mutex lock_;
    std::map<uint64_t, DrawnWindow> windows_;
    std::map<uint64_t, Drawn> icons_;
    uint64_t nextVersion_ = 1;
    // The menu the page shows (serial 0: none), and the click that opened it in its program's
    // process, made again with the person's choice.
    ViewMenu menu_;
    InputEvent menuOpenedBy_;
    // The file dialogs the page shows, by the page's serial.
    std::map<uint64_t, DialogAt> dialogs_;
};

// In a program's process of a served machine: takes the view inputs a remote view sends to this
// process's windows and tells it what waits here for the person (besides the desktop's own
// scripts, which it passes on); on real time message boxes and file dialogs wait for that
// person. Once per process.
void TakeViewInputHere();

} // namespace qxview
