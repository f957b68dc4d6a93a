// The live view's look at the desktop, as its watcher takes one after each change: a window the
// size of the site monitor with a report list of 40 rows, a tab control and buttons. Unchanged,
// a look is answered from the last one; after a cell changed it draws the window again and
// encodes the part that changed. Real time per look (no clock is involved), and instructions per
// look under callgrind.
#include <windows.h>

#include <benchmark/benchmark.h>
#include <commctrl.h>

#include "local_view.h"
#include "machine/machine.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

struct Desk {
    std::string dir;
    HWND top = nullptr;
    HWND list = nullptr;
    qxview::LocalMachineView* view = nullptr;

    Desk() {
        dir = (std::filesystem::temp_directory_path() / ("view-bench-" + std::to_string(getpid())))
                  .string();
        bool created = false;
        std::string error;
        if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error))
            std::fprintf(stderr, "view_bench: %s\n", error.c_str());
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "QxBenchSheet";
        RegisterClassA(&wc);
        top = CreateWindowExA(0, "QxBenchSheet", "Supervisión en el lugar",
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 20, 20, 656, 437,
                              nullptr, nullptr, nullptr, nullptr);
        CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE, 8, 30, 630, 330, top,
                        reinterpret_cast<HMENU>(1), nullptr, nullptr);
        list =
            CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT,
                            16, 60, 610, 290, top, reinterpret_cast<HMENU>(2), nullptr, nullptr);
        const char* heads[] = {"Dirección MAC", "SNR", "Canal", "Nombre"};
        for (int i = 0; i < 4; ++i) {
            LVCOLUMNA col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH;
            col.pszText = const_cast<char*>(heads[i]);
            col.cx = 140;
            SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i),
                         reinterpret_cast<LPARAM>(&col));
        }
        for (int r = 0; r < 40; ++r) {
            char mac[16];
            std::snprintf(mac, sizeof mac, "027A660C%04X", r);
            LVITEMA item{};
            item.mask = LVIF_TEXT;
            item.iItem = r;
            item.pszText = mac;
            SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
            SetCell(r, 1, std::to_string(20 + r));
        }
        for (int b = 0; b < 6; ++b)
            CreateWindowExA(0, "Button", "Congelar", WS_CHILD | WS_VISIBLE, 16 + b * 100, 370, 90,
                            24, top, reinterpret_cast<HMENU>(static_cast<INT_PTR>(10 + b)), nullptr,
                            nullptr);
        view = new qxview::LocalMachineView(nullptr, nullptr);
    }
    void SetCell(int row, int column, const std::string& text) {
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = const_cast<char*>(text.c_str());
        SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }
    ~Desk() {
        DestroyWindow(top);
        qxhost::MachineClose();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Desk& TheDesk() {
    static Desk desk;
    return desk;
}

void BM_LookUnchanged(benchmark::State& state) {
    Desk& d = TheDesk();
    d.view->Desktop();
    for (auto _ : state) {
        qxview::ViewDesktop desktop = d.view->Desktop();
        benchmark::DoNotOptimize(desktop.windows.size());
    }
}
BENCHMARK(BM_LookUnchanged)->Unit(benchmark::kMicrosecond);

void BM_LookAfterACellChanged(benchmark::State& state) {
    Desk& d = TheDesk();
    int n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        d.SetCell(n % 40, 1, std::to_string(n));
        ++n;
        qxview::ViewDesktop desktop = d.view->Desktop();
        // What the page is sent: the part that changed, or the picture whole.
        if (!desktop.windows.empty()) {
            const qxview::ViewWindow& w = desktop.windows[0];
            const qxview::Bytes sent = w.patch.from ? w.patch.png : w.png->Get();
            bytes += sent ? sent->size() : 0;
        }
    }
    state.counters["png_bytes"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(std::max(n, 1)));
}
BENCHMARK(BM_LookAfterACellChanged)->Unit(benchmark::kMicrosecond);

// N looks in one run, for instruction counts: instructions per look = (Ir of /30 - Ir of /10) / 20.
void BM_LooksUnchanged(benchmark::State& state) {
    Desk& d = TheDesk();
    d.view->Desktop();
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i) {
            qxview::ViewDesktop desktop = d.view->Desktop();
            benchmark::DoNotOptimize(desktop.windows.size());
        }
}
BENCHMARK(BM_LooksUnchanged)->Arg(10)->Arg(30)->Iterations(1);

void BM_LooksAfterACellChanged(benchmark::State& state) {
    Desk& d = TheDesk();
    d.view->Desktop();
    int n = 0;
    for (auto _ : state)
        for (int64_t i = 0; i < state.range(0); ++i) {
            d.SetCell(n % 40, 1, std::to_string(n));
            ++n;
            qxview::ViewDesktop desktop = d.view->Desktop();
            benchmark::DoNotOptimize(desktop.windows.size());
        }
}
BENCHMARK(BM_LooksAfterACellChanged)->Arg(10)->Arg(30)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
