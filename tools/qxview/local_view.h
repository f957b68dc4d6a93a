// The live view's questions answered in the process that holds the machine's desktop and its
// emulated adapter (one process runs a machine until the machine server serves them all).
#pragma once
#include "machine_view.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qxsim {
class Air;
class RadioCard;
} // namespace qxsim

namespace qxview {

class LocalMachineView final : public MachineView {
public:
    // `air` is the machine's air (null: none); `card` answers the radio card in it now (null
    // while no adapter is plugged in).
    LocalMachineView(std::shared_ptr<qxsim::Air> air, std::function<qxsim::RadioCard*()> card);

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
    // The picture of a window or icon with this hash: the one drawn before, or a new version.
    Drawn Keep(std::map<uint64_t, Drawn>* cache, uint64_t key, uint64_t hash,
               const std::function<Bytes()>& encode);

    std::shared_ptr<qxsim::Air> air_;
    std::function<qxsim::RadioCard*()> card_;
    std::mutex lock_; // the caches
    std::map<uint64_t, Drawn> windows_;
    std::map<uint64_t, Drawn> icons_;
    uint64_t nextVersion_ = 1;
};

} // namespace qxview
