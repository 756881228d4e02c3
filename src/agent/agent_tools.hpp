#pragma once
// The tools an agent loop offers a model: the one-operation interface through
// which the loop runs every call, and the schemas of the five vault tools.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbra::ki::agent {

struct ToolOutcome {
  std::string text;  // the result or the error message, as the model reads it
  bool is_error = false;
  // The text holds what a note of a sensitive project says (or its name):
  // the conversation it enters must stay off the cloud models from then on.
  bool private_text = false;
};

class ToolDispatch {
 public:
  virtual ~ToolDispatch() = default;
  // Runs the tool `name` (matched exactly) with the model's `input`; every
  // failure is an outcome with is_error set.
  virtual ToolOutcome call(std::string_view name, const nlohmann::ordered_json& input) = 0;
};

// Called by an agent loop after a tool call whose outcome is an error, with
// the call's announced name and detail and the error the model reads.
using ToolRefusedSink = std::function<void(std::string_view name, std::string_view detail, std::string_view reason)>;

// read_note, list_notes, search_notes, current_datetime, calculate.
nlohmann::ordered_json tool_specs();

}  // namespace nimbra::ki::agent
