// Asks the bridge for its access status on the session bus at ADDRESS, in a
// process of its own (the bridge keeps its first bus for the process's life).
// Prints the status reply and the access request's reply, one per line.
//
//   eds_status ADDRESS

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "nimbra_reminders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: eds_status ADDRESS\n");
    return 2;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", argv[1], 1);
  for (char* reply : {nimbra_reminders_auth_status(), nimbra_reminders_request_access()}) {
    std::printf("%s\n", reply);
    nimbra_reminders_free(reply);
  }
  return 0;
}
