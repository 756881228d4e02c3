/*
 * Checks reading, writing and splitting of the "---" block at the top of a note against exact
 * bytes. The write tests put a note into a fresh temporary folder, change one key through an
 * opened vault folder and compare the whole file, so a lost comment, changed line ending or stray
 * newline fails. Refused writes must also leave the note as it was. The split test needs no files
 * and pins down what counts as an opening or closing line.
 */
#include "nb_vault/frontmatter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "nb_core/fs.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace fm = nb_vault::frontmatter;

namespace {

using nimbra::testing::TempDir;

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// read sees the full text.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string get(const fs::path& p) { return *nb_core::fs::read_file(p); }

}  // namespace

TEST(Frontmatter, WritesOneKeyKeepingEverythingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: the file does not exist
    std::string key, value, after;
  };
  // The list row shows that "l: [a, b]" is not taken as a line for key "l": it stays, and "l: v"
  // is added before the closing line. In the unclosed row the old "---" becomes body text below a
  // new block.
  std::vector<Case> cases = {
      {"into plain note", "# Title\n", "status", "done", "---\nstatus: done\n---\n# Title\n"},
      {"into missing file", std::nullopt, "status", "done", "---\nstatus: done\n---\n"},
      {"replaces first, drops repeats", "---\ndue: 2024-04-01\nx: y\ndue: x\n---\nbody\n", "due", "2025-01-02",
       "---\ndue: 2025-01-02\nx: y\n---\nbody\n"},
      {"crlf block", "---\r\na: 1\r\n---\r\nbody\r\nmore\r\n", "b", "2",
       "---\r\na: 1\r\nb: 2\r\n---\r\nbody\r\nmore\r\n"},
      {"keeps comments, continuations, lists", "---\n# c\ntags:\n  - a\nl: [a, b]\n---\n", "l", "v",
       "---\n# c\ntags:\n  - a\nl: [a, b]\nl: v\n---\n"},
      {"unclosed block is body", "---\nnot: closed\n", "k", "v", "---\nk: v\n---\n---\nnot: closed\n"},
      {"bom dropped", "\xEF\xBB\xBF---\na: 1\n---\n", "a", "2", "---\na: 2\n---\n"},
      {"closing line is last", "---\na: 1\n---", "a", "2", "---\na: 2\n---\n"},
      {"empty block", "---\n---\nx\n", "a", "1", "---\na: 1\n---\nx\n"},
  };
  for (auto& c : cases) {
    TempDir t;
    auto p = t.path() / "n.md";
    if (c.before) put(p, *c.before);
    auto r = fm::write_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, c.key, c.value);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(get(p), c.after) << c.name;
    // The write goes through a sibling temporary file, which must be gone once it succeeds.
    EXPECT_FALSE(fs::exists(t.path() / ".n.md.tmp")) << c.name;
  }
}

TEST(Frontmatter, ValuesAreQuotedWhenNeededAndReadBackUnchanged) {
  struct Case {
    std::string value, written;
  };
  // Inner quotes alone do not force quoting, so say "hi" stays bare; once a value is quoted, its
  // quotes and backslashes are escaped.
  std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"a: b", "\"a: b\""},
      {"#tag", "\"#tag\""},
      {"- item", "\"- item\""},
      {" pad", "\" pad\""},
      {"pad ", "\"pad \""},
      {"", "\"\""},
      {"say \"hi\"", "say \"hi\""},
      {"c:\\dir", "\"c:\\\\dir\""},
      {"*x", "\"*x\""},
      {"q\": \\", "\"q\\\": \\\\\""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(fm::format_value(c.value), c.written) << c.value;
    TempDir t;
    auto p = t.path() / "n.md";
    ASSERT_TRUE(fm::write_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "k", c.value));
    auto back = fm::read_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "k");
    ASSERT_TRUE(back);
    // The fallback text tells a missing key from the empty value, which must read back as "".
    EXPECT_EQ(back->value_or("<none>"), c.value) << c.value;
  }
}

TEST(Frontmatter, ReadsKeyLinesOnly) {
  TempDir t;
  auto p = t.path() / "n.md";
  put(p,
      "---\n"
      "title: \"A \\\"quoted\\\" \\\\ \\n title\"\n"
      "single: 'it''s'\n"
      "tags:\n"
      "  - a\n"
      "list: [a, b]\n"
      "note: |\n"
      "neg: -1\n"
      "# comment: x\n"
      " indented: y\n"
      "my key: z\n"
      "dup: 1\n"
      "dup: 2\n"
      "\n"
      "---\n"
      "body: not front matter\n");
  auto map = fm::read_frontmatter(*nb_core::VaultDir::open(t.path()), p);
  ASSERT_TRUE(map && *map);
  fm::Map want = {{"title", "A \"quoted\" \\ \\n title"}, {"single", "it's"}, {"tags", ""}, {"dup", "2"}};
  EXPECT_EQ(**map, want);

  // A missing file is a successful read without a value, not an error.
  EXPECT_EQ(*fm::read_frontmatter_field(*nb_core::VaultDir::open(t.path()), t.path() / "missing.md", "x"),
            std::nullopt);
  put(p, "no front matter\n");
  EXPECT_EQ(*fm::read_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "x"), std::nullopt);
}

TEST(Frontmatter, RefusesBadKeysValuesAndUnreadableNotes) {
  TempDir t;
  auto p = t.path() / "n.md";
  put(p, "keep\n");
  struct Case {
    std::string key, value, message;
  };
  // Messages show the offending text escaped, so a line feed appears as \n and the message stays
  // on one line.
  std::vector<Case> cases = {
      {"my key", "v", "malformed frontmatter: key must be non-empty and whitespace-free: \"my key\""},
      {"", "v", "malformed frontmatter: key must be non-empty and whitespace-free: \"\""},
      {"a:b", "v", "malformed frontmatter: key must not contain ':': \"a:b\""},
      {"url:", "v", "malformed frontmatter: key must not contain ':': \"url:\""},
      {"k", "two\nlines", "malformed frontmatter: value must be a single line: \"two\\nlines\""},
      {"k", "cr\rhere", "malformed frontmatter: value must be a single line: \"cr\\rhere\""},
  };
  for (auto& c : cases) {
    auto r = fm::write_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, c.key, c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), fm::FrontmatterError::Kind::Malformed);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(get(p), "keep\n");

  // The byte 0xff is never valid UTF-8: both write and read must fail, and the write must not
  // replace the bytes it could not decode.
  put(p, "---\na: \xff\n---\n");
  auto r = fm::write_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "a", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), fm::FrontmatterError::Kind::Io);
  EXPECT_EQ(get(p), "---\na: \xff\n---\n");
  EXPECT_FALSE(fm::read_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "a"));
}

TEST(Frontmatter, FailedTemporaryWriteNamesTheTemporaryFile) {
  TempDir t;
  auto p = t.path() / "n.md";
  put(p, "keep\n");
  // A directory holding the temporary's name blocks its creation even for root, which a permission
  // change would not.
  fs::create_directory(t.path() / ".n.md.tmp");  // the temporary cannot be created
  auto r = fm::write_frontmatter_field(*nb_core::VaultDir::open(t.path()), p, "a", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), fm::FrontmatterError::Kind::Other);
  EXPECT_EQ(r.error().message(), "write temp " + (t.path() / ".n.md.tmp").string());
  EXPECT_EQ(get(p), "keep\n");
}

TEST(FrontmatterSplit, OpeningAndClosingLines) {
  struct Case {
    std::string text;
    std::optional<std::string> fm;
    std::string body;
  };
  // Trailing blanks are allowed on both marker lines, and blank lines before the closing one are
  // dropped from the block. "----x" does not close it, "--- x" does not open one, and text without
  // a block comes back whole as body.
  std::vector<Case> cases = {
      {"---  \na: 1\n---\t\nb", "a: 1", "b"},
      {"---\na: 1\n\n\n---\nb\n", "a: 1", "b\n"},
      {"---\na: 1\n----x\n---\n", "a: 1\n----x", ""},
      {"--- x\na: 1\n---\n", std::nullopt, "--- x\na: 1\n---\n"},
      {"---", std::nullopt, "---"},
      {"text", std::nullopt, "text"},
  };
  for (auto& c : cases) {
    auto [f, b] = fm::split_frontmatter(c.text);
    EXPECT_EQ(f, c.fm) << c.text;
    EXPECT_EQ(b, c.body) << c.text;
  }
}
