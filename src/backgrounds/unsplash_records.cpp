/*
 * Converts photo records between JSON and plain structs, stopping at the first value that does not
 * fit. A small reader class wraps one JSON object or array and hands out fields by index, so the
 * same reading code serves both shapes. The functions for nested records each open such a reader
 * and pass the path so far to the next level, which lets a fault deep inside name its place. A
 * search body is parsed whole first, then each list element goes through the image reader; the
 * writer always produces the object form.
 */
#include "backgrounds/unsplash_records.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "nb_core/strict_json.hpp"

namespace nimbra::unsplash {
namespace {

using Fault = std::unexpected<std::string>;

// One record of a value: an object read by key, or an array read by place.
class Record {
 public:
  // Checks only the shape. An object passes whatever its keys are, since missing ones are reported
  // later by `required`, while an array must have between `min_elements` and `fields.size()`
  // elements: for an image 6 or 7 pass, 5 or 8 are refused.
  static std::expected<Record, std::string> open(const Json& v, std::string path,
                                                 std::initializer_list<const char*> fields, size_t min_elements) {
    Record r(v, std::move(path), fields);
    if (v.is_object()) return r;
    if (v.is_array()) {
      if (v.size() < min_elements || v.size() > r.fields_.size())
        return Fault(fmt::format("`{}` has {} elements", r.path_, v.size()));
      return r;
    }
    return Fault(fmt::format("`{}` is not a record", r.path_));
  }

  // Joins the path for messages: "results[0]" and "user" give "results[0].user", while an empty
  // path gives the bare field name without a leading dot.
  std::string where(size_t i) const { return path_.empty() ? fields_[i] : path_ + "." + fields_[i]; }

  // The field's value; nothing when absent.
  const Json* at(size_t i) const {
    // The position in `fields_` is also the position in the array, so reordering a field list
    // changes which array element is read. An index past the end counts as absent: a 6-element
    // image has no description.
    if (value_.is_array()) return i < value_.size() ? &value_[i] : nullptr;
    auto it = value_.find(fields_[i]);
    return it == value_.end() ? nullptr : &*it;
  }

  std::expected<const Json*, std::string> required(size_t i) const {
    const Json* v = at(i);
    // Only absence fails here. A null value is returned like any other and is refused by the type
    // check of the caller.
    if (!v) return Fault(fmt::format("missing field `{}`", where(i)));
    return v;
  }

  std::expected<std::string, std::string> text(size_t i) const {
    auto v = required(i);
    if (!v) return Fault(v.error());
    if (!(*v)->is_string()) return Fault(fmt::format("`{}` is not a string", where(i)));
    return (*v)->get<std::string>();
  }

  std::expected<std::optional<std::string>, std::string> optional_text(size_t i) const {
    const Json* v = at(i);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Fault(fmt::format("`{}` is not a string or null", where(i)));
    return std::optional<std::string>(v->get<std::string>());
  }

  std::expected<uint32_t, std::string> u32(size_t i) const {
    auto v = required(i);
    if (!v) return Fault(v.error());
    const Json& n = **v;
    // Floats are refused even when whole, such as 800.0. `whole` must be tested before the range
    // below, because `get<uint64_t>()` throws on a value that is not a number.
    const bool whole = n.is_number_unsigned() || (n.is_number_integer() && n.get<int64_t>() >= 0);
    if (!whole || n.get<uint64_t>() > UINT32_MAX)
      return Fault(fmt::format("`{}` is not a whole number from 0 to 4294967295", where(i)));
    return static_cast<uint32_t>(n.get<uint64_t>());
  }

 private:
  Record(const Json& v, std::string path, std::initializer_list<const char*> fields)
      : value_(v), path_(std::move(path)), fields_(fields.begin(), fields.end()) {}

  // Held by reference, so the JSON value has to outlive the record.
  const Json& value_;
  std::string path_;
  std::vector<std::string> fields_;
};

// Assigns the field read by `read` to `out`, or returns its fault.
#define NB_FIELD(out, read)                               \
  do {                                                    \
    auto field_ = (read);                                 \
    if (!field_) return Fault(std::move(field_.error())); \
    out = std::move(*field_);                             \
  } while (0)

std::expected<UnsplashUrls, std::string> urls_from(const Json& v, const std::string& path) {
  // The indexes passed to `text` below follow this list, so the two must change together.
  auto r = Record::open(v, path, {"full", "regular", "small", "thumb"}, 4);
  if (!r) return Fault(r.error());
  UnsplashUrls u;
  NB_FIELD(u.full, r->text(0));
  NB_FIELD(u.regular, r->text(1));
  NB_FIELD(u.small, r->text(2));
  NB_FIELD(u.thumb, r->text(3));
  return u;
}

std::expected<UnsplashUser, std::string> user_from(const Json& v, const std::string& path) {
  auto r = Record::open(v, path, {"name", "username", "links"}, 3);
  if (!r) return Fault(r.error());
  UnsplashUser u;
  NB_FIELD(u.name, r->text(0));
  NB_FIELD(u.username, r->text(1));
  auto links_value = r->required(2);
  if (!links_value) return Fault(links_value.error());
  // The nested record's path comes from `where(2)`, so a fault in it reads "user.links.html" after
  // whatever prefix the user record had.
  auto links = Record::open(**links_value, r->where(2), {"html"}, 1);
  if (!links) return Fault(links.error());
  NB_FIELD(u.links.html, links->text(0));
  return u;
}

std::expected<UnsplashLinks, std::string> links_from(const Json& v, const std::string& path) {
  auto r = Record::open(v, path, {"html", "download_location"}, 2);
  if (!r) return Fault(r.error());
  UnsplashLinks l;
  NB_FIELD(l.html, r->text(0));
  NB_FIELD(l.download_location, r->text(1));
  return l;
}

std::expected<UnsplashImage, std::string> image_at(const Json& value, const std::string& path) {
  // The minimum is one less than the number of fields because `alt_description`, the only optional
  // one, stands last and may be left off an array.
  auto r = Record::open(value, path, {"id", "urls", "user", "links", "width", "height", "alt_description"}, 6);
  if (!r) return Fault(r.error());
  UnsplashImage img;
  NB_FIELD(img.id, r->text(0));
  auto urls = r->required(1);
  if (!urls) return Fault(urls.error());
  NB_FIELD(img.urls, urls_from(**urls, r->where(1)));
  auto user = r->required(2);
  if (!user) return Fault(user.error());
  NB_FIELD(img.user, user_from(**user, r->where(2)));
  auto links = r->required(3);
  if (!links) return Fault(links.error());
  NB_FIELD(img.links, links_from(**links, r->where(3)));
  NB_FIELD(img.width, r->u32(4));
  NB_FIELD(img.height, r->u32(5));
  NB_FIELD(img.alt_description, r->optional_text(6));
  return img;
}

#undef NB_FIELD

}  // namespace

std::expected<UnsplashImage, std::string> image_from_json(const Json& value) { return image_at(value, ""); }

std::expected<std::vector<UnsplashImage>, std::string> search_results_from_text(std::string_view body) {
  auto parsed = nb_core::strict_json::parse_strict(body);
  if (!parsed) return Fault(parsed.error());
  // The positional form holds here too: a one-element array whose element is the list of images is
  // read like an object with `results`.
  auto r = Record::open(*parsed, "", {"results"}, 1);
  // With an empty path the reader's own message would name nothing, so it is replaced.
  if (!r) return Fault("the reply is not a search result");
  auto results = r->required(0);
  if (!results) return Fault(results.error());
  if (!(*results)->is_array()) return Fault("`results` is not a list");
  std::vector<UnsplashImage> out;
  out.reserve((*results)->size());
  for (size_t i = 0; i < (*results)->size(); ++i) {
    // The index goes into the path, giving faults like "results[3].user.name". One unreadable
    // image fails the whole search; no partial list is returned.
    auto img = image_at((**results)[i], fmt::format("results[{}]", i));
    if (!img) return Fault(img.error());
    out.push_back(std::move(*img));
  }
  return out;
}

Json to_json(const UnsplashImage& image) {
  // An ordered object keeps its keys in the order they are assigned, so the order of these
  // statements is the order of the output.
  Json j = Json::object();
  j["id"] = image.id;
  j["urls"] = {{"full", image.urls.full},
               {"regular", image.urls.regular},
               {"small", image.urls.small},
               {"thumb", image.urls.thumb}};
  // The double braces around "html" matter: a list of pairs becomes an object, while a single
  // {"html", value} would become an array of two strings.
  j["user"] = {
      {"name", image.user.name}, {"username", image.user.username}, {"links", {{"html", image.user.links.html}}}};
  j["links"] = {{"html", image.links.html}, {"download_location", image.links.download_location}};
  j["width"] = image.width;
  j["height"] = image.height;
  // Null is written instead of leaving the key out, and `optional_text` reads it back as none.
  j["alt_description"] = image.alt_description ? Json(*image.alt_description) : Json(nullptr);
  return j;
}

}  // namespace nimbra::unsplash
