#pragma once
// What a command sent on its channel, read back from the texts a
// RecordingApp recorded.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/recording_app.hpp"

namespace nimbra::testing {

struct ChannelLog {
  std::vector<nlohmann::ordered_json> messages;  // in index order, as sent
  std::vector<std::string> texts;                // the messages' own JSON texts
  std::optional<uint64_t> end;                   // the end marker's count
  bool in_order = true;                          // indices 0, 1, … and the end last

  static ChannelLog of(RecordingApp& app) {
    std::lock_guard lock(app.mu);
    ChannelLog log;
    for (const auto& t : app.channel_texts) {
      auto m = nlohmann::ordered_json::parse(t);
      if (log.end) log.in_order = false;
      if (m.contains("end")) {
        log.end = m["end"].get<uint64_t>();
        continue;
      }
      if (m["index"].get<uint64_t>() != log.messages.size()) log.in_order = false;
      log.texts.push_back(m["message"].dump());
      log.messages.push_back(m["message"]);
    }
    return log;
  }
};

}  // namespace nimbra::testing
