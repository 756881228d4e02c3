// The updater against a fake release server on 127.0.0.1: manifests with and
// without a newer release for this machine, broken and oversized manifests, a
// redirect to plain http, both signature forms, a foreign key, a tampered
// package or trusted comment. Only a verified package is ever left behind.

#include "updater/updater.hpp"

#include <sodium.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/temp_dir.hpp"

namespace nimbra::updater {
namespace {

using json = nlohmann::ordered_json;

// sodium_base64_ENCODED_LEN counts the terminating zero that sodium_bin2base64 writes, so the
// buffer is one longer than the text and is cut by one at the end. Three bytes give a length of 5,
// of which 4 characters remain.
std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A minisign key pair made for the test.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  std::string key_id;

  // The id is kept as raw bytes and should be eight long, the width the key and signature lines
  // need. Written as a plain literal it must hold no zero byte, because the conversion from const
  // char* stops there.
  explicit Signer(std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08") : key_id(std::move(id)) {
    // sodium_init returns 1 when the library is already initialised, as for a second Signer in the
    // same process, so only -1 counts as a failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }

  // Base64 is applied twice: once to the key line inside the file, then to the whole two-line
  // file. The key line encodes 2 + 8 + 32 = 42 bytes. The hexadecimal id in the comment line is
  // fixed text, the default id's bytes in reverse, and does not follow another key_id.
  std::string public_key_base64() const {
    std::string file = "untrusted comment: minisign public key 0807060504030201\n" +
                       b64("Ed" + key_id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    return b64(file);
  }

  std::string sign_raw(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    // Signature bytes may include zeros, so the result is built with an explicit size. The length
    // output is null because a detached signature has a constant size.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
  }

  // The signature file of `data`, pre-hashed ("ED") or legacy ("Ed").
  std::string signature_file(std::string_view data, bool prehashed = true,
                             std::string comment = "timestamp:1 file:x.deb") const {
    std::string message(data);
    // The "ED" form signs the unkeyed 64-byte BLAKE2b hash of the data instead of the data itself.
    // The mark written below has to agree with this choice, or the verifier would check the
    // signature against the wrong message.
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                         0);
      message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    }
    std::string sig = sign_raw(message);
    // The second signature covers the raw first signature followed by the comment text, without
    // the "trusted comment: " label. Changing either one therefore breaks it, while the package
    // signature alone says nothing about the comment.
    std::string global = sign_raw(sig + comment);
    return "untrusted comment: signature from minisign secret key\n" + b64((prehashed ? "ED" : "Ed") + key_id + sig) +
           "\ntrusted comment: " + comment + "\n" + b64(global) + "\n";
  }

  // The signature as a release manifest holds it: the Base64 of the file.
  std::string signature(std::string_view data, bool prehashed = true) const {
    return b64(signature_file(data, prehashed));
  }
};

// A release server on a free port of 127.0.0.1 with one manifest and one package.
struct ReleaseServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // The handlers read these strings at the time of each request, so a test can change them while
  // the server runs. No lock guards them: change them only between updater calls, not during one.
  std::string manifest;
  std::string package;
  // Holds the value from the latest manifest request, and is empty when that request had no such
  // header.
  std::string last_channel_header;

  ReleaseServer() {
    server.Get("/nimbra/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      last_channel_header = req.get_header_value("X-Update-Channel");
      res.set_content(manifest, "application/json");
    });
    // The target is the normal manifest route of this same server, so whatever fails on this path
    // fails because of the redirect and not because the target is unreachable.
    server.Get("/redirect/nimbra/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port) + "/nimbra/latest.json");
    });
    server.Get("/files/nimbra_0.9.0_amd64.deb", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package, "application/octet-stream");
    });
    // Binding happens before the thread starts, so the port is known once the constructor returns.
    // url() and the redirect handler both build addresses from it.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  // listen_after_bind blocks its thread until the server is stopped, so stop() has to precede
  // join(). Without the join, destroying a running std::thread would terminate the process.
  ~ReleaseServer() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // A manifest offering `version` with an entry for `platform`.
  void offer(const std::string& version, const std::string& signature, const std::string& platform = "linux-x86_64") {
    // The package address is the same 0.9.0 file whatever version is offered, because the server
    // has just that one package route. An offer of 1.0.0 still downloads from it.
    manifest =
        json{{"version", version},
             {"notes", "## " + version + "\n- better"},
             {"pub_date", "2026-12-20T10:00:00Z"},
             {"platforms", {{platform, {{"url", url("/files/nimbra_0.9.0_amd64.deb")}, {"signature", signature}}}}}}
            .dump();
  }
};

// GoogleTest builds a new fixture for each test, so keys, port and folder are not shared between
// tests. `server` must stay declared before `endpoint`, whose initialiser asks it for its port.
class UpdaterTest : public ::testing::Test {
 protected:
  Signer signer;
  ReleaseServer server;
  testing::TempDir data;
  std::string endpoint = server.url("/nimbra/latest.json");

  Updater make(std::string key = {}) {
    if (key.empty()) key = signer.public_key_base64();
    // The callback reads `endpoint` through `this` each time it is called but holds its own copy
    // of the key. A test can thus redirect an existing Updater by assigning `endpoint`; the
    // fixture must outlive the Updater.
    return Updater([this, key] { return make_config(endpoint, key); }, data.path() / "updates", "0.8.33",
                   "linux-x86_64");
  }

  // With the error_code overload a missing "updates" folder yields an empty list instead of an
  // exception, so a test that never got as far as creating it still passes an emptiness check. The
  // order of entries is unspecified.
  std::vector<std::string> files_left() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data.path() / "updates", ec))
      out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(UpdaterTest, NoNewerReleaseOrNoEntryForThisMachineIsNoUpdate) {
  auto u = make();
  server.package = "deb";
  // The first two rows offer a version that is not newer: the same one, and a pre-release that
  // sorts before it. The last two are newer but have an entry for another platform only. All must
  // give a successful JSON null, which is distinct from an error.
  for (auto [version, platform] : {std::pair{"0.8.33", "linux-x86_64"},
                                   {"0.8.33-rc.1", "linux-x86_64"},
                                   {"0.9.0", "linux-aarch64"},
                                   {"0.9.0", "darwin-aarch64"}}) {
    server.offer(version, signer.signature(server.package), platform);
    auto r = u.check({});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->is_null()) << version << " " << platform;
  }
}

TEST_F(UpdaterTest, OfferedReleaseIsDownloadedVerifiedAndKept) {
  auto u = make();
  // 3 << 20 is 3145728 bytes. The announced length, the sum of the progress chunks and the size of
  // the saved file must all equal it. The package has to be set before offer(), since the
  // signature is computed over its bytes.
  server.package = std::string(3 << 20, 'p');
  server.offer("0.9.0", signer.signature(server.package));
  auto r = u.check({{"X-Update-Channel", "prerelease"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(server.last_channel_header, "prerelease");
  EXPECT_EQ((*r)["currentVersion"], "0.8.33");
  EXPECT_EQ((*r)["version"], "0.9.0");
  EXPECT_EQ((*r)["date"], "2026-12-20T10:00:00Z");
  EXPECT_EQ((*r)["body"], "## 0.9.0\n- better");
  EXPECT_EQ((*r)["rawJson"], json::parse(server.manifest));

  std::vector<json> events;
  // The rid from check() selects the release to download, so check() has to come first.
  auto done = u.download_and_install((*r)["rid"].get<uint64_t>(), [&](const json& m) { events.push_back(m); });
  auto saved = data.path() / "updates" / "nimbra_0.9.0_amd64.deb";
  // Even a good package ends in an error here, because installing is not supported for this type.
  // The exact message is what tells this outcome apart from a failed verification.
  ASSERT_FALSE(done);
  EXPECT_EQ(
      done.error().message(),
      "installing updates is not supported for this package type; the verified package is saved at " + saved.string());
  // Comparing the whole listing also rules out a partial download left next to the package.
  EXPECT_EQ(files_left(), std::vector<std::string>{"nimbra_0.9.0_amd64.deb"});
  EXPECT_EQ(std::filesystem::file_size(saved), server.package.size());
  EXPECT_EQ(std::filesystem::status(saved).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Started, at least one Progress and Finished make three. The number of chunks depends on the
  // transfer, so only their sum is checked further down.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", server.package.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  uint64_t total = 0;
  for (const auto& e : events)
    if (e["event"] == "Progress") total += e["data"]["chunkLength"].get<uint64_t>();
  EXPECT_EQ(total, server.package.size());
}

TEST_F(UpdaterTest, LegacySignaturesVerifyToo) {
  auto u = make();
  server.package = "legacy package";
  // Passing false signs the package bytes directly under the "Ed" mark. Reaching the "saved at"
  // message below shows that this form was verified as well.
  server.offer("1.0.0", signer.signature(server.package, false));
  auto r = u.check({});
  ASSERT_TRUE(r && r->is_object());
  auto done = u.download_and_install((*r)["rid"].get<uint64_t>(), [](const json&) {});
  EXPECT_NE(done.error().message().find("the verified package is saved at"), std::string::npos)
      << done.error().message();
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyLeaveNothingBehind) {
  // Both the key pair and the id differ from the fixture's signer. The id is what the expected
  // "signed with another key" refers to.
  Signer other("\x09\x09\x09\x09\x09\x09\x09\x09");
  std::string good = "the real package";
  std::string tampered_comment = signer.signature_file(good);
  // Both texts are 10 characters long, so the file keeps its layout and its package signature
  // stays valid. Only the second signature, over the comment, can fail.
  tampered_comment.replace(tampered_comment.find("file:x.deb"), 10, "file:y.deb");
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    // The complete text after the common prefix, so each row pins the stage that refuses it: outer
    // Base64, file format, key id, package signature or trusted comment.
    std::string why;
  } cases[] = {
      {"tampered package", good + "!", signer.signature(good), "the package does not match its signature"},
      {"tampered trusted comment", good, b64(tampered_comment), "the trusted comment does not match its signature"},
      {"another key id", good, other.signature(good), "signed with another key"},
      {"the signature file itself, not its Base64", good, signer.signature_file(good), "signature: not Base64"},
      {"garbage", good, "not a signature", "signature: not Base64"},
      {"the Base64 of garbage", good, b64("not a signature"), "not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto u = make();
    server.package = c.served;
    server.offer("0.9.0", c.signature);
    auto r = u.check({});
    // check() offers the release even when its signature is garbage; the signature is judged only
    // in download_and_install.
    ASSERT_TRUE(r && r->is_object()) << c.name;
    auto done = u.download_and_install((*r)["rid"].get<uint64_t>(), [](const json&) {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().message(), "update signature does not verify: " + c.why) << c.name;
    // All rows share one folder, so a file left by one row would stop the test from passing.
    EXPECT_TRUE(files_left().empty()) << c.name;
  }
}

TEST_F(UpdaterTest, BrokenManifestsAndRefusedTransfersFail) {
  auto u = make();
  // `contains` is matched as a part of the message. The oversized row holds 1048576 filler
  // characters plus the JSON around them and also lacks platforms, so its expected message shows
  // that the size limit is applied before the content is judged.
  struct Case {
    const char* name;
    std::string manifest;
    std::string endpoint_path;
    std::string contains;
  } cases[] = {
      {"not JSON", "{\"version\":", "/nimbra/latest.json", "the release manifest is not JSON"},
      {"no version", R"({"platforms":{}})", "/nimbra/latest.json", "no valid version"},
      {"no platforms", R"({"version":"0.9.0"})", "/nimbra/latest.json", "no platforms"},
      {"oversized", R"({"version":"0.9.0","notes":")" + std::string(1 << 20, 'x') + "\"}", "/nimbra/latest.json",
       "larger than allowed"},
      {"redirect to http", R"({"version":"0.9.0","platforms":{}})", "/redirect/nimbra/latest.json", "refused redirect"},
  };
  for (const auto& c : cases) {
    server.manifest = c.manifest;
    // The Updater was built before the loop; it sees this new address because its config callback
    // reads the member anew.
    endpoint = server.url(c.endpoint_path);
    auto r = u.check({});
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message().find(c.contains), std::string::npos) << c.name << ": " << r.error().message();
  }
  EXPECT_TRUE(files_left().empty());
}

TEST(UpdateConfig, EndpointAndKeyAreChecked) {
  Signer s;
  EXPECT_EQ(s.public_key_base64().size(), 152u);
  EXPECT_EQ(make_config("", "").error().message(), kNotConfigured);
  EXPECT_TRUE(make_config("https://updates.example/nimbra/latest.json", s.public_key_base64()));
  // Plain http is accepted for this loopback address, which the fixture's server depends on. The
  // same scheme with a host name is refused below, as are a path without the nimbra folder and a
  // file URL.
  EXPECT_TRUE(make_config("http://127.0.0.1:8080/nimbra/latest.json", s.public_key_base64()));
  for (const char* bad : {"http://updates.example/nimbra/latest.json", "https://updates.example/latest.json",
                          "file:///nimbra/latest.json"}) {
    EXPECT_FALSE(make_config(bad, s.public_key_base64())) << bad;
  }
  // The length and the alphabet are right, so the refusal has to come from looking at the decoded
  // content.
  EXPECT_FALSE(make_config("https://updates.example/nimbra/latest.json", std::string(152, 'A')));
}

TEST(UpdateVersions, PreReleasesComeBeforeTheirRelease) {
  struct {
    const char *a, *b;
    // Parts compare as numbers: 10 beats 9 in the first row, where a text comparison would say the
    // reverse. A leading "v" is ignored and a missing part counts as zero, so "v1.2.0" equals
    // "1.2".
    int sign;
  } cases[] = {{"1.10.0", "1.9.9", 1},     {"1.2.0", "1.2.0", 0}, {"1.2.0-beta.1", "1.2.0", -1},
               {"1.2.1-rc.1", "1.2.0", 1}, {"v1.2.0", "1.2", 0},  {"0.8.33", "0.9.0", -1}};
  for (const auto& c : cases) {
    auto r = compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << c.a;
    // Reduces the result to -1, 0 or 1, so the test relies on its sign and not on its size.
    EXPECT_EQ((*r > 0) - (*r < 0), c.sign) << c.a << " vs " << c.b;
  }
  EXPECT_FALSE(compare_versions("1.x", "1.0"));
}

TEST(UpdatePackageName, KeepsOnlySafeCharactersOfTheLastSegment) {
  EXPECT_EQ(package_file_name("https://a.example/r/nimbra_0.9.0_amd64.deb?x=1#f"), "nimbra_0.9.0_amd64.deb");
  // Percent escapes are not decoded: only the "%" and the space are dropped, so "%2F" becomes "2F"
  // and never a path separator.
  EXPECT_EQ(package_file_name("https://a.example/r/..%2F..%2Fevil deb"), "..2F..2Fevildeb");
  // A last segment of ".." or an empty one cannot name a file, so a fixed name takes its place.
  EXPECT_EQ(package_file_name("https://a.example/r/.."), "nimbra-update");
  EXPECT_EQ(package_file_name("https://a.example/"), "nimbra-update");
}

}  // namespace
}  // namespace nimbra::updater
