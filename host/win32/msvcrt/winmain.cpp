// The hosted start of a window program: build the command line tail as Windows hands it to
// WinMain (arguments after the program name, joined by blanks, quoted where they hold one).
#include <windows.h>
#include <string>

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine,
                              int nShowCmd);

int main(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (!tail.empty())
            tail += ' ';
        std::string arg = argv[i];
        if (arg.find(' ') != std::string::npos)
            tail += '"' + arg + '"';
        else
            tail += arg;
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, tail.data(), 1 /* SW_SHOWNORMAL */);
}
