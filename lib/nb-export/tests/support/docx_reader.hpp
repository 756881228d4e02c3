#pragma once
// Opens a DOCX package from memory and gives back its parts, for tests.

#include <zip.h>

#include <map>
#include <string>

namespace nb_export::testing {

// Every entry of the ZIP archive `bytes`, by name; empty when it is no archive.
inline std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> parts;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) return parts;
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(src);
    return parts;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(archive, i, 0);
    if (!f) continue;
    std::string data(st.size, '\0');
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    parts[st.name] = std::move(data);
  }
  zip_close(archive);
  return parts;
}

}  // namespace nb_export::testing
