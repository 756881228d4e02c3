#pragma once
// The file-system watcher of an open vault: recursive inotify watches, a 200 ms
// debounce, and suppression of the program's own writes (InFlight).

namespace nb_vault {

class InFlight;

class Watcher {
 public:
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Stops watching; joins the watcher thread.
  ~Watcher();

 private:
  Watcher() = default;
};

}  // namespace nb_vault
