// For fuzz targets that move the process into a folder of their own: libFuzzer reads and writes
// its corpus and artifacts after the move, so paths given relative to where the run started are
// made absolute first. Call from LLVMFuzzerInitialize before changing the current folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

inline void KeepFuzzerPathsAbsolute(int* argc, char*** argv) {
    static std::vector<std::string> kept;
    static std::vector<char*> args;
    const std::filesystem::path started = std::filesystem::current_path();
    kept.reserve(static_cast<size_t>(*argc));
    for (int i = 0; i < *argc; ++i) {
        std::string a = (*argv)[i];
        const size_t eq = a.find('=');
        const bool pathFlag = a.rfind("-artifact_prefix=", 0) == 0 ||
                              a.rfind("-exact_artifact_path=", 0) == 0 || a.rfind("-dict=", 0) == 0;
        if (i > 0 && !a.empty() && a[0] != '-' && std::filesystem::path(a).is_relative()) {
            a = (started / a).string();
        } else if (pathFlag && std::filesystem::path(a.substr(eq + 1)).is_relative()) {
            // A prefix keeps its own trailing separator or its lack of one.
            a = a.substr(0, eq + 1) + (started / a.substr(eq + 1)).string();
        }
        kept.push_back(std::move(a));
    }
    for (std::string& a : kept)
        args.push_back(a.data());
    args.push_back(nullptr);
    *argv = args.data();
}
