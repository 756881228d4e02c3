/*
 * Tests logging from the choice of level to the files on disk. A Filter parsed from text, or from
 * the environment when that parses, gives each target its level. Records that pass go to one file
 * per UTC day, which is split into a bounded number of pieces readable by the owner only. Several
 * tests change environment variables, which belong to the whole process, so each change goes
 * through EnvVar.
 */
#include "nb_core/log.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <spdlog/sinks/sink.h>

#include "support/temp_dir.hpp"

namespace nb_core::log {
namespace {

using spdlog::level::level_enum;
namespace lv = spdlog::level;

// Sets a variable, or unsets it for a null value, and puts the earlier state back at the end of
// the scope. The name is kept as a pointer and must outlive the object, as a literal does.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copied before the change, since setenv may invalidate what getenv returned.
    if (const char* old = ::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~EnvVar() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogFilter, DefaultPassesOwnInfoButOnlyWarningsOfOthers) {
  auto f = Filter::parse(kDefaultFilter);
  ASSERT_TRUE(f);
  struct Case {
    const char* target;
    level_enum level;
  } cases[] = {
      {"nimbra::app_settings", lv::info},
      {"nimbra_lib::run", lv::info},
      {"nb_core::fs", lv::info},
      {"nb_index::writer", lv::info},
      {"nb_vault::watcher", lv::warn},
      {"nb_parser::task", lv::warn},
      {"", lv::warn},
  };
  // The empty target matches no named directive and falls to the level for others.
  for (auto c : cases) EXPECT_EQ(f->level_for(c.target), c.level) << c.target;

  // Through a real logger: info of a vault module does not pass, a warning does.
  EnvVar unset(kFilterEnv, nullptr);
  // The variable is unset beforehand, so a filter exported by whoever runs the tests cannot shift
  // these levels.
  auto vault = get("nb_vault::test_only");
  EXPECT_FALSE(vault->should_log(lv::info));
  EXPECT_TRUE(vault->should_log(lv::warn));
  EXPECT_TRUE(get("nb_index::test_only")->should_log(lv::info));
  EXPECT_FALSE(get("nb_index::test_only")->should_log(lv::debug));
}

TEST(LogFilter, ParsesDirectivesAndPicksTheLongestPrefix) {
  struct Case {
    const char* text;
    const char* target;
    level_enum level;
  } cases[] = {
      {"debug", "anything", lv::debug},
      {"nb_vault=debug", "nb_vault::scan", lv::debug},
      {"nb_vault=debug", "nimbra::x", lv::err},  // no bare level: errors only
      {"info,nb_vault=off", "nb_vault::scan", lv::off},
      {"warn,nb_vault=info,nb_vault::scan=trace", "nb_vault::scan", lv::trace},
      {"warn,nb_vault=info,nb_vault::scan=trace", "nb_vault::tree", lv::info},
      {" WARN , nimbra = Debug ", "nimbra::menu", lv::debug},
      {"nimbra", "nimbra::menu", lv::trace},  // a bare name enables everything of it
  };
  for (auto c : cases) {
    auto f = Filter::parse(c.text);
    ASSERT_TRUE(f) << c.text;
    // For "nb_vault::tree" the directive for "nb_vault::scan" does not match, so the next longest,
    // "nb_vault", gives info instead of the bare warn.
    EXPECT_EQ(f->level_for(c.target), c.level) << c.text << " / " << c.target;
  }
  // Refused are texts with no directive at all, an unknown level and a level without a target.
  for (const char* bad : {"", " , ", "nimbra=loud", "=info"}) EXPECT_FALSE(Filter::parse(bad)) << bad;
}

TEST(LogFilter, EnvironmentOverridesOnlyWhenItParses) {
  {
    EnvVar env(kFilterEnv, "debug");
    EXPECT_EQ(filter_from_env().level_for("nb_vault::scan"), lv::debug);
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "nimbra=shouting"}) {
    EnvVar env(kFilterEnv, ignored);
    auto f = filter_from_env();
    // Warn here and info below are the levels of the default filter, so a bad value falls back to
    // it as a whole.
    EXPECT_EQ(f.level_for("nb_vault::scan"), lv::warn);
    EXPECT_EQ(f.level_for("nimbra::run"), lv::info);
  }
}

TEST(LogFiles, OneFilePerUtcDay) {
  using namespace std::chrono;
  // 2025-03-14 23:59:59 UTC and one second later.
  sys_seconds last = sys_days{year{2025} / March / 14} + hours{23} + minutes{59} + seconds{59};
  EXPECT_EQ(daily_file_name(last), "nimbra.log.2025-03-14");
  EXPECT_EQ(daily_file_name(last + seconds{1}), "nimbra.log.2025-03-15");
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  return st.st_mode & 07777;
}

TEST(LogFiles, ValuesAreClippedWithoutSplittingACharacter) {
  EXPECT_EQ(clip("short"), "short");
  // Exactly 256 bytes is still whole; beyond that the note gives the full size, not the number of
  // bytes removed.
  EXPECT_EQ(clip(std::string(256, 'a')), std::string(256, 'a'));
  EXPECT_EQ(clip(std::string(1000000, 'a')), std::string(256, 'a') + "\u2026 (1000000 bytes)");
  // "ä" is two bytes; a cut after 5 bytes would split the third one.
  EXPECT_EQ(clip("\u00e4\u00e4\u00e4", 5), "\u00e4\u00e4\u2026 (6 bytes)");
}

TEST(LogFiles, AreTheOwnersAloneAndStayBounded) {
  nimbra::testing::TempDir dir;
  auto today = dir.path() / daily_file_name(std::chrono::system_clock::now());
  // Today's file already exists with mode 0644, so opening the sink has to tighten an old file and
  // not just create new ones privately.
  std::ofstream(today) << "earlier\n";
  ::chmod(today.c_str(), 0644);
  auto sink = open_file_sink(dir.path());
  ASSERT_TRUE(sink) << sink.error().message();
  EXPECT_EQ(mode_of(today), 0600u);

  // A flood of records twice as long as a record may be, five times what the
  // pieces may hold.
  const std::string huge(2 * kMaxRecordBytes, 'x');
  // Each record is cut to about kMaxRecordBytes, so this many of them fill kKeptPieces files five
  // times over and force old pieces to be dropped.
  const size_t records = 5 * kKeptPieces * kMaxFileBytes / kMaxRecordBytes;
  for (size_t i = 0; i < records; ++i) {
    (*sink)->log(spdlog::details::log_msg("nimbra::shell", spdlog::level::warn, huge));
  }
  (*sink)->flush();
  uintmax_t total = 0;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
    total += e.file_size();
    EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
    EXPECT_LE(e.file_size(), kMaxFileBytes) << e.path();
  }
  std::sort(names.begin(), names.end());
  const std::string base = today.filename().string();
  // The exact list also shows that no piece beyond ".3" is left behind.
  EXPECT_EQ(names, (std::vector<std::string>{base, base + ".1", base + ".2", base + ".3"}));
  EXPECT_LE(total, (kKeptPieces + 1) * kMaxFileBytes);
  // Every record was cut to the bound, and the newest are in the current file.
  std::ifstream in(today);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_LE(line.size(), kMaxRecordBytes + 32);
  // The ending is the size note that clipping adds, so the record was cut and not dropped.
  EXPECT_TRUE(line.ends_with(" bytes)")) << line.substr(line.size() - 40);
}

TEST(LogConsole, NoColorTurnsColoursOffOnlyWhenNonEmpty) {
  struct Case {
    const char* value;
    bool colours;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"0", false}};
  for (auto c : cases) {
    EnvVar env("NO_COLOR", c.value);
    // Only emptiness counts, not the value: "0" turns colours off just as "1" does.
    EXPECT_EQ(console_colours(), c.colours) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace nb_core::log
