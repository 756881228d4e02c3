/*
 * Ticks listed open tasks and stamps them with a date. task_edit::apply picks the lines, and the
 * function given to it changes the box and then places marker and date: over an old done marker,
 * before a trailing block id, or else at the end of the text.
 */
#include "tasks/task_done.hpp"

#include "nb_core/unicode.hpp"
#include "nb_parser/task_line.hpp"
#include "tasks/task_edit.hpp"
#include "tasks/task_fields.hpp"

namespace nimbra::task_done {

DoneResult mark_done_in_content(std::string_view content, const std::vector<DoneTarget>& targets,
                                std::string_view date) {
  std::string suffix = " ";
  suffix += nb_parser::task_line::kDoneMarker;
  suffix += ' ';
  suffix += date;

  auto outcome = task_edit::apply(
      content, targets, 16, [&](std::string_view body, const DoneTarget&) -> std::optional<std::string> {
        const auto task = nb_parser::task_line::parse_task_line(body);
        // The replace below relies on this check: without a "[ ]" in the body, find would give
        // npos and replace would throw.
        if (!task || task->done) return std::nullopt;
        std::string b(body);
        b.replace(b.find("[ ]"), 3, "[x]");
        // A done marker left from before is replaced, never doubled.
        if (auto old = task_fields::marker_spans(b, nb_parser::task_line::kDoneMarker); !old.empty())
          return task_fields::apply_dated(b, nb_parser::task_line::kDoneMarker,
                                          task_fields::DateChange::set(std::string(date)));

        const std::string_view view = b;
        std::string out;
        out.reserve(b.size() + suffix.size() + 1);
        // The id has to stay the last token, since trailing_id_pos looks nowhere else: "- [x] a
        // ^id-0123456789" becomes "- [x] a ✅ 2024-05-01 ^id-0123456789".
        if (const size_t caret = task_fields::trailing_id_pos(view); caret != std::string_view::npos) {
          out += nb_core::unicode::trim_white_end(view.substr(0, caret));
          out += suffix;
          out += ' ';
          out += view.substr(caret);
        } else {
          // Blanks at the end of the line stay there, after the date.
          const std::string_view kept = nb_core::unicode::trim_white_end(view);
          out += kept;
          out += suffix;
          out += view.substr(kept.size());
        }
        return out;
      });
  return {std::move(outcome.content), outcome.changed, outcome.skipped};
}

}  // namespace nimbra::task_done
