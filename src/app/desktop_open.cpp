/*
 * Judges whether a file may be handed to the desktop, and does the handing over through GIO and
 * D-Bus. inspect gathers the facts from an open descriptor, and launch_refusal decides from those
 * facts alone. The opening functions do not consult it, so a caller has to ask first. Paths become
 * URIs in file_uri before open_default or reveal uses them, and reveal falls back to open_default
 * on the parent folder.
 */
#include "app/desktop_open.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "nb_core/fd.hpp"
#include "nb_core/log.hpp"
#include "nb_core/regular_file.hpp"

namespace nimbra::desktop_open {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so none of these deleters has to test
// for null.
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
struct GVariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};

using GString_ = std::unique_ptr<gchar, GFreeDeleter>;
using GError_ = std::unique_ptr<GError, GErrorDeleter>;

// Content types whose default application runs the file as a program.
constexpr std::array kProgramTypes = {
    "application/x-executable",   "application/x-pie-executable",    "application/x-sharedlib",
    "application/x-desktop",      "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-msi",          "application/x-ms-shortcut",       "application/vnd.appimage",
    "application/x-java-archive", "application/java-archive",
};

// GIO counts every text as possibly executable (a script); these data types
// derive from text but open in a viewer or editor, not in an interpreter.
constexpr std::array kDataTextTypes = {"application/xml", "application/x-yaml", "application/yaml", "application/rtf"};

// A type GIO reports as executable, other than readable text and the data
// types above: launchers such as Java Web Start files run what they name.
bool runs_as_program(const std::string& type) {
  // A shell script is caught here where the MIME database derives its type from plain text, while
  // application/xml gets past through the list below.
  if (type.empty() || !g_content_type_can_be_executable(type.c_str())) return false;
  if (type.starts_with("text/")) return false;
  return std::ranges::none_of(kDataTextTypes, [&](const char* t) { return type == t; });
}

// How long reveal blocks waiting for the file manager's answer before it falls back to opening the
// folder.
constexpr int kShowItemsTimeoutMs = 5000;

// Compares ASCII letters without regard to case or locale, so "App.DESKTOP" ends with ".desktop".
// The length test comes first because the subtraction below would wrap around for a shorter name.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (g_ascii_tolower(tail[i]) != g_ascii_tolower(suffix[i])) return false;
  }
  return true;
}

}  // namespace

FileFacts inspect(const std::filesystem::path& path) {
  // A named pipe opens at once and is no regular file.
  auto fd = nb_core::open_regular_outside(path);
  // What cannot be opened as a regular file keeps only its name; the other facts stay at their
  // defaults.
  if (!fd) return FileFacts{path.filename().string()};
  return inspect(fd->get(), path.filename().string());
}

FileFacts inspect(int fd, const std::string& name) {
  FileFacts f;
  f.name = name;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return f;
  f.regular = true;
  // One execute bit is enough, whoever it is for: mode 0654 counts because of its group bit.
  f.executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  // A failed read is not an error here: the head stays empty and the type is guessed without
  // content.
  const std::string head = nb_core::read_head(fd, 4096).value_or("");
  GString_ type(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()),
                                     static_cast<gsize>(head.size()), nullptr));
  if (type) f.content_type = type.get();
  return f;
}

std::optional<std::string> launch_refusal(const FileFacts& facts) {
  // Tested before the regular-file check, so the suffix alone refuses an item, whatever else is
  // known of it. Items that are not regular files, such as folders, then pass.
  if (ends_with_ascii_ci(facts.name, ".desktop")) return facts.name + " is a program launcher and is not opened";
  if (!facts.regular) return std::nullopt;
  if (facts.executable) return facts.name + " is an executable file and is not opened";
  for (const char* type : kProgramTypes) {
    // g_content_type_is_a also matches types derived from the listed one, which comparing strings
    // would miss.
    if (!facts.content_type.empty() && g_content_type_is_a(facts.content_type.c_str(), type))
      return facts.name + " is a program (" + facts.content_type + ") and is not opened";
  }
  // The broader rule comes last and catches executable types that the list does not name.
  if (runs_as_program(facts.content_type))
    return facts.name + " is a program (" + facts.content_type + ") and is not opened";
  return std::nullopt;
}

nb_core::Result<std::string> file_uri(const std::filesystem::path& path) {
  GError* raw = nullptr;
  GString_ uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  GError_ error(raw);
  if (!uri) return nb_core::fail(error ? error->message : "cannot build a file URI");
  return std::string(uri.get());
}

nb_core::Status open_default(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(std::move(uri.error()));
  return open_uri(*uri);
}

nb_core::Status open_uri(const std::string& uri) {
  GError* raw = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GError_ error(raw);
  if (!ok) return nb_core::fail(error ? error->message : "no application answered");
  return {};
}

nb_core::Status reveal(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(std::move(uri.error()));
  GError* raw = nullptr;
  // The session bus connection is shared within the process; releasing it here gives up only this
  // function's reference.
  std::unique_ptr<GDBusConnection, GObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GError_ error(raw);
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri->c_str());
    // GLib expects the error pointer to be null before a call that may set it.
    raw = nullptr;
    // g_variant_new consumes the builder, and the call takes over the floating variant it returns,
    // so neither is freed here.
    std::unique_ptr<GVariant, GVariantDeleter> reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw));
    error.reset(raw);
    // An answer without an error counts as shown; its content is not read.
    if (reply) return {};
  }
  nb_core::log::get("nimbra::desktop_open")
      ->info("no file manager showed the item; opening its folder path={} error={}", path.string(),
             error ? error->message : "no session bus");
  // For "/v/n.md" this opens "/v", and the result of that opening is what the caller gets.
  return open_default(path.parent_path().empty() ? path : path.parent_path());
}

}  // namespace nimbra::desktop_open
