#pragma once
// The photo records of the photo library as its replies carry them and as the
// page hands them back: snake_case keys both ways.
//
// Reading is strict: keys compared exactly, keys a record does not have
// skipped at every level, every field required except `alt_description`
// (absent or null: none), strings where strings belong (null is no string),
// `width` and `height` whole numbers from 0 to 4294967295. A record may also
// be an array of its field values in field order (an image: 6 or 7). Writing
// gives every key in field order, `alt_description` as null when none.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbra::unsplash {

using Json = nlohmann::ordered_json;

struct UnsplashUrls {
  std::string full, regular, small, thumb;
};
struct UnsplashUserLinks {
  std::string html;
};
struct UnsplashUser {
  std::string name, username;
  UnsplashUserLinks links;
};
struct UnsplashLinks {
  std::string html, download_location;
};
struct UnsplashImage {
  std::string id;
  UnsplashUrls urls;
  UnsplashUser user;
  UnsplashLinks links;
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<std::string> alt_description;
};

// The record in `value`, or where and why it is unreadable ("`user.name`
// is not a string").
std::expected<UnsplashImage, std::string> image_from_json(const Json& value);

// The `results` of a search reply body: exactly one JSON value (no key twice
// in an object, nothing after it but blanks), an object whose `results` is a
// list of images; its other keys are not kept.
std::expected<std::vector<UnsplashImage>, std::string> search_results_from_text(std::string_view body);

Json to_json(const UnsplashImage& image);

}  // namespace nimbra::unsplash
