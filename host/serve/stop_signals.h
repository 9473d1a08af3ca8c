// The ways the person at the console stops the live bench, as Asio's
// signal_set waits for them: SIGINT and SIGTERM. stop_signals_posix.cpp has
// them as the system sends them; stop_signals_windows.cpp turns Ctrl-C,
// Ctrl-Break and the console window closed into the same two.
#pragma once

namespace gh::serve {

// Before the server waits: makes sure every way of stopping arrives as
// SIGINT or SIGTERM, and that their handlers are fit to run while module
// code runs.
void watch_stop_signals();

// Once the server has stopped: any further stop stays pending, unseen,
// until the process exits, so that the shutdown always runs to its end.
void hold_stop_signals();

}  // namespace gh::serve
