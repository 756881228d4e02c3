// The page's three Reminders commands through the dispatcher, against the
// desktop's task store in a private session.

#include <gtest/gtest.h>

#include "support/dispatch_harness.hpp"
#include "support/eds_session.hpp"

namespace nimbra {
namespace {

TEST(RemindersBridgeCommands, AnswerThroughTheDispatcher) {
  testing::EdsSession::get();
  testing::DispatchHarness h;
  auto status = h.call("reminders_auth_status");
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, "full") << "the task store did not start";
  auto access = h.call("reminders_request_access");
  ASSERT_TRUE(access && *access);
  EXPECT_EQ(**access, "full");

  auto first = h.call("reminders_change_token");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 0);
  const std::string list = testing::Person::add_list("Counted by the page");
  testing::Person::add_item(list, "Changed");
  EXPECT_TRUE(testing::eventually([&] {
    auto t = h.call("reminders_change_token");
    return t && *t && (**t).is_number_integer() && (**t).get<int64_t>() > 0;
  }));
}

}  // namespace
}  // namespace nimbra
