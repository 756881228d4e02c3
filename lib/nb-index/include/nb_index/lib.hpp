#pragma once
// Opening a vault's index database: connection settings, the SQL function
// `lower`, the schema version check with wipe on mismatch, and one rebuild from
// an empty file when the first attempt fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nb_core/error.hpp"
#include "nb_index/connection.hpp"

namespace nb_index {

// Opens the index at `db_path`. When the first attempt fails for any reason
// (damaged file, not a database, unreadable version row) the database file and
// its "-wal" and "-shm" side files are deleted and one more attempt is made;
// its result, success or error, is returned.
nb_core::Result<Connection> open(const std::filesystem::path& db_path);

// One opening attempt: creates missing parent folders, opens read-write
// (creating the file), applies the connection settings, registers `lower`, and
// applies, keeps or wipes the schema according to the stored version.
nb_core::Result<Connection> open_inner(const std::filesystem::path& db_path);

// A second, read-only connection to the index at `db_path` that `open` made:
// for a long query that must not hold the connection of the vault's writers.
// It waits up to five seconds for a writer that holds the database and
// registers `lower`; the schema is never touched.
nb_core::Result<Connection> open_reader(const std::filesystem::path& db_path);

// Registers the SQL function `lower` on `db`: the full Unicode lower-case
// mapping (root locale, final sigma included) of a text argument. NULL, numbers,
// blobs and text that is not valid UTF-8 make the statement fail. Registers as
// well `task_search_text`, which the schema's triggers call: the same mapping,
// NULL where `lower` fails.
nb_core::Status register_lower(sqlite3* db);

// What `task_search_text` gives for the text `text`, for the writer's own
// use: nothing where it gives NULL (text that is not valid UTF-8).
std::optional<std::string> task_search_text(std::string_view text);

}  // namespace nb_index
