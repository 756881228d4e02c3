/*
 * Turns a termination signal into an orderly shutdown with a time limit. The handler does no more
 * than put the signal number into a pipe; a detached thread reads it, ends the children, calls
 * `quit` and then waits for a second signal or the end of kExitBound before forcing the exit.
 * bound_exit sets the same limit on a shutdown, and outlive_session_bus keeps the loss of the bus
 * from ending the process.
 */
#include "shell/way_out.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "local_engine/local_engine.hpp"
#include "nb_core/log.hpp"
#include "nb_core/process_group.hpp"
#include "providers/cancel.hpp"

namespace nimbra::way_out {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the watching thread and read through signal_received from others, hence atomic; 0
// stands for no signal yet.
std::atomic<int> received{0};
// Read end first, write end second. Both must be open before a handler is installed, as the
// handler writes without checking.
int signal_pipe[2] = {-1, -1};

// Runs in the middle of whatever code was interrupted, so it keeps to write, which is
// async-signal-safe, and restores errno for that code. SIGTERM, for example, travels as the single
// byte 15.
void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

// A message for the error stream when the log may be gone already.
void say(const std::string& text) {
  const std::string line = "nimbra: " + text + "\n";
  (void)::write(STDERR_FILENO, line.data(), line.size());
}

// Waits up to `bound` for another signal byte; whether one came.
bool another_signal_within(std::chrono::milliseconds bound) {
  // A fixed deadline on the steady clock: polls cut short by signals don't lengthen the wait, and
  // setting the system time doesn't shift it.
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds to 0 and ends the wait. This also keeps a negative
    // timeout from poll, which would block without limit.
    if (left.count() <= 0) return false;
    pollfd p{signal_pipe[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    unsigned char byte;
    if (::read(signal_pipe[0], &byte, 1) == 1) return true;
  }
}

// Sleeps in read until the first signal, and from then on never returns: it either ends the
// process or dies with it when the main thread finishes first.
void watch(std::function<void()> quit) {
  unsigned char byte = 0;
  for (;;) {
    const auto n = ::read(signal_pipe[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    nb_core::log::get("nimbra::shell")
        ->warn("signals are no longer watched: {}", n == 0 ? "their pipe was closed" : std::strerror(errno));
    return;
  }
  const int sig = byte;
  received = sig;
  // The children are ended before `quit` is called, so they are gone even if the main loop is
  // stuck and never acts on it.
  end_children();
  nb_core::log::get("nimbra::shell")->info("signal {} received: children ended, closing down", sig);
  quit();
  // A byte already waiting in the pipe counts as the second signal. Either way the status is that
  // of the first one, 143 for SIGTERM (128 + 15), and _exit skips the exit handlers and static
  // destructors, which could hang.
  if (another_signal_within(kExitBound)) say("second signal, exiting at once");
  else say("closing down took longer than " + std::to_string(kExitBound.count()) + " s, exiting");
  ::_exit(128 + sig);
}

}  // namespace

void end_children() {
  nb_core::process_group::end_all();
  ki::local_engine::stop();
  ki::cancel_running();
}

void catch_signals(std::function<void()> quit) {
  // Close-on-exec keeps the pipe out of programs started later. If the pipe fails, no handler is
  // installed and the signals keep the effect they had.
  if (::pipe2(signal_pipe, O_CLOEXEC) != 0) {
    nb_core::log::get("nimbra::shell")->warn("signals cannot be caught: {}", std::strerror(errno));
    return;
  }
  std::thread(watch, std::move(quit)).detach();
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Interrupted system calls elsewhere resume instead of failing with EINTR. poll is not resumed
  // even so, which is why the wait for a second signal handles EINTR itself.
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

void outlive_session_bus(GApplication* app, std::function<void()> closed) {
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (!bus) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // The function has to outlive this call, so it lives on the heap and belongs to the signal
  // connection, whose destroy notifier deletes it.
  auto* held = new std::function<void()>(std::move(closed));
  g_signal_connect_data(
      bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError* error, gpointer data) {
        nb_core::log::get("nimbra::shell")
            ->warn("session bus connection closed: {}", error ? error->message : "by the bus");
        (*static_cast<std::function<void()>*>(data))();
      }),
      held, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
}

int signal_received() { return received.load(); }

// Returns at once. If the process ends in time, the sleeping thread goes with it and nothing is
// printed.
void bound_exit(int status) {
  std::thread([status] {
    std::this_thread::sleep_for(kExitBound);
    say("closing down took longer than " + std::to_string(kExitBound.count()) + " s, exiting");
    ::_exit(status);
  }).detach();
}

}  // namespace nimbra::way_out
