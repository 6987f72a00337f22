#pragma once

// File operations for files in folders other users can write (the breadcrumb
// file): never follow a symbolic link planted there, never throw.

#include <string>

namespace qrl::platform {

// Appends text and a line feed; silently does nothing on any failure.
void append_line_no_follow(const std::string& path, const std::string& text);
// Removes the file (or a link of that name, without touching its target).
void remove_file_no_follow(const std::string& path);
// Writes content to path through a temporary file in the same folder, created
// with the given mode, then renames it over path. Throws Poco::FileException.
void write_file_private(const std::string& path, const std::string& content, unsigned mode);

}  // namespace qrl::platform

namespace qrl::platform {

// Creates an empty file exclusively with the mode; false when it already exists.
// Throws Poco::FileException on any other failure.
bool create_file_exclusive(const std::string& path, unsigned mode);
// Takes from an existing file every permission bit outside mode (a file left
// readable by others by an older version); does nothing on failure.
void narrow_file_mode(const std::string& path, unsigned mode);

}  // namespace qrl::platform

namespace qrl::platform {

// A fresh folder only the user can enter (mkdtemp) under the temporary
// folder, named prefix + random characters. Throws Poco::FileException.
std::string make_private_temp_folder(const std::string& prefix);

}  // namespace qrl::platform
