#pragma once
// Minisign public keys and signatures (Ed25519), checked with libsodium.
//
// A public key file is an untrusted-comment line and a Base64 line of "Ed",
// the 8-byte key id and the 32-byte key. A signature file is an untrusted
// comment, a Base64 line of the algorithm ("ED": the file pre-hashed with
// BLAKE2b-512; "Ed": the file itself), the key id and the 64-byte signature,
// then "trusted comment: …" and the Base64 global signature over the
// signature and the trusted comment's text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"

namespace nimbra::updater::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Decodes standard Base64 (padding required); fails on anything else.
nb_core::Result<std::string> base64_decode(std::string_view text);

// `text` is the Base64 of a whole public key file (as configured).
nb_core::Result<PublicKey> parse_public_key_file_base64(std::string_view text);

// `text` is a signature file.
nb_core::Result<Signature> parse_signature(std::string_view text);

// `text` is the Base64 of a whole signature file (as a release manifest holds it).
nb_core::Result<Signature> parse_signature_file_base64(std::string_view text);

// Checks `file` against the signature and the key: the key ids match, the file
// signature and the global signature verify. The error says why not.
nb_core::Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace nimbra::updater::minisign
