/*
 * Checks a package file against a minisign signature using libsodium. The key and signature files
 * arrive wrapped in Base64 and contain Base64 lines of their own, so both parsers decode twice
 * before copying the bytes into fixed fields. `verify_file` then takes the parsed key and
 * signature and checks the package first and the trusted comment second. Until it succeeds, the
 * parsed comment is unverified text.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "nb_core/regular_file.hpp"

namespace nimbra::updater::minisign {
namespace {

// Splits at "\n", dropping a trailing "\r" of each line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A final line break adds no empty
  // line: "a\nb\n" gives two lines, and an empty text gives none.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool init_sodium() {
  // `sodium_init` returns 1 when the library is already running, so only a negative result is a
  // failure. The static runs it once, and its outcome holds for the life of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The blank at the end belongs to the prefix: the global signature covers the comment without it,
// so cutting one character more or less would make the check fail.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

nb_core::Result<std::string> base64_decode(std::string_view text) {
  if (!init_sodium()) return nb_core::fail("libsodium failed to start");
  // Four characters carry three bytes, and the extra 3 cover an incomplete last group: 56
  // characters reserve 45 bytes, of which a key line fills 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success. Comparing `end` with the end of the text is what refuses such input, a trailing line
  // break included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return nb_core::fail("not Base64");
  out.resize(len);
  return out;
}

nb_core::Result<PublicKey> parse_public_key_file_base64(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return nb_core::fail("public key: {}", file.error().message());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return nb_core::fail("public key: not a minisign key file");
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the
  // offsets 2 and 10 below. The size check must come before the copies.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return nb_core::fail("public key: not an Ed25519 minisign key");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

nb_core::Result<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature. Further
  // lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return nb_core::fail("not a minisign signature");
  auto raw = base64_decode(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return nb_core::fail("malformed signature line");
  Signature s;
  auto alg = raw->substr(0, 2);
  // The case of the second letter matters: "ED" signs a hash of the package, "Ed" the package
  // itself.
  if (alg == "ED") s.prehashed = true;
  else if (alg != "Ed") return nb_core::fail("unknown signature algorithm");
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return nb_core::fail("malformed global signature");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

nb_core::Result<Signature> parse_signature_file_base64(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return nb_core::fail("signature: {}", file.error().message());
  return parse_signature(*file);
}

nb_core::Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (!init_sodium()) return nb_core::fail("libsodium failed to start");
  // Comparing the ids gives a clearer message for a wrong key; matching ids prove nothing by
  // themselves, and the signature checks below still decide.
  if (key.key_id != sig.key_id) return nb_core::fail("signed with another key");
  auto in = nb_core::open_regular_outside(file);
  if (!in) return nb_core::fail("cannot read the package");
  std::vector<unsigned char> message;
  if (sig.prehashed) {
    // minisign's prehashed form signs the unkeyed 64-byte BLAKE2b hash, so length and missing key
    // must stay as they are. Hashing piece by piece avoids holding the package in memory.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = nb_core::read_chunks(in->get(), [&](std::string_view piece) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
    });
    if (!read) return nb_core::fail("cannot read the package");
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  } else {
    // The whole package is the signed message here; the prehashed form
    // signs packages of any size.
    auto whole = nb_core::read_limited(in->get(), nb_core::kMaxFileBytes);
    if (!whole) return nb_core::fail("cannot read the package: {}", whole.error().message());
    message.assign(whole->begin(), whole->end());
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return nb_core::fail("the package does not match its signature");
  // The second signature covers the 64 signature bytes followed by the comment, so a 20-byte
  // comment makes an 84-byte message. This ties the comment to this very signature; one taken from
  // another release would fail.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return nb_core::fail("the trusted comment does not match its signature");
  return {};
}

}  // namespace nimbra::updater::minisign
