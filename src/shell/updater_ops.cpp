/*
 * Answers three named operations of the updater. Closing a resource is done on the calling thread,
 * while a check and an install each get a detached thread, which logs a failure and then replies.
 * Those threads hold the shared updater and their own copies of the values they need, so nothing
 * points into `args` once run has returned. Any op other than close and check is taken as a
 * download, so handles must have accepted the op first.
 */
#include "shell/updater_ops.hpp"

#include <thread>

#include "app/bridge.hpp"
#include "nb_core/log.hpp"

namespace nimbra::shell::updater_ops {
namespace {

using json = nlohmann::ordered_json;

auto logger() { return nb_core::log::get("nimbra::updater"); }

commands::Reply failure(const nb_core::Error& e) { return std::unexpected(json(e.message())); }

// Takes only an unsigned JSON number: a parsed 7 gives 7, while -1, 7.5, "7" or a missing key
// gives none.
std::optional<uint64_t> rid_of(const json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

bool handles(std::string_view op) {
  return op == "updater:check" || op == "updater:download_and_install" || op == "resources:close";
}

void run(std::shared_ptr<updater::Updater> updater, const std::string& op, const json& args, commands::ReplyFn reply,
         std::function<void(std::string)> push) {
  if (op == "resources:close") {
    // Without a usable rid nothing is closed, yet the reply is still null rather than an error.
    if (auto rid = rid_of(args)) updater->close(*rid);
    return reply(nullptr);
  }
  if (op == "updater:check") {
    updater::Headers headers;
    // Headers are optional, and entries whose value is no string are left out.
    if (auto it = args.find("headers"); it != args.end() && it->is_object())
      for (const auto& [k, v] : it->items())
        if (v.is_string()) headers[k] = v.get<std::string>();
    std::thread([updater, headers = std::move(headers), reply = std::move(reply)] {
      auto r = updater->check(headers);
      if (!r) logger()->warn("update check failed error={}", nb_core::log::clip(r.error().chain()));
      reply(r ? commands::Reply(std::move(*r)) : failure(r.error()));
    }).detach();
    return;
  }
  auto rid = rid_of(args);
  auto channel = args.contains("onEvent") ? bridge::ChannelRef::from_json(args["onEvent"]) : std::nullopt;
  if (!rid || !channel) return reply(std::unexpected(json("invalid arguments: rid and onEvent are required")));
  std::thread([updater, rid = *rid, channel = *channel, reply = std::move(reply), push = std::move(push)] {
    // Numbers the messages from 0. The callback borrows `index`, `push` and `channel` by
    // reference, so it must not be called after download_and_install has returned.
    uint64_t index = 0;
    auto r =
        updater->download_and_install(rid, [&](const json& m) { push(bridge::channel_message(channel, index++, m)); });
    // Sent on failure too, and before the reply. It carries the count of messages: after 0, 1 and
    // 2 it carries 3.
    push(bridge::channel_end(channel, index));
    if (!r) logger()->warn("update install ended error={}", nb_core::log::clip(r.error().chain()));
    reply(r ? commands::Reply(nullptr) : failure(r.error()));
  }).detach();
}

}  // namespace nimbra::shell::updater_ops
