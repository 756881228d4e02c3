/*
 * Checks the menu from its labels to its events. JSON labels are decoded into a MenuLabels, either
 * directly or through the set_app_menu_locale command, and a recording app keeps the menus
 * installed and the events emitted for comparison. Decoding starts from the English defaults, so
 * labels may be partial, but a value of the wrong type rejects the whole set.
 */
#include "app/menu.hpp"

#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "support/recording_app.hpp"

namespace nimbra::menu {
namespace {

using json = nlohmann::ordered_json;

TEST(MenuLabels, EveryKeyDecodesIntoItsOwnField) {
  json all = json::object();
  // Each key gets a text of its own, so a value that lands in another field is noticed.
  for (const auto& f : kLabelFields) all[std::string(f.key)] = "label " + std::string(f.key);
  auto labels = decode_labels(all);
  ASSERT_TRUE(labels) << labels.error();
  for (const auto& f : kLabelFields) EXPECT_EQ((*labels).*f.field, "label " + std::string(f.key)) << f.key;
}

TEST(MenuLabels, MissingKeysKeepTheEnglishDefaults) {
  // An unknown key is passed over without a look at its type; the 5 would be an error under a
  // known one.
  auto labels = decode_labels(json{{"quit", "Beenden"}, {"unknownKey", 5}});
  ASSERT_TRUE(labels);
  MenuLabels expected;
  expected.quit = "Beenden";
  EXPECT_EQ(*labels, expected);
  EXPECT_EQ(decode_labels(json::object()).value(), MenuLabels{});
  EXPECT_EQ(MenuLabels{}.check_updates, "Check for Updates\u2026");
}

TEST(MenuLabels, WrongTypesFailWithTheReadersMessage) {
  struct Case {
    json value;
    std::string message;
  };
  // The outer value is judged before its fields. An explicit null is a wrong type and does not
  // fall back to the default as a missing key does.
  for (const auto& c : std::vector<Case>{
           {json("x"), "invalid type: string \"x\", expected struct MenuLabels"},
           {json::array(), "invalid type: sequence, expected struct MenuLabels"},
           {json{{"edit", 5}}, "invalid type: integer `5`, expected a string"},
           {json{{"edit", nullptr}}, "invalid type: null, expected a string"},
           {json{{"zoom", true}}, "invalid type: boolean `true`, expected a string"},
       }) {
    auto r = decode_labels(c.value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(Menu, OwnItemsEmitTheirEventAndOthersNothing) {
  testing::RecordingApp app;
  handle_menu_event(app, "quit_app");
  handle_menu_event(app, "vault_scan");
  handle_menu_event(app, "copy");
  handle_menu_event(app, "minimize");
  // Four items go in and two events come out: copy and minimize must emit nothing.
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0], (std::pair<std::string, json>{"menu://quit", nullptr}));
  EXPECT_EQ(app.events[1].first, "menu://vault-scan");
}

TEST(Menu, SetAppMenuLocaleInstallsTheDecodedLabelsInline) {
  testing::RecordingApp app;
  AppState state;
  Runtime runtime;
  commands::Dispatcher d(commands::build_table(), app, state, runtime);
  std::vector<commands::Reply> replies;
  auto call = [&](json args) {
    // True even for bad arguments: the command was found, and what is wrong with them arrives as
    // the reply.
    EXPECT_TRUE(
        d.dispatch_command("set_app_menu_locale", std::move(args), [&](commands::Reply r) { replies.push_back(r); }));
  };
  call(json{{"labels", json::object()}});
  call(json{{"labels", {{"quit", "Beenden"}}}});
  call(json{{"labels", {{"quit", 1}}}});
  call(json::object());
  ASSERT_EQ(replies.size(), 4u);  // inline: every reply arrived before dispatch returned
  EXPECT_EQ(replies[0], commands::Reply(nullptr));
  EXPECT_EQ(replies[1], commands::Reply(nullptr));
  EXPECT_EQ(replies[2].error(),
            "invalid args `labels` for command `set_app_menu_locale`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(replies[3].error(),
            "invalid args `labels` for command `set_app_menu_locale`: command set_app_menu_locale missing required key "
            "labels");
  // The two failed calls install nothing, so the menu before them stays.
  ASSERT_EQ(app.menus.size(), 2u);
  EXPECT_EQ(app.menus[0], MenuLabels{});
  EXPECT_EQ(app.menus[1].quit, "Beenden");
  // A label left out comes from the defaults.
  EXPECT_EQ(app.menus[1].about, "About Nimbra");
}

}  // namespace
}  // namespace nimbra::menu
