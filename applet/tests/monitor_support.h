// What the status monitor's tests share: a dialog's sink that records what it hears, and a
// message pump that runs the user-interface thread for a while of machine time.
#pragma once
#include <windows.h>

#include <functional>
#include <vector>

#include "items.h"
#include "monitor.h"

namespace monitortest {

// A dialog's sink: lives as long as the test, answers 1 to AddRef and Release.
struct Sink : MonitorSink {
    struct Event {
        int Type, State;
        WORD Port;
        DWORD Tick;
    };
    std::vector<Event> events;
    std::function<void(MonitorItem*)> onEvent;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Reserved() override { return E_NOINTERFACE; }
    HRESULT OnEvent(MonitorItem* item) override {
        int type = -1, state = -1;
        item->GetType(&type);
        item->GetState(&state);
        WORD port = type == MONITOR_PORT_INFO ? static_cast<PortInfoItem*>(item)->PortStatus() : 0;
        events.push_back({type, state, port, GetTickCount()});
        if (onEvent)
            onEvent(item);
        return S_OK;
    }
    std::vector<int> Types() const {
        std::vector<int> t;
        for (auto& e : events)
            t.push_back(e.Type);
        return t;
    }
    std::vector<int> StatesOf(int type) const {
        std::vector<int> s;
        for (auto& e : events)
            if (e.Type == type)
                s.push_back(e.State);
        return s;
    }
};

// Dispatches messages for `ms` of machine time.
inline void Pump(DWORD ms) {
    UINT_PTR stop = SetTimer(nullptr, 0, ms, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
        if (m.message == WM_TIMER && m.hwnd == nullptr && m.wParam == stop)
            break;
        DispatchMessageA(&m);
    }
    KillTimer(nullptr, stop);
}

} // namespace monitortest
