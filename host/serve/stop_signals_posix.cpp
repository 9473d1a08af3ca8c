// The stop signals as POSIX sends them.
#include <pthread.h>

#include <csignal>

#include "host/guard/guard.h"
#include "host/serve/stop_signals.h"

namespace gh::serve {

void watch_stop_signals() {
    // Asio's handler for the stop signals may interrupt module code.
    guard::keep_signal_handler(SIGINT);
    guard::keep_signal_handler(SIGTERM);
}

void hold_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
}

}  // namespace gh::serve
