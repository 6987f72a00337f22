#pragma once

// Files served under /download/<name> (print images, installers), registered
// through the control interface. Thread-safe.

#include "Json.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kovasim {

struct StoredFile {
  std::string bytes;
  std::string content_type;
};

class FileStore {
 public:
  // Registers request."name" with its content from "base64", "text" or
  // "path" (a file read now) and "content_type" (default
  // application/octet-stream). Returns the size stored.
  std::size_t put(const JObject& request);
  std::optional<StoredFile> get(const std::string& name) const;
  JArray to_json() const;
  void clear();

 private:
  mutable std::mutex _mutex;
  std::map<std::string, StoredFile> _files;
};

}  // namespace kovasim
