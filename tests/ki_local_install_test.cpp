// Installing the local engine from a fake release host and model hub on
// 127.0.0.1: the engine archive (built here, holding the stand-in server),
// the model files, the progress events, the digests and their failures,
// hostile archives, and the whole road from installing to a chat to
// uninstalling.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "local_engine/local_install.hpp"
#include "support/channel_log.hpp"
#include "support/dispatch_harness.hpp"
#include "support/fake_http.hpp"
#include "support/local_ai_home.hpp"
#include "support/recording_app.hpp"
#include "support/poll.hpp"

namespace nimbra {
namespace {

namespace le = ki::local_engine;
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Gives the digest as 64 lower-case hex characters. sodium_bin2hex also writes a closing zero, so
// the buffer holds 2 * 32 + 1 = 65 bytes.
std::string sha256(std::string_view bytes) {
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// One entry of a test archive. The defaults let a case leave out trailing fields; `data` is
// ignored for Dir and Device, and `uid` is written as the group id too.
struct TarEntry {
  std::string name;
  enum Type { File, Dir, Symlink, Hardlink, Device } type = File;
  std::string data;  // the content, or the link target
  unsigned mode = 0644;
  int64_t uid = 0;
};

// Packs the entries in memory, in the order given. The order matters to tests that place a link
// before a file going through it, or a good program before a refused entry. Names are passed on
// without any check, so that climbing and absolute ones get into the archive.
std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        // Called for each packed block; returning the full count tells libarchive that the block
        // was consumed whole.
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& t : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, t.name.c_str());
    archive_entry_set_uid(e, t.uid);
    archive_entry_set_gid(e, t.uid);
    archive_entry_set_perm(e, t.mode);
    switch (t.type) {
      case TarEntry::File:
        archive_entry_set_filetype(e, AE_IFREG);
        // A tar header carries the length of the content that follows it, so the size has to be
        // set before the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(t.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, t.data.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is a regular entry with a link target. It gets no size and no content of its
        // own.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, t.data.c_str());
        break;
      case TarEntry::Device:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
    }
    archive_write_header(a, e);
    // For links `data` is the target and already sits in the header, so content is written for
    // regular files alone.
    if (t.type == TarEntry::File) archive_write_data(a, t.data.data(), t.data.size());
    archive_entry_free(e);
  }
  // Closing flushes what the gzip filter still holds into `out`; before this the archive is
  // incomplete.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string server_program() { return slurp(FAKE_LLAMA_SERVER); }

// The release as the real one is laid out: a folder with the program.
std::string good_engine() {
  // The program lies two folders down, so installing this also needs the search for the binary to
  // descend.
  return tar_gz(
      {{"build", TarEntry::Dir, "", 0755}, {"build/bin/llama-server", TarEntry::File, server_program(), 0755}});
}

const char* kEnginePath = "/ggml/llama.cpp/releases/download/b9870/llama-b9870-bin-ubuntu-x64.tar.gz";
// The address release_api_url derives from kEnginePath on a host other than GitHub:
// /ggml/llama.cpp/releases/download/b9870/... becomes
// /api/v3/repos/ggml/llama.cpp/releases/tags/b9870.
const char* kApiPath = "/api/v3/repos/ggml/llama.cpp/releases/tags/b9870";

// The fake hosts: one folder of files, each served whole (with its length),
// without a length, or broken off, plus headers of its own.
class FakeHosts {
 public:
  // How the body is sent. NoLength sends it in chunks; BrokenOff announces the full length and
  // ends after half; Stall announces the full length, sends one byte and then holds the connection
  // until stalling_done_ is set.
  enum class Mode { Whole, NoLength, BrokenOff, Stall };
  struct File {
    std::string body;
    int status = 200;
    Mode mode = Mode::Whole;
    httplib::Headers headers;
  };

  // One handler catches every path and looks the file up when the request comes, so a test can
  // swap a file between two installations. httplib sends HEAD requests to Get handlers too, which
  // is why the method is recorded with the path.
  FakeHosts() {
    http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
  }

  // Adds or replaces a file. The lock is needed because the server's threads read the map while
  // the test changes it.
  void put(const std::string& path, File f) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(f);
  }
  std::string url(const std::string& path) const { return http_.base_url() + path; }
  // Counts GET requests alone, those answered with an error included, so a HEAD request does not
  // pass for a download.
  size_t gets_of(const std::string& path) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& [method, p] : recorded_)
      if (p == path && method == "GET") ++n;
    return n;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      // Recorded before the lookup and before any byte is sent: a test can wait for this entry to
      // know that a download has begun.
      recorded_.emplace_back(req.method, req.path);
    }
    File f;
    {
      std::lock_guard lock(mu_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // Copied under the lock, so that put() may replace the entry while this answer is still
      // being sent.
      f = it->second;
    }
    res.status = f.status;
    for (const auto& [k, v] : f.headers) res.set_header(k, v);
    // The content providers below run after serve() has returned. Each holds a share of the body,
    // which keeps the bytes alive until the answer is finished.
    auto body = std::make_shared<std::string>(f.body);
    switch (f.mode) {
      case Mode::Whole:
        res.set_content(*body, "application/octet-stream");
        break;
      case Mode::NoLength:
        // Called again and again with the offset reached so far; sink.done() ends the chunked
        // answer properly, so the client sees a complete body of unannounced length.
        res.set_chunked_content_provider("application/octet-stream", [body](size_t off, httplib::DataSink& sink) {
          if (off >= body->size()) {
            sink.done();
            return true;
          }
          size_t n = std::min<size_t>(65536, body->size() - off);
          return sink.write(body->data() + off, n);
        });
        break;
      case Mode::BrokenOff:
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t off, size_t, httplib::DataSink& sink) {
                                   // The first call, at offset 0, sends half of the body. The next
                                   // starts at that half and returns false, which drops the
                                   // connection: of 1048576 announced bytes 524288 arrive.
                                   if (off >= body->size() / 2) return false;
                                   return sink.write(body->data(), body->size() / 2);
                                 });
        break;
      case Mode::Stall:
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](size_t off, size_t, httplib::DataSink& sink) {
                                   // The first byte gets the answer going. Later calls wait for
                                   // the flag and then give up, so a stalled download ends as a
                                   // failed one, never as a complete one.
                                   if (off == 0) return sink.write(body->data(), 1);
                                   while (!stalling_done_) std::this_thread::sleep_for(10ms);
                                   return false;
                                 });
        break;
    }
  }

 public:
  // Set by the test's thread and polled by a server thread, hence atomic. It stays set: a Stall
  // answer after that ends right after its first byte.
  std::atomic<bool> stalling_done_{false};
  // Runs before the members are destroyed, so a handler still waiting in Stall can leave its loop
  // before the server is torn down.
  ~FakeHosts() { stalling_done_ = true; }

 private:
  std::mutex mu_;
  std::map<std::string, File> files_;
  std::vector<std::pair<std::string, std::string>> recorded_;
  // Declared last and therefore destroyed first, while the mutex, the files and the flag its
  // handlers use still exist.
  testing::FakeHttp http_;
};

// A user data directory, the fake hosts with a good release and the first
// catalog model, and the sources file naming them.
struct InstallFixture : ::testing::Test {
  // The order of the members matters: `model` below is built from home.record_dir(), and
  // sources_env from the path of `tmp`.
  testing::LocalAiHome home;
  FakeHosts hosts;
  testing::TempDir tmp;
  testing::ScopedEnv sources_env{le::kSourcesEnv, (tmp.path() / "sources.json").string()};
  testing::RecordingApp app;
  const le::ModelSpec& spec = le::CATALOG[0];
  std::string engine = good_engine();
  std::string model = json{{"record", home.record_dir().string()}}.dump();
  std::string projector = "projector bytes";
  json sources;

  std::string model_path() const { return "/hub/gemma-4-E4B-it-GGUF/resolve/main/gemma-4-E4B-it-Q4_K_M.gguf"; }
  std::string projector_path() const { return "/hub/gemma-4-E4B-it-GGUF/resolve/main/mmproj-F16.gguf"; }

  void SetUp() override {
    // sodium_init returns 0 the first time and 1 when the library is already initialised; only a
    // negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    hosts.put(kEnginePath, {engine});
    hosts.put(model_path(), {model});
    hosts.put(projector_path(), {projector});
    // The projector is listed without a size, so its progress total has to come from the length
    // the host announces.
    sources = json{
        {"engine", {{"url", hosts.url(kEnginePath)}, {"sha256", sha256(engine)}, {"bytes", engine.size()}}},
        {"files",
         {{spec.model_file, {{"url", hosts.url(model_path())}, {"sha256", sha256(model)}, {"bytes", model.size()}}},
          {spec.projector_file, {{"url", hosts.url(projector_path())}, {"sha256", sha256(projector)}}}}}};
    write_sources();
  }
  // Changes to `sources` reach the installer only through this file, so each test that edits them
  // has to call this before installing.
  void write_sources() { tmp.file("sources.json", sources.dump()); }
  // Swaps the served archive and its digest and size together. With a stale digest the
  // installation would end at the download check and never reach the unpacking that the archive
  // tests are about. Other engine keys, such as unpackedBytes, are kept.
  void set_engine(std::string bytes) {
    engine = std::move(bytes);
    hosts.put(kEnginePath, {engine});
    sources["engine"]["sha256"] = sha256(engine);
    sources["engine"]["bytes"] = engine.size();
    write_sources();
  }

  std::expected<le::EngineStatus, ki::KiError> install() { return le::install(app, "gemma-4-e4b"); }
  // Takes the progress events and then clears everything the app has recorded, so the next call
  // returns just what came in between.
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& [name, payload] : app.events_named(le::kProgressEvent)) out.push_back(payload);
    app.events.clear();
    return out;
  }
  // Gives "kind: message", or "success" for a result without an error, so that one comparison
  // covers both outcomes and a failure prints something readable.
  std::string error_of(const std::expected<le::EngineStatus, ki::KiError>& r) {
    return r ? std::string("success") : std::string(r.error().kind()) + ": " + r.error().message();
  }
  // Sorted, because a directory is listed in no particular order. A folder that does not exist
  // gives an empty list, the same as an empty one.
  std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.dir() / folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(InstallFixture, InstallsEngineModelAndProjectorWithProgress) {
  auto r = install();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_TRUE(r->installed);
  EXPECT_EQ(r->model_id, "gemma-4-e4b");
  // The files are smaller than the step between two progress events, so each reports once, when it
  // is complete. The closing "done" carries zeros.
  EXPECT_EQ(progress(), (std::vector<json>{
                            json{{"phase", "engine"}, {"received", engine.size()}, {"total", engine.size()}},
                            json{{"phase", "model"}, {"received", model.size()}, {"total", model.size()}},
                            json{{"phase", "vision"}, {"received", projector.size()}, {"total", projector.size()}},
                            json{{"phase", "done"}, {"received", 0}, {"total", 0}},
                        }));
  EXPECT_EQ(le::find_server_binary(home.dir()), home.dir() / "engine/b9870/build/bin/llama-server");
  // The release folder alone: neither the downloaded archive nor a working folder stays beside it.
  EXPECT_EQ(leftovers("engine"), (std::vector<std::string>{"b9870"}));
  EXPECT_EQ(leftovers("models"), (std::vector<std::string>{spec.model_file.data(), spec.projector_file.data()}));
  EXPECT_EQ(slurp(home.dir() / "models" / spec.model_file), model);
  auto meta = le::read_meta(home.dir());
  EXPECT_EQ(meta.engine_tag, "b9870");
  EXPECT_EQ(meta.model_id, "gemma-4-e4b");

  // Everything present and sound: nothing is fetched again.
  auto again = install();
  ASSERT_TRUE(again) << error_of(again);
  // The call to progress() above emptied the list, so this sees the second installation alone. The
  // request counts below confirm that nothing was downloaded again.
  EXPECT_EQ(progress(), (std::vector<json>{json{{"phase", "done"}, {"received", 0}, {"total", 0}}}));
  EXPECT_EQ(hosts.gets_of(model_path()), 1u);
  EXPECT_EQ(hosts.gets_of(kEnginePath), 1u);

  // A present model file that does not match is fetched anew.
  home.write(fs::path("models") / spec.model_file, "tampered");
  ASSERT_TRUE(install());
  EXPECT_EQ(slurp(home.dir() / "models" / spec.model_file), model);
  EXPECT_EQ(hosts.gets_of(model_path()), 2u);
}

TEST_F(InstallFixture, PublishedDigestsCountWhenTheTableHasNone) {
  // Without these entries the engine's digest has to come from the release address and the model's
  // from the hub's answer. The projector keeps its own.
  sources["engine"].erase("sha256");
  sources["engine"].erase("bytes");
  sources["files"][spec.model_file].erase("sha256");
  sources["files"][spec.model_file].erase("bytes");
  write_sources();
  // Another asset is listed first, with a digest that does not fit. Taking the first asset, not
  // the one with the archive's name, would make the installation fail.
  hosts.put(kApiPath,
            {json{{"tag_name", "b9870"},
                  {"assets", json::array({json{{"name", "other.zip"}, {"digest", "sha256:" + std::string(64, '0')}},
                                          json{{"name", "llama-b9870-bin-ubuntu-x64.tar.gz"},
                                               {"size", engine.size()},
                                               {"digest", "sha256:" + sha256(engine)}}})}}
                 .dump()});
  // The hub answers the file's address with a redirect carrying the LFS digest.
  hosts.put(model_path(), {"",
                           302,
                           FakeHosts::Mode::Whole,
                           {{"Location", "/cdn/model.bin"},
                            {"X-Linked-Etag", "\"" + sha256(model) + "\""},
                            {"X-Linked-Size", std::to_string(model.size())}}});
  // The digest and size headers are on the redirect and not on this answer, so they have to be
  // read before the redirect is followed. The Location is a bare path and has to be resolved
  // against the fake host.
  hosts.put("/cdn/model.bin", {model, 200, FakeHosts::Mode::NoLength});
  auto r = install();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(slurp(home.dir() / "models" / spec.model_file), model);
  // Without an announced length the total is the published one.
  auto events = progress();
  ASSERT_GE(events.size(), 2u);
  // Index 0 is the engine's single event, so the model's first is at 1.
  EXPECT_EQ(events[1], (json{{"phase", "model"}, {"received", model.size()}, {"total", model.size()}}));
}

TEST_F(InstallFixture, AFileWithoutAnyDigestIsNotFetched) {
  // The size stays in the table and the host sends no digest header: a known size alone is not
  // enough to start the download.
  sources["files"][spec.model_file].erase("sha256");
  write_sources();
  auto r = install();
  EXPECT_EQ(error_of(r),
            "unavailable: provider unavailable: Keine Prüfsumme für gemma-4-E4B-it-Q4_K_M.gguf hinterlegt");
  EXPECT_EQ(hosts.gets_of(model_path()), 0u);
  EXPECT_FALSE(fs::exists(home.dir() / "models"));
}

TEST_F(InstallFixture, ProgressIsThinnedToOneEventPer8MiB) {
  // 20000000 bytes hold two full steps of 8388608 (16777216 together) with 3222784 left over,
  // hence two events on the way and one at the end.
  std::string big(20000000, 'x');
  sources["files"][spec.model_file] = {{"url", hosts.url("/big")}, {"sha256", sha256(big)}, {"bytes", big.size()}};
  write_sources();
  hosts.put("/big", {big});
  ASSERT_TRUE(install());
  std::vector<json> model_events;
  for (auto& e : progress())
    if (e["phase"] == "model") model_events.push_back(e);
  ASSERT_EQ(model_events.size(), 3u);
  const uint64_t step = 8388608;
  uint64_t first = model_events[0]["received"], second = model_events[1]["received"];
  // An event is sent after the read that crosses the step, so it may overshoot by up to one read;
  // 1 MiB is the room allowed here. The second step is measured from the first event, not from a
  // fixed multiple.
  EXPECT_GE(first, step);
  EXPECT_LT(first, step + (1u << 20));
  EXPECT_GE(second - first, step);
  EXPECT_LT(second - first, step + (1u << 20));
  EXPECT_EQ(model_events[2]["received"], 20000000u);
  for (auto& e : model_events) EXPECT_EQ(e["total"], 20000000u);
}

TEST_F(InstallFixture, WithoutAnyLengthTheCatalogSizeIsTheTotal) {
  // Past 8 MiB, so that an event comes before the (never reached) total.
  std::string big(9000000, 'm');
  // Neither the table nor the answer tells a length. The digest still matches, so the installation
  // succeeds although the catalog's size is not that of the file: that size serves the progress
  // display and is no check.
  sources["files"][spec.model_file] = {{"url", hosts.url(model_path())}, {"sha256", sha256(big)}};
  write_sources();
  hosts.put(model_path(), {big, 200, FakeHosts::Mode::NoLength});
  ASSERT_TRUE(install());
  bool seen = false;
  for (auto& e : progress())
    if (e["phase"] == "model") {
      EXPECT_EQ(e["total"], spec.model_bytes);
      seen = true;
    }
  EXPECT_TRUE(seen);
}

TEST_F(InstallFixture, FailedDownloads) {
  struct Case {
    const char* name;
    FakeHosts::File file;
    std::string error;
    bool partial_left;
  };
  // Larger than one read, so that a part has been written when the body breaks off.
  model = std::string(1u << 20, 'M');
  // The table describes the new 1 MiB model, and each case below serves something that departs
  // from it.
  sources["files"][spec.model_file]["sha256"] = sha256(model);
  sources["files"][spec.model_file]["bytes"] = model.size();
  write_sources();
  // "digest" has the right length, so only the hash can tell. "longer" starts with the right bytes
  // and adds four, "shorter" lacks one. The errors are compared as beginnings, because a response
  // body or the network library's own text may follow.
  const std::vector<Case> cases = {
      {"404", {"", 404}, "http: provider returned HTTP 404: ", false},
      {"digest",
       {std::string(model.size(), 'y')},
       "unavailable: provider unavailable: Prüfsumme von gemma-4-E4B-it-Q4_K_M.gguf stimmt nicht",
       false},
      {"longer",
       {model + "more"},
       "unavailable: provider unavailable: Prüfsumme von gemma-4-E4B-it-Q4_K_M.gguf stimmt nicht",
       false},
      {"longer without length",
       {model + "more", 200, FakeHosts::Mode::NoLength},
       "unavailable: provider unavailable: Prüfsumme von gemma-4-E4B-it-Q4_K_M.gguf stimmt nicht",
       false},
      {"shorter",
       {model.substr(1)},
       "unavailable: provider unavailable: Prüfsumme von gemma-4-E4B-it-Q4_K_M.gguf stimmt nicht",
       false},
      {"broken off", {model, 200, FakeHosts::Mode::BrokenOff}, "network: network error: ", false},
  };
  for (const auto& c : cases) {
    hosts.put(model_path(), c.file);
    auto r = install();
    EXPECT_TRUE(error_of(r).starts_with(c.error)) << c.name << ": " << error_of(r);
    EXPECT_FALSE(fs::exists(home.dir() / "models" / spec.model_file)) << c.name;
    EXPECT_EQ(fs::exists(home.dir() / "models/gemma-4-E4B-it-Q4_K_M.part"), c.partial_left) << c.name;
    // By now the engine may be in place, but without its model file nothing counts as installed.
    EXPECT_FALSE(le::status().installed) << c.name;
    // Each case starts without a models folder, so that what one leaves cannot decide the next.
    fs::remove_all(home.dir() / "models");
  }
}

TEST_F(InstallFixture, RedirectsOnlyToHttpsOrThisMachine) {
  hosts.put(model_path(), {"", 302, FakeHosts::Mode::Whole, {{"Location", "http://example.com/model"}}});
  auto r = install();
  EXPECT_TRUE(error_of(r).starts_with("network: network error: plain http is only allowed to this machine"))
      << error_of(r);
  hosts.put(model_path(), {"", 301, FakeHosts::Mode::Whole, {{"Location", "/elsewhere"}}});
  hosts.put("/elsewhere", {model});
  EXPECT_TRUE(install());
}

TEST_F(InstallFixture, HostileArchivesAreRefusedAndLeaveNoEngine) {
  const std::string program = server_program();
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  // Most cases also hold a proper llama-server, so they cannot fail merely for lack of a program.
  // "link out" tries to write through a link made by the entry before it; "hard link out" would
  // tie the program's name to a file outside the engine folder.
  const std::vector<Case> cases = {
      {"climbing name", {{"../../evil", TarEntry::File, "x"}, {"llama-server", TarEntry::File, program, 0755}}},
      {"absolute name", {{"/tmp/nimbra-evil", TarEntry::File, "x"}, {"llama-server", TarEntry::File, program, 0755}}},
      {"link out", {{"lib", TarEntry::Symlink, "/etc"}, {"lib/evil", TarEntry::File, "x"}}},
      {"climbing link", {{"lib", TarEntry::Symlink, "../.."}, {"llama-server", TarEntry::File, program, 0755}}},
      {"hard link out", {{"llama-server", TarEntry::Hardlink, "../../meta.json"}}},
      {"device", {{"null", TarEntry::Device}, {"llama-server", TarEntry::File, program, 0755}}},
  };
  for (const auto& c : cases) {
    // The digest matches the hostile archive, so the download is accepted and the refusal has to
    // come from the unpacking.
    set_engine(tar_gz(c.entries));
    auto r = install();
    EXPECT_TRUE(error_of(r).starts_with("unavailable: provider unavailable: Engine entpacken fehlgeschlagen: "))
        << c.name << ": " << error_of(r);
    EXPECT_EQ(leftovers("engine"), std::vector<std::string>{}) << c.name;
    // Two levels up from a folder directly under engine/ is home.dir(), where "../../evil" would
    // land; the root of the test's home is checked as well.
    EXPECT_FALSE(fs::exists(home.dir() / "evil")) << c.name;
    EXPECT_FALSE(fs::exists(home.home().root() / "evil")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/nimbra-evil")) << c.name;
    EXPECT_FALSE(fs::exists(home.dir() / "models")) << c.name;  // nothing after a failed engine
  }
}

TEST_F(InstallFixture, OwnersAreNotRestoredAndModesAreCapped) {
  // The archive claims a foreign owner and, for the program, mode 06777: setuid, setgid and
  // writable by everyone. Links that stay inside the tree are included because they have to keep
  // working.
  set_engine(tar_gz({{"bin", TarEntry::Dir, "", 0777, 12345},
                     {"bin/llama-server", TarEntry::File, server_program(), 06777, 12345},
                     {"bin/libggml.so", TarEntry::File, "lib", 0644},
                     {"bin/libggml.so.0", TarEntry::Symlink, "libggml.so"},
                     {"bin/copy", TarEntry::Hardlink, "bin/libggml.so"}}));
  auto r = install();
  ASSERT_TRUE(r) << error_of(r);
  struct stat st;
  ASSERT_EQ(::stat((home.dir() / "engine/b9870/bin/llama-server").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison: 06777 has to lose
  // both 06000 and the write bits 022 to become 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((home.dir() / "engine/b9870/bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The symlink's target is relative to its own folder and is kept as written, while the hard link
  // names its target from the top of the archive.
  EXPECT_EQ(fs::read_symlink(home.dir() / "engine/b9870/bin/libggml.so.0"), "libggml.so");
  EXPECT_EQ(slurp(home.dir() / "engine/b9870/bin/copy"), "lib");
}

TEST_F(InstallFixture, AFailedUnpackLeavesNothingTheNextInstallationTrusts) {
  const std::string program = server_program();
  // The program comes first and the climbing name second, so a usable binary may already be on
  // disk when the unpacking fails. If it stayed, the next installation could take it for a
  // finished engine.
  set_engine(tar_gz({{"llama-server", TarEntry::File, program, 0755}, {"../x", TarEntry::File, "x"}}));
  ASSERT_FALSE(install());
  EXPECT_FALSE(le::find_server_binary(home.dir()));
  set_engine("not an archive at all");
  ASSERT_FALSE(install());
  // Five folders down is deeper than the search for the program goes, so this counts as an archive
  // without one, although it unpacks without an error.
  set_engine(tar_gz({{"a/b/c/d/e/llama-server", TarEntry::File, program, 0755}}));
  EXPECT_EQ(error_of(install()), "unavailable: provider unavailable: Engine-Archiv enthielt kein llama-server-Binary");
  EXPECT_EQ(leftovers("engine"), std::vector<std::string>{});
  set_engine(good_engine());
  auto r = install();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(leftovers("engine"), (std::vector<std::string>{"b9870"}));
}

TEST_F(InstallFixture, AnArchiveUnpackingPastItsBoundIsStoppedAndRemoved) {
  const std::string program = server_program();
  const std::string zeros(4u << 20, '\0');  // a few KiB packed
  // Unpacked as copies, the eight links would make 9 MiB of 1 MiB. They pass the bound only if
  // each link counts with the size of its target: with the second link the sum is 3 MiB.
  std::vector<TarEntry> many_links = {{"one", TarEntry::File, std::string(1u << 20, 'x')}};
  for (int i = 0; i < 8; ++i) many_links.push_back({"copy" + std::to_string(i), TarEntry::Hardlink, "one"});
  // Empty folders hold no data, so the bound can stop them only if each entry has a cost of its
  // own: for 2000 entries to pass 2621440 bytes it must be more than 1310 bytes on average.
  std::vector<TarEntry> many_entries;
  for (int i = 0; i < 2000; ++i) many_entries.push_back({"d" + std::to_string(i), TarEntry::Dir, "", 0755});
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  const std::vector<Case> cases = {
      {"one large file", {{"llama-server", TarEntry::File, program, 0755}, {"zeros", TarEntry::File, zeros}}},
      {"hard links copying one file", many_links},
      {"countless empty entries", many_entries},
  };
  // Declared 2 MiB: with its margin 2.5 MiB may unpack, no more.
  sources["engine"]["unpackedBytes"] = 2u << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the sources file too, and with it the unpackedBytes set above: 2097152 and a quarter
    // more make the 2621440 of the message.
    set_engine(tar_gz(c.entries));
    // The archive itself is within the declared size: only unpacking it tells.
    ASSERT_LT(engine.size(), 2u << 20);
    EXPECT_EQ(error_of(install()),
              "unavailable: provider unavailable: Engine entpacken fehlgeschlagen: mehr als 2621440 Bytes entpackt");
    // No engine, no archive, no part of what it held.
    EXPECT_EQ(leftovers("engine"), std::vector<std::string>{});
    EXPECT_FALSE(le::find_server_binary(home.dir()));
    EXPECT_FALSE(fs::exists(home.dir() / "models"));
  }
  // Within the bound the same release installs.
  sources["engine"]["unpackedBytes"] = 64u << 20;
  // The very archive refused in the first case, now with a bound of 80 MiB: it was the bound alone
  // that stopped it.
  set_engine(tar_gz(cases[0].entries));
  auto r = install();
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(leftovers("engine"), std::vector<std::string>{"b9870"});
}

TEST_F(InstallFixture, UnknownModelAndASecondInstallationMeanwhile) {
  // Model ids are compared with case: the catalog has "gemma-4-e4b".
  auto unknown = le::install(app, "gemma-4-E4B");
  EXPECT_EQ(error_of(unknown), "unavailable: provider unavailable: unbekanntes Modell: gemma-4-E4B");
  // The id is checked before anything is created, so not even the data folder exists.
  EXPECT_FALSE(fs::exists(home.dir()));

  hosts.put(kEnginePath, {engine, 200, FakeHosts::Mode::Stall});
  auto first = std::async(std::launch::async, [&] { return install(); });
  // Once the request is recorded the first installation is surely under way; without this wait the
  // second could get in ahead of it. EXPECT and not ASSERT, because leaving here would wait in the
  // destructor of `first` for a download that nothing has released yet.
  EXPECT_TRUE(testing::poll_until([&] { return hosts.gets_of(kEnginePath) > 0; })) << "the download never started";
  // Asks for a different, known model: the refusal holds for any second installation, not just for
  // the same model.
  EXPECT_EQ(error_of(le::install(app, "gemma-4-26b-a4b")),
            "unavailable: provider unavailable: Installation läuft bereits");
  // Has to come before first.get(), which would otherwise wait on a body that does not move.
  hosts.stalling_done_ = true;
  EXPECT_FALSE(first.get());
  hosts.put(kEnginePath, {engine});
  // A failed installation gives up its claim, so the next one is let in.
  EXPECT_TRUE(install());
}

TEST_F(InstallFixture, InstallChatAndUninstallThroughTheCommands) {
  // The scenario now also holds the answer the server streams to a chat: one piece of reasoning,
  // one of content and the end mark.
  model = json{{"record", home.record_dir().string()},
               {"lines",
                json::array({"data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"Hm.\"}}]}\n\n",
                             "data: {\"choices\":[{\"delta\":{\"content\":\"Hallo\"}}]}\n\n", "data: [DONE]\n\n"})}}
              .dump();
  hosts.put(model_path(), {model});
  sources["files"][spec.model_file]["sha256"] = sha256(model);
  sources["files"][spec.model_file]["bytes"] = model.size();
  write_sources();

  testing::DispatchHarness h;
  // The answer has two layers: the outer one tells whether there was a reply at all, the inner one
  // holds the value or the command's error. The outer has to be checked before the inner is
  // touched.
  auto installed = h.call("local_ai_install", json{{"modelId", "gemma-4-e4b"}});
  ASSERT_TRUE(installed && *installed) << (installed ? installed->error().dump() : "");
  EXPECT_EQ((**installed).dump(),
            R"({"installed":true,"modelId":"gemma-4-e4b","modelLabel":"Gemma 4 E4B","running":false})");
  EXPECT_EQ(h.app.events_named(le::kProgressEvent).back().second.dump(), R"({"phase":"done","received":0,"total":0})");

  // Installing left "running" false, so this message is what starts the server.
  h.call("ki_send_message", json{{"provider", "local-ai"},
                                 {"model", ""},
                                 {"messages", json::array({json{{"role", "user"}, {"content", "Hi"}}})},
                                 {"thinking", true},
                                 {"onEvent", {{"__nbChannel", 5u}, {"load", "L1"}}}});
  // The final "done" repeats the content tokens as one text and leaves the reasoning out.
  EXPECT_EQ(testing::ChannelLog::of(h.app).texts,
            (std::vector<std::string>{R"({"type":"thinking","text":"Hm."})", R"({"type":"token","text":"Hallo"})",
                                      R"({"type":"done","text":"Hallo"})"}));
  EXPECT_EQ((**h.call("local_ai_status"))["running"], true);
  pid_t server;
  {
    // The id has to be read before the uninstallation ends the server, and under the lock that
    // guards PROC.
    std::lock_guard lock(le::PROC.mu);
    server = le::PROC.server->child.pid();
  }

  auto removed = h.call("local_ai_uninstall");
  ASSERT_TRUE(removed && *removed);
  EXPECT_FALSE(fs::exists(home.dir()));
  EXPECT_EQ((**h.call("local_ai_status")).dump(),
            R"({"installed":false,"modelId":null,"modelLabel":null,"running":false})");
  // An id of 0 or -1 would make kill address a whole group or every process, and the check below
  // would say nothing about the server.
  ASSERT_GT(server, 1);
  // Signal 0 only asks whether the process exists. A zombie would still answer, so a failure means
  // it has been reaped as well.
  EXPECT_NE(::kill(server, 0), 0);  // killed and reaped

  auto refused = h.call("local_ai_install", json{{"modelId", "nope"}});
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().dump(),
            R"({"code":"unavailable","message":"provider unavailable: unbekanntes Modell: nope"})");
}

TEST(LocalSources, TableFileArchiveNamesAndReleaseAddresses) {
  EXPECT_EQ(le::engine_archive_name("x86_64"), "llama-b9870-bin-ubuntu-x64.tar.gz");
  EXPECT_EQ(le::engine_archive_name("aarch64"), "llama-b9870-bin-ubuntu-arm64.tar.gz");
  EXPECT_EQ(le::engine_archive_name("riscv64"), std::nullopt);

  // For GitHub the API is on a host of its own; for another host it lies under /api/v3 on the same
  // host and port. An address not laid out as a release download gives none.
  EXPECT_EQ(le::release_api_url("https://github.com/ggml-org/llama.cpp/releases/download/b9870/x.tar.gz"),
            "https://api.github.com/repos/ggml-org/llama.cpp/releases/tags/b9870");
  EXPECT_EQ(le::release_api_url("http://127.0.0.1:8080/o/r/releases/download/b9870/x.tar.gz"),
            "http://127.0.0.1:8080/api/v3/repos/o/r/releases/tags/b9870");
  EXPECT_EQ(le::release_api_url("https://example.org/x.tar.gz"), std::nullopt);

  auto parsed =
      le::parse_sources(R"({"engine": {"url": "https://e/x", "sha256": ")" + std::string(64, 'A') +
                        R"(", "bytes": 3, "unpackedBytes": 400}, "files": {"m.gguf": {"url": "https://m"}}})");
  ASSERT_TRUE(parsed);
  // Digests are stored in lower case, the form computed ones have, so a table in capitals still
  // matches.
  EXPECT_EQ(parsed->engine.sha256, std::string(64, 'a'));
  EXPECT_EQ(parsed->engine.bytes, 3u);
  // The bound is the declared size and a quarter more, the built-in size when none is declared.
  EXPECT_EQ(le::unpack_bound(parsed->engine), 500u);
  EXPECT_EQ(le::unpack_bound(parsed->files.at("m.gguf")), le::kEngineUnpackedBytes / 4 * 5);
  // A file without a digest is no parse error; it may be published elsewhere.
  EXPECT_EQ(parsed->files.at("m.gguf").sha256, std::nullopt);
  // In turn: no engine, a digest of the wrong length, a negative size, a size given as text, no
  // address, and a document that is no object. One bad field rejects the whole table.
  const char* bad[] = {R"({"files": {}})",
                       R"({"engine": {"url": "u", "sha256": "abc"}})",
                       R"({"engine": {"url": "u", "bytes": -1}})",
                       R"({"engine": {"url": "u", "unpackedBytes": "1"}})",
                       R"({"engine": {}})",
                       "[]"};
  for (const char* b : bad) EXPECT_FALSE(le::parse_sources(b)) << b;

  // The built-in table names the real hosts, without digests.
  testing::ScopedEnv none(le::kSourcesEnv, std::nullopt);
  auto builtin = le::load_sources();
  ASSERT_TRUE(builtin);
  EXPECT_TRUE(builtin->engine.url.starts_with("https://github.com/"));
  EXPECT_FALSE(builtin->engine.sha256);
  EXPECT_EQ(builtin->files.size(), 4u);
  // The key is the local file name and carries the model's name, while the hub calls the file just
  // mmproj-F16.gguf. Several models' projectors share one folder here, so the hub's name alone
  // would collide.
  EXPECT_TRUE(builtin->files.at("gemma-4-26b-mmproj-F16.gguf")
                  .url.ends_with("/gemma-4-26B-A4B-it-GGUF/resolve/main/mmproj-F16.gguf"));
}

}  // namespace
}  // namespace nimbra
