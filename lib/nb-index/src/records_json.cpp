// The JSON forms of the query results as the page receives them.

#include "nb_index/queries.hpp"

namespace nb_index::queries {
namespace {

template <class T>
nlohmann::ordered_json json_of(const T& v) {
  return nlohmann::ordered_json(v);
}

// Partial ordering picks this overload for optional members, so an empty one becomes an explicit
// null and its key stays in the object.
template <class T>
nlohmann::ordered_json json_of(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TaskRow& r) {
  j = nlohmann::ordered_json::object();
// The member's name doubles as its JSON key, so renaming one changes the output; `kind` is unused
// here, and keys follow the order of NB_TASK_ROW.
#define NB_TASK_MEMBER(name, kind) j.emplace(#name, json_of(r.name));
  NB_TASK_ROW(NB_TASK_MEMBER)
#undef NB_TASK_MEMBER
}

void to_json(nlohmann::ordered_json& j, const ContextCount& c) {
  // Each inner pair starts with a string, which makes nlohmann build an object instead of nested
  // arrays.
  j = nlohmann::ordered_json{{"tag", c.tag}, {"open", c.open}, {"total", c.total}};
}

void to_json(nlohmann::ordered_json& j, const FileRow& f) {
  j = nlohmann::ordered_json{{"path", f.path}, {"mtime", f.mtime}, {"size", f.size}};
}

void to_json(nlohmann::ordered_json& j, const SearchHit& h) {
  j = nlohmann::ordered_json{{"path", h.path}, {"snippet", h.snippet}};
}

}  // namespace nb_index::queries
