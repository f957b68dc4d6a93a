// The live view's questions answered over the machine's server: the view runs in a process of
// its own (`qxmachine view` on a running machine) and shows every program's windows and the
// machine's tray. Each window is drawn by the process that owns it; a person's input goes to
// that process (keys through the server's input request, clicks as a view input the owner's
// own view code carries out on the window's thread, as the in-process view does); the air is
// read and changed in the server, where the emulated adapters live.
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
    std::vector<std::string> LogSince(uint64_t* offset) override;

private:
    struct Drawn {
        uint64_t hash = 0;
        uint64_t version = 0;
        Bytes png;
    };
    Drawn Keep(std::map<uint64_t, Drawn>* cache, uint64_t key, uint64_t hash, Bytes png);
    // The air and the link, as the server tells them in one answer.
    bool AskAir(std::vector<ViewStation>* stations, ViewLink* link);

    std::mutex lock_;
    std::map<uint64_t, Drawn> windows_;
    std::map<uint64_t, Drawn> icons_;
    uint64_t nextVersion_ = 1;
    // The menu the page shows (serial 0: none), and the click that opened it in its program's
    // process, made again with the person's choice.
    ViewMenu menu_;
    InputEvent menuOpenedBy_;
};

// In a program's process of a served machine: takes the view inputs a remote view sends to this
// process's windows (after the desktop's own scripts, which it passes on). Once per process.
void TakeViewInputHere();

} // namespace qxview
