/*
 * Runs an external command-line program as a child process and turns its output, one JSON object
 * per line, into callbacks and a final answer. `run` builds the arguments, with a deny list
 * outside chat mode, then reads standard output while a watchdog thread looks out for cancel and
 * deadline. Each line goes through `handle_line`, which invokes the callbacks on the thread that
 * called `run` and gathers the outcome in a Reported. At the end the outcomes are ranked: a stop
 * first, then a read error, an error the program reported, and last the exit status.
 */
#include "agent/cc_engine.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "nb_core/child_process.hpp"
#include "nb_core/output_drain.hpp"
#include "nb_core/strict_json.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"

namespace nimbra::ki::cc_engine {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using nb_core::child_process::Child;

// Used for the watchdog's sleep, the wait for output and the spacing of the exit checks, so a stop
// is noticed after about a tenth of a second.
constexpr auto kPoll = std::chrono::milliseconds(100);
// After the program has ended, how long what it started may keep its output
// open before the run stops reading.
constexpr auto kLingerAfterExit = std::chrono::seconds(1);
constexpr size_t kReadBuffer = 8192;
// A longer output line is skipped whole.
constexpr size_t kMaxLine = 32u << 20;
// The error output kept for the message of a failed run.
constexpr size_t kMaxErrorOutput = 64u << 10;
constexpr size_t kErrorChars = 300;

// Every denied pattern is written once for each of these tools.
constexpr const char* kRuleTools[] = {"Read", "Grep", "Glob", "Edit", "MultiEdit", "Write"};
constexpr const char* kProgramFolder = ".nimbra/**";

enum StopReason : uint8_t { kNone = 0, kCancelled = 1, kTimedOut = 2 };

// The deny list as a file in the program's folder of the vault, for a list
// too long for one argument; removed when the run is over.
class SettingsFile {
 public:
  static std::expected<SettingsFile, std::string> write(const std::filesystem::path& root, std::string_view text) {
    auto vault = nb_core::VaultDir::open(root);
    if (!vault) return std::unexpected(vault.error().message());
    if (auto made = vault->mkdirs(".nimbra"); !made) return std::unexpected(made.error().message());
    auto tmp = vault->create_temp(".nimbra", {}, 0600, true);
    if (!tmp) return std::unexpected(tmp.error().message());
    // write() may take only part of the text or be interrupted by a signal; the loop goes on from
    // the bytes already written.
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(tmp->fd(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The reason is saved first because the unlink can change errno. The file is removed by
        // hand here, as no SettingsFile exists yet whose destructor would do it.
        std::string why = std::strerror(errno);
        (void)vault->unlink(tmp->path());
        return std::unexpected(why);
      }
      done += static_cast<size_t>(n);
    }
    std::filesystem::path rel = tmp->path();
    return SettingsFile(std::move(*vault), std::move(rel));
  }
  // The exchange empties the source's path, so the destructor of the moved-from object does not
  // delete the file while the new owner still needs it. Declaring this move also rules out copies,
  // which leaves one owner.
  SettingsFile(SettingsFile&& o) noexcept : vault_(std::move(o.vault_)), rel_(std::exchange(o.rel_, {})) {}
  ~SettingsFile() {
    if (!rel_.empty()) (void)vault_.unlink(rel_);
  }
  std::filesystem::path absolute() const { return vault_.root() / rel_; }

 private:
  SettingsFile(nb_core::VaultDir v, std::filesystem::path rel) : vault_(std::move(v)), rel_(std::move(rel)) {}
  nb_core::VaultDir vault_;
  std::filesystem::path rel_;
};

// Tool calls of one run whose result may still come, by their id; a run
// that names more is still followed, its oldest calls forgotten.
constexpr size_t kOpenToolCalls = 256;

// What the lines of one run have reported.
struct Reported {
  // Filled only from "result" lines; the last non-empty text wins.
  std::string result;
  std::optional<std::string> error;
  struct Call {
    std::string id, name, detail;
  };
  // Oldest first, so the front is the one to forget when the limit is reached.
  std::deque<Call> open_calls;
};

// The text of a tool result's "content": a string, or the texts of its text blocks.
std::string result_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& block : content) {
    if (!block.is_object()) continue;
    auto text = block.find("text");
    if (text != block.end() && text->is_string()) {
      // Texts are separated by line feeds; blocks without a text string add nothing, and content
      // of any other shape gives an empty string.
      if (!out.empty()) out += '\n';
      out += text->get_ref<const std::string&>();
    }
  }
  return out;
}

// A "user" line carries the results of the program's tool calls; one that
// failed (a deny rule, a missing file) is reported as refused.
void handle_results(const json& content, Reported& reported, const Callbacks& cb) {
  for (const auto& block : content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto id = block.find("tool_use_id");
    if (type == block.end() || *type != "tool_result" || id == block.end() || !id->is_string()) continue;
    // Results are matched by id because they need not arrive in the order of the calls. One
    // without an open call, whether forgotten, unknown or already answered, is ignored.
    auto call = std::find_if(reported.open_calls.begin(), reported.open_calls.end(),
                             [&](const Reported::Call& c) { return c.id == id->get_ref<const std::string&>(); });
    if (call == reported.open_calls.end()) continue;
    auto is_error = block.find("is_error");
    // A missing or non-boolean flag counts as success, which closes the call without a callback.
    if (cb.on_refused && is_error != block.end() && is_error->is_boolean() && is_error->get<bool>()) {
      auto text = block.find("content");
      cb.on_refused(call->name, call->detail, text != block.end() ? result_text(*text) : std::string());
    }
    // Erased last, since the callback above reads the name and detail through this iterator.
    reported.open_calls.erase(call);
  }
}

const std::string* string_at(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

void handle_line(std::string_view raw, Reported& reported, const Callbacks& cb) {
  auto line = nb_core::unicode::trim_white(raw);
  if (line.empty()) return;
  auto parsed = nb_core::strict_json::parse_strict(line, {.refuse_repeats = false});
  // Output that is not a JSON object is passed over, so a stray line does not end the run.
  if (!parsed || !parsed->is_object()) return;
  const json& v = *parsed;
  const std::string* type = string_at(v, "type");
  if (!type) return;
  if (*type == "result") {
    auto it = v.find("is_error");
    bool is_error = it != v.end() && it->is_boolean() && it->get<bool>();
    const std::string* text = string_at(v, "result");
    if (is_error) {
      // An empty error text is replaced so that the failure has a message.
      reported.error = text && !text->empty() ? *text : std::string("Claude Code reported an error");
    } else if (text && !text->empty()) {
      reported.result = *text;
    }
    return;
  }
  if (*type != "assistant" && *type != "user") return;
  auto message = v.find("message");
  if (message == v.end() || !message->is_object()) return;
  auto content = message->find("content");
  if (content == message->end() || !content->is_array()) return;
  if (*type == "user") {
    handle_results(*content, reported, cb);
    return;
  }
  for (const auto& block : *content) {
    const std::string* block_type = string_at(block, "type");
    if (!block_type) continue;
    if (*block_type == "tool_use") {
      const std::string* name = string_at(block, "name");
      const std::string* id = string_at(block, "id");
      auto input = block.find("input");
      Reported::Call call{id ? *id : std::string(), name ? *name : std::string(),
                          input != block.end() ? describe_tool(*input) : std::string()};
      // Calls without an id are announced too, but not remembered, as no result could be matched
      // to them.
      cb.on_tool(call.name, call.detail);
      if (!call.id.empty()) {
        if (reported.open_calls.size() == kOpenToolCalls) reported.open_calls.pop_front();
        reported.open_calls.push_back(std::move(call));
      }
    } else if (*block_type == "text") {
      const std::string* text = string_at(block, "text");
      // This text goes to the callback only. `run` returns the text of the "result" line, so a run
      // cancelled before that line returns an empty string.
      if (text && !text->empty()) cb.on_text(*text);
    }
  }
}

std::string error_text(std::string_view error_output, int status) {
  auto trimmed = nb_core::unicode::trim_white(error_output);
  // The exit status is described only when the program wrote nothing to its error output but white
  // space.
  if (trimmed.empty()) return fmt::format("claude exited with {}", nb_core::child_process::describe_status(status));
  return std::string(first_chars(trimmed, kErrorChars));
}

}  // namespace

std::string rule_path(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    // The backslash makes a pattern character stand for itself: "a[1].md" becomes "a\[1\].md".
    // strchr also finds the string's terminating zero, hence the extra test for '\0'.
    if (std::strchr("*?[]{}\\", c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

std::string deny_settings_json(const std::vector<std::string>& private_paths) {
  json deny = json::array();
  auto add = [&](const std::string& pattern) {
    for (const char* tool : kRuleTools) deny.push_back(fmt::format("{}({})", tool, pattern));
  };
  // Not passed through `rule_path`, because its stars are meant as wildcards.
  add(kProgramFolder);
  for (const auto& p : private_paths) {
    if (!p.ends_with('/')) {
      add(rule_path(p));
      continue;
    }
    const std::string folder = rule_path(std::string_view(p).substr(0, p.size() - 1));
    add(folder);
    add(folder + "/**");
  }
  return json{{"permissions", json{{"deny", std::move(deny)}}}}.dump();
}

std::string as_argument(std::string_view text) {
  // The leading space keeps a text such as "--help" from being read as an option.
  if (text.starts_with('-')) return " " + std::string(text);
  return std::string(text);
}

std::vector<std::string> command_line(const RunRequest& req, const std::string& settings) {
  std::vector<std::string> a = {"-p", as_argument(req.prompt), "--output-format", "stream-json", "--verbose"};
  if (req.system) {
    a.push_back("--append-system-prompt");
    a.push_back(as_argument(*req.system));
  }
  auto push = [&](std::initializer_list<const char*> items) {
    for (const char* i : items) a.emplace_back(i);
  };
  // Chat gets no settings because its file tools are switched off altogether. The other two modes
  // pass the deny list; Edit accepts edits without asking, while ReadOnly allows the three reading
  // tools and turns off the writing ones.
  switch (req.mode) {
    case EngineMode::Chat:
      push({"--disallowedTools", "Read", "Glob", "Grep", "Edit", "MultiEdit", "Write", "NotebookEdit", "Bash",
            "WebFetch", "WebSearch"});
      break;
    case EngineMode::Edit:
      a.push_back("--settings");
      a.push_back(settings);
      push({"--permission-mode", "acceptEdits", "--disallowedTools", "Bash", "NotebookEdit", "WebFetch", "WebSearch"});
      break;
    case EngineMode::ReadOnly:
      a.push_back("--settings");
      a.push_back(settings);
      push({"--allowedTools", "Read", "Glob", "Grep", "--disallowedTools", "Edit", "MultiEdit", "Write", "NotebookEdit",
            "Bash", "WebFetch", "WebSearch"});
      break;
  }
  a.push_back("--add-dir");
  a.push_back(req.root.string());
  return a;
}

std::string describe_tool(const json& input) {
  // The order decides when several keys are present: a search with the path "Area" and the pattern
  // "x" is shown as "Area".
  for (const char* key : {"file_path", "path", "pattern", "query", "command"})
    if (const std::string* v = string_at(input, key)) return *v;
  return {};
}

std::expected<std::string, KiError> run(const RunRequest& req, const Callbacks& callbacks, const CancelToken& cancel,
                                        std::chrono::milliseconds deadline) {
  std::string settings;
  // Declared at function level so that the file outlives the child, which is waited for below; it
  // is removed on every return. `settings` then holds either the JSON itself or the path of this
  // file.
  std::optional<SettingsFile> settings_file;
  if (req.mode != EngineMode::Chat) {
    settings = deny_settings_json(req.private_paths);
    if (settings.size() > kMaxArgBytes) {
      auto file = SettingsFile::write(req.root, settings);
      if (!file) return std::unexpected(KiError::unavailable("claude settings file: " + file.error()));
      settings_file.emplace(std::move(*file));
      settings = settings_file->absolute().string();
    }
  }

  auto child = Child::start({req.program, command_line(req, settings), req.root, true});
  if (!child) return std::unexpected(KiError::unavailable("claude failed to start: " + child.error()));
  nb_core::Fd out = child->take_stdout();
  // Both pipes must be emptied during the run: a program blocked on a full error pipe would never
  // finish its standard output.
  nb_core::OutputDrain error_output(child->take_stderr(), nb_core::OutputDrain::Keep::First, kMaxErrorOutput);

  std::atomic<bool> finished{false};
  std::atomic<uint8_t> stop{kNone};
  const auto until = Clock::now() + deadline;
  std::thread watchdog([&] {
    while (!finished) {
      uint8_t reason = cancel.cancelled() ? kCancelled : Clock::now() >= until ? kTimedOut : kNone;
      if (reason != kNone) {
        uint8_t expected = kNone;
        // The reason is stored before the kill, so the reading side can tell a stop from a crash.
        // If cancel and deadline coincide, cancel wins.
        stop.compare_exchange_strong(expected, reason);
        child->kill_group();
        return;
      }
      std::this_thread::sleep_for(kPoll);
    }
  });

  Reported reported;
  std::optional<KiError> read_error;
  std::string line;
  bool skipping = false;  // inside a line longer than kMaxLine
  bool reached_end = false;
  std::optional<Clock::time_point> exited_at;
  auto last_check = Clock::now();
  char buf[kReadBuffer];
  auto take_line = [&](std::string_view piece) -> bool {
    // This piece is the tail of an over-long line; its line feed ends the skipping and the next
    // line is read normally.
    if (skipping) {
      skipping = false;
      return true;
    }
    line += piece;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked on the complete line and not per read, because a read can end in the middle of a
    // multi-byte character.
    if (!nb_core::unicode::valid_utf8(line)) {
      read_error = KiError::network("stream did not contain valid UTF-8");
      return false;
    }
    handle_line(line, reported, callbacks);
    line.clear();
    return true;
  };
  for (bool go = true; go;) {
    // The loop can turn far more often than this while output is flowing, so the exit check is
    // spaced out.
    if (Clock::now() - last_check >= kPoll) {
      last_check = Clock::now();
      if (!exited_at && child->has_exited()) {
        // What the program started may hold the output open: end it.
        exited_at = Clock::now();
        child->kill_group();
      }
      // A process outside the killed group could still hold the pipe open, and the end of the
      // output would then not come.
      if (exited_at && Clock::now() - *exited_at > kLingerAfterExit) break;
    }
    pollfd p{out.get(), POLLIN, 0};
    // The timeout brings the loop back to the exit check even when nothing is written.
    int n = ::poll(&p, 1, static_cast<int>(kPoll.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_error = KiError::network(std::strerror(errno));
      break;
    }
    if (n == 0) continue;
    ssize_t got = ::read(out.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read_error = KiError::network(std::strerror(errno));
      break;
    }
    if (got == 0) {
      reached_end = true;
      // A last line without a line feed is already in `line`, so an empty piece is enough to have
      // it handled.
      if (!line.empty() && !skipping) go = take_line({});
      break;
    }
    std::string_view data(buf, static_cast<size_t>(got));
    while (go && !data.empty()) {
      size_t nl = data.find('\n');
      // The rest of a read without a line feed is kept and joined to the next read. The size is
      // tested after appending, so the buffer exceeds the limit by less than one read before it is
      // dropped.
      if (nl == std::string_view::npos) {
        if (!skipping) line += data;
        if (line.size() > kMaxLine) {
          line.clear();
          skipping = true;
        }
        break;
      }
      go = take_line(data.substr(0, nl));
      data.remove_prefix(nl + 1);
    }
  }
  out = nb_core::Fd();
  // After an early exit from the loop the program may still be running, and the wait below would
  // last as long as it does.
  if (!reached_end) child->kill_group();
  auto status = child->wait();
  // Set only after the wait, so the deadline also covers a program that has closed its output but
  // keeps running.
  finished = true;
  // The thread uses locals of this function by reference and must end before they do; joining also
  // settles the value of `stop` read below.
  watchdog.join();
  std::string errors = error_output.finish();
  // Unusable error output is dropped, and the message then falls back to the exit status.
  if (!nb_core::unicode::valid_utf8(errors)) errors.clear();

  // Comes before the other outcomes because a killed program also leaves a failed status. A cancel
  // is not an error: it returns the result if one had already arrived.
  switch (stop.load()) {
    case kCancelled:
      return reported.result;
    case kTimedOut:
      return std::unexpected(KiError::unavailable("Claude Code did not respond in time (timeout)"));
    default:
      break;
  }
  if (read_error) return std::unexpected(std::move(*read_error));
  // Preferred to the exit status because it carries the program's own explanation.
  if (reported.error) return std::unexpected(KiError::unavailable(*reported.error));
  if (!status) return std::unexpected(KiError::network(status.error()));
  // The exit code has a meaning only after a normal exit; death by a signal goes on to the error
  // below.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return reported.result;
  return std::unexpected(KiError::unavailable(error_text(errors, *status)));
}

}  // namespace nimbra::ki::cc_engine
