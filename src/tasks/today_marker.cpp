/*
 * Strips the today marker from task lines and remembers the day on which that was last done. Two
 * paths lead to the same sweep: a loop that wakes at local midnight, and a catch-up that first
 * compares the stored date with today. The sweep asks the index which notes hold a marked task,
 * strips their text, and writes and re-indexes each changed note. The date is stored only after a
 * sweep that succeeded, so a failed one is repeated later.
 */
#include "tasks/today_marker.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "indexing/index_lag.hpp"
#include "indexing/reindex.hpp"
#include "indexing/vault_scan.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/log.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "nb_index/writer.hpp"
#include "nb_parser/lines.hpp"
#include "nb_parser/scan.hpp"
#include "nb_vault/note_file.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/scan.hpp"
#include "vault_ops/own_write.hpp"

namespace nimbra::today_marker {
namespace {

auto logger() { return nb_core::log::get("nimbra::today_marker"); }

// The match needs both code points; U+2600 without the selector is another token and stays in the
// line.
constexpr std::string_view kMarker = "\xE2\x98\x80\xEF\xB8\x8F";  // U+2600 U+FE0F

std::time_t to_time_t(std::chrono::system_clock::time_point t) { return std::chrono::system_clock::to_time_t(t); }

// Tells whether `t` reads as exactly 00:00:00 on the wanted local date. mktime can answer with a
// shifted time when the DST flag does not fit, and converting back is what reveals it.
bool same_day_midnight(std::time_t t, const std::tm& want) {
  std::tm got{};
  if (!localtime_r(&t, &got)) return false;
  return got.tm_year == want.tm_year && got.tm_mon == want.tm_mon && got.tm_mday == want.tm_mday && got.tm_hour == 0 &&
         got.tm_min == 0 && got.tm_sec == 0;
}

// Byte length of the white-space character at `i` (the task grammar's
// blanks), 0 when there is none.
size_t white_len(std::string_view s, size_t i) {
  // Positions past the end read as 0, which matches none of the tested bytes, so a sequence cut
  // off by the end of the line counts as no white space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = at(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

// Removes the marker tokens of one task line's body, which starts at `body`:
// each token that is exactly the marker goes with the blanks and tabs right
// before it; every other byte stays.
std::string strip_line(std::string_view line, size_t body) {
  // The text up to the checkbox is copied untouched. After it each round takes one run of white
  // space and the token behind it: in "- [ ] buy ☀️ milk" the rounds see " buy", " ☀️" and "
  // milk", the second adds nothing, and the result is "- [ ] buy milk".
  std::string out(line.substr(0, body));
  size_t i = body;
  while (i < line.size()) {
    size_t token = i;
    while (token < line.size()) {
      size_t w = white_len(line, token);
      if (w == 0) break;
      token += w;
    }
    size_t end = token;
    while (end < line.size() && white_len(line, end) == 0) ++end;
    // Only blanks and tabs next to the marker are dropped; a no-break space before it ends the
    // trimming and stays. White space at the end of the line has an empty token behind it and is
    // copied as it is.
    std::string_view run = line.substr(i, token - i);
    if (line.substr(token, end - token) == kMarker) {
      while (!run.empty() && (run.back() == ' ' || run.back() == '\t')) run.remove_suffix(1);
      out += run;
    } else {
      out += line.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

// Where the body of a task line begins: after "]" of the checkbox.
size_t body_start(std::string_view line) {
  // Without a "]" the result is the line's length, which makes strip_line copy the whole line.
  size_t p = line.find(']');
  return p == std::string_view::npos ? line.size() : p + 1;
}

// Reads exactly the shape YYYY-MM-DD. The tuple compares by year, then month, then day, which is
// all the catch-up needs; the day is checked only against 1 to 31, so "2024-02-31" is accepted.
std::optional<std::tuple<int, int, int>> parse_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y = 0, m = 0, d = 0;
  // With the digits checked first, the std::stoi calls below cannot throw.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  y = std::stoi(std::string(s.substr(0, 4)));
  m = std::stoi(std::string(s.substr(5, 2)));
  d = std::stoi(std::string(s.substr(8, 2)));
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return std::tuple{y, m, d};
}

// Answers from the index, not from the notes, so a marker that is not indexed yet goes unseen. The
// list is complete and the statement finalized before the caller rewrites the first note.
nb_core::Result<std::vector<std::string>> files_with_today_marker(OpenVault& vault) {
  sqlite3* db = vault.conn.get();
  if (!db) return nb_core::fail("index is not open");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT DISTINCT file FROM tasks WHERE has_today_marker = 1 ORDER BY file", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    return nb_core::fail(sqlite3_errmsg(db));
  }
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
  }
  // The message is copied before the statement is finalized, because SQLite may change the text
  // behind sqlite3_errmsg on later calls.
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  if (!error.empty()) return nb_core::fail(error);
  return out;
}

// Writes and renames through "<note>.<ext>.tmp"; the errors name both steps.
nb_core::Status replace_note(const nb_core::VaultDir& vault, const std::filesystem::path& note, std::string_view text) {
  auto tmp = note;
  // "a.md" gives "a.md.tmp", and a note without an extension, "a", gives "a.md.tmp" too. substr(1)
  // drops the dot, since replace_extension puts one in itself.
  tmp.replace_extension(note.has_extension() ? note.extension().string().substr(1) + ".tmp" : "md.tmp");
  nb_core::fs::AtomicStep step;
  auto w = vault.write_atomic(note, text, {.tmp_name = tmp.filename().native(), .failed_at = &step});
  if (w) return {};
  if (step == nb_core::fs::AtomicStep::Write)
    return nb_core::fail("sweep write {}: {}", tmp.string(), w.error().message());
  return nb_core::fail("sweep rename {} \u2192 {}: {}", tmp.string(), note.string(), w.error().message());
}

}  // namespace

Clock Clock::system() {
  return Clock{[] { return std::chrono::system_clock::now(); },
               [](AbortToken& token, std::chrono::seconds d) {
                 return token.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(d));
               }};
}

std::time_t next_local_midnight_after(std::time_t t) {
  std::tm day{};
  localtime_r(&t, &day);
  std::tm want = day;
  // May give a day past the end of the month: 31 January becomes day 32, which mktime below turns
  // into 1 February, and 31 December rolls over into the next year.
  want.tm_mday += 1;
  want.tm_hour = want.tm_min = want.tm_sec = 0;
  want.tm_isdst = -1;
  std::tm norm = want;
  std::mktime(&norm);  // normalises the date (month and year roll-over)
  want.tm_year = norm.tm_year;
  want.tm_mon = norm.tm_mon;
  want.tm_mday = norm.tm_mday;
  // Resolve 00:00 under each DST state; a midnight met twice yields two
  // instants, of which the earlier counts; a skipped one yields none.
  std::optional<std::time_t> best;
  // In a zone with DST, the try with the wrong flag on an ordinary winter night comes out as 23:00
  // of the day before and is dropped, so one candidate is left. Each try works on its own copy
  // because mktime rewrites its argument.
  for (int dst : {0, 1}) {
    std::tm c = want;
    c.tm_isdst = dst;
    std::time_t r = std::mktime(&c);
    if (r == static_cast<std::time_t>(-1) || !same_day_midnight(r, want)) continue;
    if (!best || r < *best) best = r;
  }
  if (!best) return t + 24 * 60 * 60;
  return *best;
}

std::string local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0. The zero-padded form is the one parse_date
  // accepts, and catchup relies on that.
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string strip_today_markers(std::string_view text) {
  // The scanner decides which lines are tasks, so this function needs no rules of its own for code
  // fences. Its line numbers must count lines as the cursor below does, starting at 1.
  auto tasks = nb_parser::scan::scan_lines(text);
  std::vector<uint32_t> marked;
  for (const auto& t : tasks)
    if (t.parsed.has_today_marker) marked.push_back(t.line);
  if (marked.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  uint32_t line_no = 0;
  size_t next = 0;
  nb_parser::lines::Cursor cursor(text);
  for (nb_parser::lines::Line l; cursor.next(l);) {
    ++line_no;
    // One index is enough for a single pass as long as the marked numbers ascend; a number out of
    // order would never be met.
    if (next < marked.size() && marked[next] == line_no) {
      out += strip_line(l.body, body_start(l.body));
      ++next;
    } else {
      out += l.body;
    }
    // Each line gets its own end back, so mixed line ends and a missing last one survive.
    out += l.end;
  }
  return out;
}

std::filesystem::path runtime_state_path(const std::filesystem::path& root) {
  return root / ".nimbra" / "runtime_state.json";
}

namespace {

// Whether the vault has a record of a sweep at all, readable or not.
bool runtime_state_exists(const std::filesystem::path& root) {
  auto vault = nb_core::VaultDir::open(root);
  return vault && vault->exists(runtime_state_path(root));
}

}  // namespace

nb_core::Status save_runtime_state(const std::filesystem::path& root, const std::string& date) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // The object is built afresh, so after a save the file holds this one key and nothing it held
  // before.
  j["lastTodayMarkerReset"] = date;
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return nb_core::fail(std::move(vault.error()));
  auto path = runtime_state_path(root);
  auto tmp = path;
  tmp.replace_extension("json.tmp");
  return vault->write_atomic(path, j.dump(2), {.tmp_name = tmp.filename().native()});
}

std::optional<std::string> load_runtime_state(const std::filesystem::path& root) {
  auto vault = nb_core::VaultDir::open(root);
  if (!vault) return std::nullopt;
  auto path = runtime_state_path(root);
  auto text = vault->read_file(path);
  // A missing or unreadable file gives no date silently; only text that was read but has the wrong
  // form is warned about below.
  if (!text || !nb_core::unicode::valid_utf8(*text)) return std::nullopt;
  auto j = nb_core::strict_json::parse_strict(*text, {.refuse_repeats = false});
  std::string error;
  // The order matters: the key is looked up only once the value is known to be an object. A
  // missing or null key is not malformed and just means that no date is stored.
  if (!j) {
    error = "not valid JSON: " + j.error();
  } else if (!j->is_object()) {
    error = "not an object";
  } else if (auto it = j->find("lastTodayMarkerReset"); it != j->end() && !it->is_null() && !it->is_string()) {
    error = "lastTodayMarkerReset is not a string";
  }
  if (!error.empty()) {
    logger()->warn("runtime_state.json malformed \u2014 falling back to defaults path={} error={}", path.string(),
                   error);
    return std::nullopt;
  }
  auto it = j->find("lastTodayMarkerReset");
  if (it == j->end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// A note that cannot be resolved or read is skipped so that it does not hold up the others, while
// a failed write or re-index ends the sweep with an error and keeps the callers from storing the
// date. Repeating a sweep does no harm, since a stripped note comes out unchanged.
nb_core::Result<size_t> sweep_today_markers(OpenVault& vault, AppHandle& app) {
  auto files = files_with_today_marker(vault);
  if (!files) return nb_core::fail(std::move(files.error()));
  if (files->empty()) return size_t{0};
  std::vector<std::string> changed;
  for (const auto& rel : *files) {
    auto resolved = nb_vault::path_safety::resolve_relative(vault.dir, rel);
    if (!resolved) {
      logger()->warn("sweep: skip unresolvable path path={} error={}", rel, resolved.error().message());
      continue;
    }
    const auto& abs = resolved->abs;
    auto bytes = nb_vault::note_file::read(vault.dir, abs);
    if (!bytes || !nb_core::unicode::valid_utf8(*bytes)) {
      logger()->warn("sweep: skip unreadable file path={} error={}", rel,
                     bytes ? "stream did not contain valid UTF-8" : bytes.error().message());
      continue;
    }
    std::string stripped = strip_today_markers(*bytes);
    // The index can name a note whose text has no marker left to strip; it is neither written nor
    // counted.
    if (stripped == *bytes) continue;
    auto written = vault_ops::write_own(vault, {.abs = abs,
                                                .rel = rel,
                                                .bytes = stripped,
                                                .write = [&] { return replace_note(vault.dir, abs, stripped); },
                                                .reindex_warning = "sweep: reindex failed"});
    if (!written) return nb_core::fail(std::move(written.error()));
    // The write and the re-index report separately: the note can be on disk already when this
    // error is returned.
    if (!written->indexed) return nb_core::fail(std::move(written->indexed.error()));
    changed.push_back(rel);
  }
  if (!changed.empty()) {
    // The changed notes go out as one event with an entry for each, and a sweep that changed
    // nothing sends none.
    nlohmann::ordered_json batch = nlohmann::ordered_json::array();
    for (const auto& p : changed) batch.push_back({{"path", p}, {"kind", "upsert"}});
    app.emit("vault:files-changed", batch);
    logger()->info("today-marker sweep stripped files count={}", changed.size());
  }
  return changed.size();
}

nb_core::Result<size_t> catchup(OpenVault& vault, AppHandle& app) { return catchup(vault, app, std::time(nullptr)); }

nb_core::Result<size_t> catchup(OpenVault& vault, AppHandle& app, std::time_t now) {
  const std::string today = local_date(now);
  if (!runtime_state_exists(vault.root)) {
    // A vault this program never swept: the markers in it may well be
    // today's (set elsewhere), and no day is known to have been missed.
    if (auto st = save_runtime_state(vault.root, today); !st)
      logger()->warn("catchup: save runtime_state failed error={}", st.error().message());
    return size_t{0};
  }
  // With "2024-05-10" stored, a catch-up on 2024-05-11 sweeps and one on 2024-05-10 does not; a
  // stored date in the future, as after the clock was set back, skips it too. A date that is
  // absent or cannot be parsed leads to a sweep.
  if (auto stored = load_runtime_state(vault.root)) {
    auto last = parse_date(*stored);
    if (last && *last >= *parse_date(today)) return size_t{0};
  }
  auto swept = sweep_today_markers(vault, app);
  if (!swept) return swept;
  if (auto st = save_runtime_state(vault.root, today); !st) {
    // The notes are done at this point, so a failed save does not turn the result into an error;
    // the old date merely makes the next catch-up sweep again.
    logger()->warn("catchup: save runtime_state failed error={}", st.error().message());
  }
  return swept;
}

void run_reset_tick(OpenVault& vault, AppHandle& app, const std::function<std::time_t()>& now) {
  auto swept = sweep_today_markers(vault, app);
  if (!swept) {
    logger()->warn("today-marker tick: sweep failed \u2014 keeping the loop alive, retrying next midnight error={}",
                   swept.error().chain());
    // The stored date stays as it was, so a catch-up before the next midnight sweeps as well.
    return;
  }
  if (indexing::index_behind(vault)) {
    logger()->warn("today-marker tick: the index is behind the notes — the day is swept again at the next catch-up");
    return;
  }
  if (auto st = save_runtime_state(vault.root, local_date(now())); !st) {
    logger()->warn("tick: save runtime_state failed error={}", st.error().message());
  }
}

// The loop keeps references to the app, the state and the runtime, so all three must outlive it.
// The clock is moved into the loop's own closure.
AbortHandle spawn_task(AppHandle& app, AppState& state, Runtime& runtime, Clock clock) {
  AbortHandle handle;
  auto token = handle.token();
  // The loop sleeps for most of a day: on a worker it would take that worker
  // from the commands for good.
  runtime.spawn_dedicated([&app, &state, &runtime, token, clock = std::move(clock)] {
    for (;;) {
      auto now = clock.now();
      auto next = std::chrono::system_clock::from_time_t(next_local_midnight_after(to_time_t(now)));
      // The cast drops fractions, so the wait can end just before midnight: 9.5 s become 9 s. The
      // next round then finds the same midnight, and the minimum of one second carries it past
      // instead of spinning with a wait of zero.
      auto wait = std::chrono::duration_cast<std::chrono::seconds>(next - now);
      if (wait < std::chrono::seconds(1)) wait = std::chrono::seconds(1);
      if (!clock.sleep(*token, wait)) return;

      // The tick runs as a blocking job while this thread waits for its result, so ticks of one
      // loop never overlap and the job's reference to the clock stays valid.
      auto done = std::make_shared<std::promise<nb_core::Status>>();
      auto result = done->get_future();
      runtime.spawn_blocking([&app, &state, &clock, done] {
        try {
          // The inner function returns success whatever the tick did, so a failed status can only
          // come from with_vault itself, and that is what ends the loop.
          done->set_value(state.with_vault([&](OpenVault& v) -> nb_core::Status {
            run_reset_tick(v, app, [&] { return to_time_t(clock.now()); });
            return {};
          }));
        } catch (...) { done->set_exception(std::current_exception()); }
      });
      // get() rethrows an exception that the job caught, so it ends the loop with a warning here.
      try {
        auto r = result.get();
        if (!r) {
          logger()->info("today-marker loop: vault unavailable \u2014 exiting reason={}", r.error().message());
          return;
        }
      } catch (const std::exception& e) {
        logger()->warn("today-marker tick: join failed \u2014 exiting loop error={}", e.what());
        return;
      }
      // An abort during a tick does not cut the tick short; it takes effect here.
      if (token->aborted()) return;
    }
  });
  return handle;
}

}  // namespace nimbra::today_marker
