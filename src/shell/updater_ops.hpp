#pragma once
// The updater's shell operations: "updater:check" {headers},
// "updater:download_and_install" {rid, onEvent} and "resources:close" {rid}.
// Transfers run on a thread of their own; replies and progress messages reach
// the page through the functions given.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "updater/updater.hpp"

namespace nimbra::shell::updater_ops {

bool handles(std::string_view op);

// `push` sends one bridge message (a channel message) to the page.
void run(std::shared_ptr<updater::Updater> updater, const std::string& op, const nlohmann::ordered_json& args,
         commands::ReplyFn reply, std::function<void(std::string)> push);

}  // namespace nimbra::shell::updater_ops
