#include "local_engine/server_child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace nimbra::ki::local_engine {
namespace {

// The engine is started and watched from worker threads; how it ended is told
// from there, by exit status or by the signal's name.
TEST(ServerChild, TellsHowItEnded) {
  struct Case {
    const char* script;
    std::string ended;
  };
  const Case cases[] = {
      {"exit 3", "Exit-Status 3"},
      {"kill -SEGV $$", "Signal 11 (Segmentation fault)"},
      {"kill -KILL $$", "Signal 9 (Killed)"},
  };
  for (const auto& c : cases) {
    auto child = ServerChild::spawn("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!child->exited() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(child->exited()) << c.script;
    EXPECT_EQ(child->how_ended(), c.ended) << c.script;
  }
}

}  // namespace
}  // namespace nimbra::ki::local_engine
