#pragma once
// Base64 with the standard alphabet and padding, in one line (RFC 4648, 4).

#include <string>
#include <string_view>

namespace nimbra::base64 {

std::string encode(std::string_view bytes);

}  // namespace nimbra::base64
