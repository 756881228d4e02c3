/*
 * Keeps the links between block ids and reminders from one run to the next, as a JSON file whose
 * name is derived from the vault root. Saving turns the map into text and replaces the file with
 * it; loading reads the text back through a strict parser. Errors of the parser travel up as texts
 * to the loading function, which logs them and answers with an empty map, so its caller cannot
 * tell a broken file from a first run.
 */
#include "reminders/reminders_shadow.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <xxhash.h>

#include "app/logging.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"

namespace nimbra::reminders_shadow {
namespace {

namespace fs = std::filesystem;
using nb_core::strict_json::Fields;
using nb_core::strict_json::Json;
using reminders_twoway::FieldBaseline;
using reminders_twoway::ShadowEntry;

auto logger() { return nb_core::log::get("nimbra::reminders_shadow"); }

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::expected<FieldBaseline, std::string> baseline_of(const Json& j) {
  if (!j.is_object()) return std::unexpected("a baseline is not an object");
  Fields f(j);
  FieldBaseline b;
  // An absent key leaves the member as the empty string it started as, while a key that is there
  // but does not read as text fails the baseline.
  auto text_or_empty = [&](const char* key, std::string& out) -> std::expected<void, std::string> {
    if (!f.has(key)) return {};
    auto t = f.text(key);
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  };
  if (auto r = text_or_empty("title", b.title); !r) return std::unexpected(r.error());
  if (auto r = text_or_empty("list", b.list); !r) return std::unexpected(r.error());
  auto due = f.optional_text("due");
  if (!due) return std::unexpected(due.error());
  auto remind_on = f.optional_text("remind_on");
  if (!remind_on) return std::unexpected(remind_on.error());
  auto priority = f.small_int("priority", 0);
  if (!priority) return std::unexpected(priority.error());
  b.due = std::move(*due);
  b.remind_on = std::move(*remind_on);
  b.priority = *priority;
  return b;
}

}  // namespace

nb_core::Result<fs::path> shadow_path(const fs::path& root) {
  std::error_code ec;
  // Resolving links lets one vault opened by two paths share one shadow. A root that cannot be
  // resolved is hashed as given.
  fs::path canonical = fs::canonical(root, ec);
  if (ec) canonical = root;
  const std::string text = nb_core::unicode::lossy_utf8(canonical.native());
  const uint64_t hash = XXH3_64bits(text.data(), text.size());
  auto dir = logging::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path folder = *dir / "reminders-shadow";
  // A folder that already exists is no error here, and success clears an error code left over from
  // the canonical call.
  fs::create_directories(folder, ec);
  if (ec) return nb_core::fail("creating {}: {}", folder.string(), ec.message());
  // Padding keeps every name the same length: a hash of 255 gives 00000000000000ff.json.
  return folder / fmt::format("{:016x}.json", hash);
}

std::string shadow_text(const Shadow& shadow) {
  Json j = Json::object();
  for (const auto& [bid, entry] : shadow) {
    Json e;
    e["reminder_id"] = entry.reminder_id;
    if (entry.baseline) {
      const auto& b = *entry.baseline;
      e["baseline"] = Json{{"title", b.title},
                           {"list", b.list},
                           {"due", opt(b.due)},
                           {"remind_on", opt(b.remind_on)},
                           {"priority", b.priority}};
    } else {
      e["baseline"] = nullptr;
    }
    // Both absence keys are written only when they say something; on reading, a missing key leaves
    // the entry's initial value.
    if (entry.absent) e["absent"] = true;
    if (entry.absent_since) e["absent_since"] = *entry.absent_since;
    j[bid] = std::move(e);
  }
  // The strict handler throws on text that is not valid UTF-8, so a caller must be ready for an
  // exception; save catches it.
  return j.dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::expected<Shadow, std::string> shadow_from_text(std::string_view text) {
  auto j = nb_core::strict_json::parse_strict(text);
  if (!j) return std::unexpected(j.error());
  if (!j->is_object()) return std::unexpected("the shadow is not an object");
  Shadow out;
  for (const auto& [bid, value] : j->items()) {
    if (!value.is_object()) return std::unexpected(fmt::format("entry '{}' is not an object", bid));
    Fields f(value);
    auto id = f.text("reminder_id");
    if (!id) return std::unexpected(fmt::format("entry '{}': {}", bid, id.error()));
    ShadowEntry entry{std::move(*id), std::nullopt};
    // A missing baseline and a null one read alike: the link is known, but there are no field
    // values to merge against.
    if (auto b = value.find("baseline"); b != value.end() && !b->is_null()) {
      auto baseline = baseline_of(*b);
      if (!baseline) return std::unexpected(fmt::format("entry '{}': {}", bid, baseline.error()));
      entry.baseline = std::move(*baseline);
    }
    if (f.has("absent")) {
      auto absent = f.boolean("absent");
      if (!absent) return std::unexpected(fmt::format("entry '{}': {}", bid, absent.error()));
      entry.absent = *absent;
    }
    if (auto since = value.find("absent_since"); since != value.end()) {
      // The upper bound guards the conversion below: 9223372036854775808 is an integer to the
      // parser but does not fit int64_t. A fraction such as 1.5 is refused as well.
      if (!since->is_number_integer() || (since->is_number_unsigned() && since->get<uint64_t>() > INT64_MAX))
        return std::unexpected(fmt::format("entry '{}': absent_since is not a whole number of seconds", bid));
      entry.absent_since = since->get<int64_t>();
    }
    out.emplace(bid, std::move(entry));
  }
  return out;
}

Shadow load(const fs::path& root) {
  auto path = shadow_path(root);
  if (!path) return {};
  auto bytes = nb_core::fs::read_file(*path);
  // An unreadable file and one with invalid UTF-8 both give an empty shadow without a log line;
  // the warning below is for text that fails the strict reading.
  if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) return {};
  auto shadow = shadow_from_text(*bytes);
  if (!shadow) {
    logger()->warn("reminders shadow corrupt \u2192 starting empty error={}", shadow.error());
    return {};
  }
  return std::move(*shadow);
}

void save(const fs::path& root, const Shadow& shadow) {
  auto path = shadow_path(root);
  if (!path) {
    logger()->warn("reminders shadow: no app-data path, skipping persist");
    return;
  }
  // The whole text is built before the file is touched, so a failed serialisation leaves the
  // previous shadow in place.
  std::string text;
  try {
    text = shadow_text(shadow);
  } catch (const std::exception& e) {
    logger()->warn("reminders shadow serialize failed error={}", e.what());
    return;
  }
  if (auto w = nb_core::VaultDir::write_atomic_file(*path, text, {.new_mode = 0600}); !w)
    logger()->warn("reminders shadow persist failed error={}", w.error().chain());
}

}  // namespace nimbra::reminders_shadow
