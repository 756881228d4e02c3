#pragma once
// The program's ways out: the window closed, Quit, and the signals SIGTERM,
// SIGINT and SIGHUP. Each first ends every child process (a run of the coding
// agent with everything it started, the local model server, the tools) and
// stops the assistant's running requests; then the program closes its vault
// and exits, within a bound, so that nothing of it is left running.

#include <chrono>
#include <functional>

#include <gio/gio.h>

namespace nimbra::way_out {

// How long closing down may take once the children have ended.
inline constexpr std::chrono::seconds kExitBound{10};

// Kills every child process with its group, stops the local model server and
// trips every running assistant request; children started later are refused.
// Safe from any thread, and more than once.
void end_children();

// Catches SIGTERM, SIGINT and SIGHUP. The first ends the children at once,
// on a thread of its own, and then calls `quit`, which must ask the main loop
// to end (from that thread); a second signal, or a program still running
// kExitBound after the first, ends the process with 128 + the signal.
void catch_signals(std::function<void()> quit);

// The end of the session's bus is no way out: GIO would raise SIGTERM when
// the application's bus connection closes; instead `closed` is called (on the
// main loop) and the program goes on. Call once the application is registered.
void outlive_session_bus(GApplication* app, std::function<void()> closed);

// The signal that began the way out, or 0.
int signal_received();

// Ends the process with `status` should closing down still run after
// kExitBound; called once the main loop has ended and the children with it.
void bound_exit(int status);

}  // namespace nimbra::way_out
