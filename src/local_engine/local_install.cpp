/*
 * Installs the local engine and a chosen model by downloading, verifying and then moving files
 * into place. install takes the lock, prepares the folder and runs engine and model_file, which
 * both get a Digest from source_digest and hand it to download. download hashes the bytes while
 * they arrive and commits its temporary file only when the hash matches. The engine archive is
 * then unpacked beside its final folder and swapped in by a rename. The metadata is written last,
 * after the engine and both model files are in place.
 */
#include "local_engine/local_install.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <charconv>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "local_engine/archive_unpack.hpp"
#include "local_engine/local_engine.hpp"
#include "net/fetch.hpp"
#include "nb_core/fs.hpp"
#include "nb_core/regular_file.hpp"
#include "nb_core/strict_json.hpp"

namespace nimbra::ki::local_engine {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::ordered_json;

// Bounds the release listing, which is held in memory as a whole: 8 MiB.
constexpr size_t kMaxApiReply = 8u << 20;
constexpr auto kQueryTimeout = std::chrono::seconds(60);
// A download that receives nothing for this long has stalled.
constexpr auto kStallTimeout = std::chrono::seconds(120);
constexpr int kMaxRedirects = 10;

// Held for a whole installation. Runs share the same destination and unpacking paths, so two at
// once would overwrite and remove each other's files.
std::mutex install_mu;

// An incremental hash, so files of many gigabytes never have to be in memory at once. Feed it with
// update and call hex once at the end.
class Sha256 {
 public:
  Sha256() { crypto_hash_sha256_init(&state_); }
  void update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // Finishing consumes the state, so neither update nor a second hex may follow. The text is
  // lowercase and 64 characters long, and it is compared as a plain string, so a Digest has to
  // hold lowercase hex too.
  std::string hex() {
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state_, out);
    char text[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(text, sizeof text, out, sizeof out);
    return text;
  }

 private:
  crypto_hash_sha256_state state_;
};

KiError no_digest(std::string_view file) {
  return KiError::unavailable(fmt::format("Keine Prüfsumme für {} hinterlegt", file));
}
KiError mismatch(std::string_view file) {
  return KiError::unavailable(fmt::format("Prüfsumme von {} stimmt nicht", file));
}
// Carries a file system error over into the error type the installation reports.
KiError io(const nb_core::Error& e) { return KiError::unavailable(e.message()); }

// Accepts a decimal number that fills the whole text: "12" gives 12, while "", "12a", "-1" and a
// value past 64 bits give nothing.
std::optional<uint64_t> parse_u64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// The URL's parts, or nothing when it does not parse.
struct UrlParts {
  std::string scheme, host, port, path;
};
// A part the URL lacks stays an empty string; without an explicit port, for instance, port is
// empty rather than the scheme's default.
std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts p;
    auto part = [&](CURLUPart which, std::string& into) {
      char* v = nullptr;
      if (curl_url_get(u, which, &v, 0) == CURLUE_OK && v) into = v;
      // curl allocates each part anew and leaves it to the caller to free; freeing null is
      // harmless when the part was not there.
      curl_free(v);
    };
    part(CURLUPART_SCHEME, p.scheme);
    part(CURLUPART_HOST, p.host);
    part(CURLUPART_PORT, p.port);
    part(CURLUPART_PATH, p.path);
    out = std::move(p);
  }
  curl_url_cleanup(u);
  return out;
}

// Empty segments are dropped, so "/a//b/" gives "a" and "b" and positions counted from the end do
// not shift with a trailing slash.
std::vector<std::string> path_parts(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Works on the path alone, so a query does not become part of the name: a path "/x/f.tar.gz"
// followed by "?y=1" gives "f.tar.gz". Without a usable segment the whole URL serves as the name.
std::string url_file_name(const std::string& url) {
  auto parts = url_parts(url);
  if (!parts) return url;
  auto segs = path_parts(parts->path);
  return segs.empty() ? url : segs.back();
}

// Looks the file up by exact name among the assets of its release and takes the digest published
// there. A failed request is reported as a network or HTTP error; a reply that lacks a usable
// digest becomes the "no checksum" error, so nothing is downloaded unverified.
std::expected<Digest, KiError> release_digest(const Source& source, std::string_view file) {
  auto api = release_api_url(source.url);
  if (!api) return std::unexpected(no_digest(file));
  net::fetch::Options opts;
  opts.headers = {{"Accept", "application/vnd.github+json"}};
  opts.max_redirects = 3;
  opts.total_timeout = kQueryTimeout;
  auto reply = net::fetch::get(*api, opts, kMaxApiReply);
  if (!reply) return std::unexpected(KiError::network(reply.error()));
  if (reply->head.status < 200 || reply->head.status > 299)
    return std::unexpected(KiError::http(reply->head.status, ""));
  // Repeated keys are tolerated in this reply instead of failing the parse.
  auto parsed = nb_core::strict_json::parse_strict(reply->body, {.refuse_repeats = false});
  if (!parsed) return std::unexpected(no_digest(file));
  json& j = *parsed;
  if (!j.is_object() || !j.contains("assets") || !j["assets"].is_array()) return std::unexpected(no_digest(file));
  for (const json& asset : j["assets"]) {
    if (!asset.is_object() || !asset.contains("name") || !asset["name"].is_string() ||
        asset["name"].get<std::string>() != file)
      continue;
    // The matching asset was found but has no usable digest, so the search ends and falls through
    // to the error below.
    if (!asset.contains("digest") || !asset["digest"].is_string()) break;
    std::string d = asset["digest"].get<std::string>();
    if (!d.starts_with("sha256:")) break;
    // Drops the seven characters of "sha256:" and leaves the hex part for sha256_hex to judge.
    auto hex = sha256_hex(std::string_view(d).substr(7));
    if (!hex) break;
    // A size configured with the source wins over the one the release states.
    Digest out{*hex, source.bytes};
    if (!out.bytes && asset.contains("size") && asset["size"].is_number_unsigned())
      out.bytes = asset["size"].get<uint64_t>();
    return out;
  }
  return std::unexpected(no_digest(file));
}

// Asks for headers only and reads the checksum from x-linked-etag, so the model itself is not
// transferred for this.
std::expected<Digest, KiError> hub_digest(const Source& source, std::string_view file) {
  net::fetch::Options opts;
  opts.head_only = true;
  opts.total_timeout = kQueryTimeout;
  auto head = net::fetch::run(
      source.url, opts, [](const net::fetch::Head&) { return net::fetch::Take::More; },
      [](std::string_view) { return net::fetch::Take::More; });
  if (!head) return std::unexpected(KiError::network(head.error()));
  // Redirect statuses pass as well, since the answer's own headers are what counts here and not
  // its body.
  if (head->status < 200 || head->status > 399) return std::unexpected(KiError::http(head->status, ""));
  auto etag = head->header("x-linked-etag");
  if (!etag) return std::unexpected(no_digest(file));
  std::string_view tag = *etag;
  // Strips a weak marker and the quotes, in that order: W/"abc" becomes abc.
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  auto hex = sha256_hex(tag);
  if (!hex) return std::unexpected(no_digest(file));
  Digest out{*hex, source.bytes};
  if (!out.bytes)
    if (auto size = head->header("x-linked-size")) out.bytes = parse_u64(*size);
  return out;
}

// Whether the file at `rel` is a regular file holding exactly `digest`.
bool holds(const nb_core::VaultDir& root, const stdfs::path& rel, const Digest& digest) {
  // Size and hash are both read through this one descriptor, so they describe the same file even
  // if the name is replaced meanwhile.
  auto fd = nb_core::open_regular(root, rel);
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return false;
  // The cheap size comparison comes first and spares hashing a large file that cannot match.
  if (digest.bytes && static_cast<uint64_t>(st.st_size) != *digest.bytes) return false;
  Sha256 sha;
  if (!nb_core::read_chunks(fd->get(), [&](std::string_view piece) { sha.update(piece); })) return false;
  return sha.hex() == digest.sha256;
}

// Fetches `file` into models/ unless a matching file is there.
std::expected<void, KiError> model_file(AppHandle& app, const nb_core::VaultDir& root, const Sources& sources,
                                        std::string_view file, std::string_view phase, uint64_t expected) {
  // Sources are keyed by file name; a model file without an entry is refused before any request is
  // made.
  auto it = sources.files.find(std::string(file));
  if (it == sources.files.end()) return std::unexpected(no_digest(file));
  // Without a configured checksum this queries the server even when the file is already there,
  // because holds needs a digest to compare with.
  auto digest = source_digest(it->second, file, false);
  if (!digest) return std::unexpected(std::move(digest.error()));
  const stdfs::path rel = stdfs::path("models") / file;
  if (holds(root, rel, *digest)) return {};
  return download(app, root, it->second.url, rel, phase, expected, *digest, file);
}

// Downloads, unpacks, checks and swaps in the engine. The old engine folder stays untouched until
// the new one has been unpacked and found to contain the server program.
std::expected<void, KiError> engine(AppHandle& app, const stdfs::path& dir, const nb_core::VaultDir& root,
                                    const Sources& sources) {
  const std::string archive_name = url_file_name(sources.engine.url);
  auto digest = source_digest(sources.engine, archive_name, true);
  if (!digest) return std::unexpected(std::move(digest.error()));
  const stdfs::path engine_dir = stdfs::path("engine") / kEngineTag;
  const stdfs::path archive = stdfs::path("engine") / (std::string(kEngineTag) + ".tar.gz");
  const stdfs::path unpacking = stdfs::path("engine") / (std::string(kEngineTag) + ".unpack");
  // Returned directly rather than through the cleanup below: download removes its own temporary
  // file, and nothing has been unpacked yet.
  if (auto d = download(app, root, sources.engine.url, archive, "engine", kEngineBytes, *digest, archive_name); !d)
    return d;

  // Whatever fails from here on, neither the archive nor a part of what it
  // held stays behind.
  auto fail = [&](KiError e) -> std::expected<void, KiError> {
    (void)root.remove_all(unpacking);
    (void)root.unlink(archive);
    return std::unexpected(std::move(e));
  };
  (void)root.remove_all(unpacking);
  // Starts from an empty folder, since leftovers of an interrupted run were removed just before.
  if (auto made = root.mkdirs(unpacking); !made) return fail(io(made.error()));
  {
    // Opened as a root of its own, so that entry names resolve beneath the unpacking folder and
    // not beneath the whole installation.
    auto target = nb_core::VaultDir::open(dir / unpacking);
    if (!target) return fail(io(target.error()));
    auto fd = nb_core::open_regular(root, archive);
    if (!fd) return fail(io(fd.error()));
    if (auto unpacked = archive::unpack_tar_gz(fd->get(), *target, unpack_bound(sources.engine)); !unpacked)
      return fail(KiError::unavailable("Engine entpacken fehlgeschlagen: " + unpacked.error().message()));
  }
  if (!find_program_below(dir / unpacking))
    return fail(KiError::unavailable("Engine-Archiv enthielt kein llama-server-Binary"));
  // A rename cannot replace a folder that still has entries, so the old engine has to go first. If
  // the rename then fails, no engine folder remains and the next installation has to fetch it
  // again.
  if (auto gone = root.remove_all(engine_dir); !gone) return fail(io(gone.error()));
  if (auto moved = root.rename(unpacking, engine_dir); !moved) return fail(io(moved.error()));
  (void)root.unlink(archive);
  return {};
}

void progress(AppHandle& app, std::string_view phase, uint64_t received, uint64_t total) {
  app.emit(kProgressEvent, json{{"phase", phase}, {"received", received}, {"total", total}});
}

}  // namespace

// Reads the path from its end: owner, repo, "releases", "download", tag, file. So
// "o/r/releases/download/v1/f.tgz" leads to "repos/o/r/releases/tags/v1". Fewer than six segments,
// or other words in the two fixed places, give nothing.
std::optional<std::string> release_api_url(const std::string& download_url) {
  auto parts = url_parts(download_url);
  if (!parts) return std::nullopt;
  auto segs = path_parts(parts->path);
  if (segs.size() < 6) return std::nullopt;
  size_t n = segs.size();
  if (segs[n - 4] != "releases" || segs[n - 3] != "download") return std::nullopt;
  const std::string& owner = segs[n - 6];
  const std::string& repo = segs[n - 5];
  const std::string& tag = segs[n - 2];
  std::string tail = fmt::format("repos/{}/{}/releases/tags/{}", owner, repo, tag);
  if (parts->host == "github.com") return "https://api.github.com/" + tail;
  // Other hosts are addressed in the manner of GitHub Enterprise Server, with the API below
  // /api/v3 on the same scheme, host and port.
  std::string origin = parts->scheme + "://" + parts->host + (parts->port.empty() ? "" : ":" + parts->port);
  return origin + "/api/v3/" + tail;
}

// A checksum configured with the source settles the matter without a request. Otherwise `release`
// chooses between the release's asset list and the headers of the file's own URL.
std::expected<Digest, KiError> source_digest(const Source& source, std::string_view file, bool release) {
  if (source.sha256) return Digest{*source.sha256, source.bytes};
  return release ? release_digest(source, file) : hub_digest(source, file);
}

// Streams the URL into a temporary file in the destination's folder, hashing on the way. The
// callbacks cannot return an error themselves, so they leave it in `failure` or `too_long` and
// stop the transfer; what happened is sorted out after run returns.
std::expected<void, KiError> download(AppHandle& app, const nb_core::VaultDir& root, const std::string& url,
                                      const stdfs::path& dest, std::string_view phase, uint64_t expected_total,
                                      const Digest& digest, std::string_view name) {
  const stdfs::path folder = dest.parent_path();
  if (auto made = root.mkdirs(folder); !made) return std::unexpected(io(made.error()));
  // stem drops just the last extension: "m.gguf" gives "m.part" and "x.tar.gz" gives "x.tar.part".
  const std::string partial = dest.stem().string() + ".part";

  std::optional<nb_core::VaultDir::TempFile> file;
  std::optional<KiError> failure;
  Sha256 sha;
  uint64_t received = 0, total = 0, reported = 0;
  bool too_long = false;
  net::fetch::Options opts;
  opts.max_redirects = kMaxRedirects;
  opts.stall_timeout = kStallTimeout;
  auto head = net::fetch::run(
      url, opts,
      [&](const net::fetch::Head& h) {
        if (h.status < 200 || h.status > 299) {
          failure = KiError::http(h.status, "");
          return net::fetch::Take::Stop;
        }
        // A stated length that contradicts the known size ends the download before a file is
        // created.
        if (h.length && digest.bytes && *h.length != *digest.bytes) {
          failure = mismatch(name);
          return net::fetch::Take::Stop;
        }
        // Used for the progress display alone: the server's length first, then the digest's size,
        // then the caller's estimate.
        total = h.length.value_or(digest.bytes.value_or(expected_total));
        auto tmp = root.create_temp(folder, partial);
        if (!tmp) {
          failure = io(tmp.error());
          return net::fetch::Take::Stop;
        }
        file = std::move(*tmp);
        return net::fetch::Take::More;
      },
      [&](std::string_view piece) {
        // Checked before writing, so with a known size the temporary file never grows past it.
        if (digest.bytes && received + piece.size() > *digest.bytes) {
          too_long = true;
          return net::fetch::Take::Stop;
        }
        if (auto w = nb_core::fs::write_all(file->fd(), piece); !w) {
          failure = io(w.error());
          return net::fetch::Take::Stop;
        }
        sha.update(piece);
        received += piece.size();
        // Reports once per kProgressStep bytes rather than for each piece, plus once when the
        // total is reached, where the last step is usually not full.
        if (received - reported >= kProgressStep || received == total) {
          progress(app, phase, received, total);
          reported = received;
        }
        return net::fetch::Take::More;
      });
  // A download that fails leaves no partial file behind.
  auto fail = [&](KiError e) -> std::expected<void, KiError> {
    if (file) {
      // The path is copied out first, because the object that knows it is gone after the reset.
      const stdfs::path left = file->path();
      file.reset();
      (void)root.unlink(left);
    }
    return std::unexpected(std::move(e));
  };
  if (!head) return fail(KiError::network(head.error()));
  if (failure) return fail(std::move(*failure));
  if (!file) return fail(KiError::network("no answer"));
  // The hash is finished here, once, and only when the length has not already ruled the file out.
  // A transfer cut short fails the length test whenever the size is known.
  if (too_long || (digest.bytes && received != *digest.bytes) || sha.hex() != digest.sha256)
    return fail(mismatch(name));
  // The destination name appears only now, so a file found there by this route has passed the
  // checksum.
  if (auto done = file->commit(root, dest); !done) return fail(io(done.error()));
  return {};
}

std::expected<EngineStatus, KiError> install(AppHandle& app, std::string_view model_id) {
  const ModelSpec* spec = find_model(model_id);
  if (!spec) return std::unexpected(KiError::unavailable(fmt::format("unbekanntes Modell: {}", model_id)));
  // A second call is refused at once instead of waiting behind a download that may take long.
  std::unique_lock running(install_mu, std::try_to_lock);
  if (!running.owns_lock()) return std::unexpected(KiError::unavailable(kInstallRunning));
  // Has to precede the hashing below. sodium_init returns 1 when it ran before, so just negative
  // values are failures.
  if (sodium_init() < 0) return std::unexpected(KiError::unavailable("libsodium could not start"));
  auto dir = base_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  // VaultDir::open needs the folder to exist; creating one that is already there is no error.
  stdfs::create_directories(*dir, ec);
  if (ec) return std::unexpected(KiError::unavailable(ec.message()));
  auto root = nb_core::VaultDir::open(*dir);
  if (!root) return std::unexpected(io(root.error()));
  auto sources = load_sources();
  if (!sources) return std::unexpected(std::move(sources.error()));

  // An engine that is already present is kept, so adding another model fetches just the model's
  // files.
  if (!find_server_binary(*dir))
    if (auto e = engine(app, *dir, *root, *sources); !e) return std::unexpected(std::move(e.error()));
  if (auto m = model_file(app, *root, *sources, spec->model_file, "model", spec->model_bytes); !m)
    return std::unexpected(std::move(m.error()));
  if (auto p = model_file(app, *root, *sources, spec->projector_file, "vision", spec->projector_bytes); !p)
    return std::unexpected(std::move(p.error()));

  // Read, changed and written back, so that other fields, such as the process record
  // ensure_running leaves there, survive the installation.
  Meta meta = read_meta(*dir);
  meta.engine_tag = kEngineTag;
  meta.model_id = std::string(spec->id);
  write_meta(*dir, meta);
  // Tells listeners that the work is over; the zeros carry no byte counts.
  progress(app, "done", 0, 0);
  return status();
}

}  // namespace nimbra::ki::local_engine
