// The patterns and ranges the queries test paths and texts with.

#include "nb_index/queries.hpp"

namespace nb_index::queries {

std::string escape_like(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::pair<std::string, std::string> prefix_range(std::string_view folder) {
  std::string lo(folder), hi(folder);
  lo.push_back('/');
  hi.push_back('0');
  return {std::move(lo), std::move(hi)};
}

}  // namespace nb_index::queries
