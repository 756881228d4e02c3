// export_document: a note's Markdown as PDF or DOCX, written where the user
// chose in the save dialog.

#include <fmt/format.h>

#include <filesystem>

#include "commands/dispatcher.hpp"
#include "commands/registry.hpp"
#include "nb_core/unicode.hpp"
#include "nb_core/vault_dir.hpp"
#include "nb_export/export.hpp"
#include "nb_export/pdf.hpp"

namespace nimbra::commands {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` over `dest` through an exclusive temporary sibling that is
// flushed and renamed into place. The messages name the step that failed:
// "write {tmp}" or "rename {tmp} → {dest}".
nb_core::Status write_destination(const fs::path& dest, std::string_view bytes) {
  const fs::path tmp = nb_core::fs::tmp_sibling(dest);
  auto write_failed = [&] { return nb_core::fail("write {}", tmp.string()); };
  std::error_code ec;
  const fs::path folder = fs::canonical(dest.parent_path(), ec);
  if (ec) return write_failed();
  auto dir = nb_core::VaultDir::open(folder);
  if (!dir) return write_failed();
  auto file = dir->create_temp(".", tmp.filename().string());
  if (!file) return write_failed();
  if (!nb_core::fs::write_all(file->fd(), bytes)) return write_failed();
  nb_core::fs::AtomicStep step = nb_core::fs::AtomicStep::Write;
  if (!file->commit(*dir, dest.filename(), true, &step)) {
    if (step == nb_core::fs::AtomicStep::Write) return write_failed();
    return nb_core::fail("rename {} → {}", tmp.string(), dest.string());
  }
  return {};
}

Reply export_document(const Call& c) {
  const auto content = c.args.get<std::string>("content");
  const auto title_arg = c.args.get<std::string>("title");
  const auto format = c.args.get<std::string>("format");
  const auto dest = c.args.get<std::string>("destPath");
  const auto locale = c.args.get<std::string>("locale");
  auto fail = [](std::string message) { return Reply(std::unexpected(nlohmann::ordered_json(std::move(message)))); };

  // A page that is not the user must not overwrite any file it can name.
  if (!fs::path(dest).is_absolute() || !c.state.handed_over().contains(dest))
    return fail(fmt::format("path was not chosen by the user: {}", dest));

  std::optional<std::string_view> title;
  if (!nb_core::unicode::trim_white(title_arg).empty()) title = title_arg;
  nb_export::Bytes bytes = std::unexpected(nb_export::ExportError(nb_export::ExportError::Kind::Pdf, ""));
  if (format == "docx") bytes = nb_export::export_docx(content, title);
  else if (format == "pdf") bytes = nb_export::pdf::export_pdf(content, title, std::string_view(locale));
  else return fail(fmt::format("unknown export format: {}", format));
  if (!bytes) return fail(bytes.error().message());

  if (auto written = write_destination(dest, *bytes); !written)
    return fail(fmt::format("writing {}: {}", dest, written.error().message()));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_export_commands(Table& t) { t.add("export_document", export_document); }

}  // namespace nimbra::commands
