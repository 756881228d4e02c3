/*
 * Encodes bytes through libsodium, whose length function counts a terminating NUL too: three bytes
 * need a buffer of five and give a string of four.
 */
#include "app/base64.hpp"

#include <sodium.h>

namespace nimbra::base64 {

std::string encode(std::string_view bytes) {
  const size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the encoder's terminating NUL
  return out;
}

}  // namespace nimbra::base64
