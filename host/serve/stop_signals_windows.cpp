// The console's stop events as signals. The C runtime turns Ctrl-C into
// SIGINT by itself; the console handler here turns Ctrl-Break, the console
// window closed, and a log-off or shut-down into SIGTERM. Windows runs the
// handler on a thread of its own and ends the process once the handler
// returns from a close, so for those it waits a while for the shutdown.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "host/serve/stop_signals.h"

namespace gh::serve {
namespace {

std::atomic<bool> g_holding{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (g_holding.load()) return TRUE;  // the shutdown runs to its end
    switch (event) {
        case CTRL_C_EVENT: return FALSE;  // the C runtime's SIGINT
        case CTRL_BREAK_EVENT:
            std::raise(SIGTERM);
            return TRUE;
        default:
            std::raise(SIGTERM);
            // Windows ends the process when this returns: give the shutdown its time.
            for (int i = 0; i < 100 && !g_holding.load(); ++i) Sleep(50);
            for (int i = 0; i < 100; ++i) Sleep(50);
            return TRUE;
    }
}

}  // namespace

void watch_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void hold_stop_signals() { g_holding.store(true); }

}  // namespace gh::serve
