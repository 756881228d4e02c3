// move_task_line: the line moved between two notes, both reindexed.

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/strict_args.hpp"
#include "indexing/index_sync.hpp"
#include "nb_core/log.hpp"
#include "nb_core/unicode.hpp"
#include "nb_vault/path_safety.hpp"
#include "nb_vault/watcher.hpp"
#include "tasks/task_move.hpp"

namespace nimbra::commands {

void register_task_move_commands(Table& t) {
  t.add("move_task_line", [](const Call& c) -> Reply {
    auto source = c.args.get<std::string>("source");
    // A line such as -1 or 2.5 throws here, before the vault lock is taken and before either note
    // is touched.
    auto line = u32_arg(c.args, "line");
    auto expected_raw = c.args.get<std::string>("expectedRaw");
    auto target = c.args.get<std::string>("target");
    auto appended = c.args.get<std::string>("appendedLine");
    // The notes' keys, whatever form the page gave them in.
    std::string src, dst;
    auto moved = c.state.with_vault([&](OpenVault& v) -> nb_core::Status {
      // The move comes first: if it fails, no note is reindexed and no event is sent.
      if (auto r = task_move::move_task_line(v.dir, source, line, expected_raw, target, appended); !r) return r;
      for (auto [given, key] : {std::pair{&source, &src}, std::pair{&target, &dst}}) {
        auto resolved = nb_vault::path_safety::resolve_relative(v.dir, nb_core::unicode::trim_white(*given));
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        *key = std::move(resolved->key);
      }
      // By now both notes are written, so a failed reindex is only logged and the command still
      // succeeds. The second note gets its turn even if the first one failed.
      if (auto r = indexing::reindex_note(v, v.root, dst, /*sync_baseline=*/true); !r)
        nb_core::log::get("nimbra::task_move")
            ->warn("post-task-move reindex (target) failed path={} error={}", dst, r.error().chain());
      if (auto r = indexing::reindex_note(v, v.root, src, /*sync_baseline=*/true); !r)
        nb_core::log::get("nimbra::task_move")
            ->warn("post-task-move reindex (source) failed path={} error={}", src, r.error().chain());
      return {};
    });
    if (!moved) return std::unexpected(err(moved.error()));
    // Sent after the vault lock is released, which is why the keys live outside the lambda. Both
    // changes are upserts because the source note still exists, only with one line less.
    c.app.emit("vault:files-changed",
               nlohmann::ordered_json::array({nb_vault::VaultChange{dst, nb_vault::ChangeKind::Upsert},
                                              nb_vault::VaultChange{src, nb_vault::ChangeKind::Upsert}}));
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace nimbra::commands
