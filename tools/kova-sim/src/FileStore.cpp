/*
 * Holds named downloads in memory behind one mutex. The control interface registers them, and the
 * download handlers fetch copies by name.
 */
#include "FileStore.h"

#include "Base64.h"

#include <Poco/FileStream.h>
#include <Poco/StreamCopier.h>

#include <sstream>

namespace kovasim {
namespace {

std::string content_of(const JObject& request) {
  // Sources are tried in order: "base64", then "path" (read from disk now), then "text", which
  // gives empty content when absent.
  if (has(request, "base64")) return base64_decode(text_of(request, "base64"));
  std::ostringstream out;
  if (has(request, "path")) {
    Poco::FileInputStream in(text_of(request, "path"));
    Poco::StreamCopier::copyStream(in, out);
  } else {
    out << text_of(request, "text");
  }
  return out.str();
}

}  // namespace

std::size_t FileStore::put(const JObject& request) {
  std::string name = text_of(request, "name");
  if (name.empty() || name.find('/') != std::string::npos)
    throw Poco::InvalidArgumentException("a download needs a \"name\" without \"/\"");
  StoredFile file{content_of(request),
                  text_of(request, "content_type", "application/octet-stream")};
  std::size_t size = file.bytes.size();
  std::lock_guard<std::mutex> lock(_mutex);
  _files[name] = std::move(file);
  return size;
}

std::optional<StoredFile> FileStore::get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(_mutex);
  auto found = _files.find(name);
  if (found == _files.end()) return std::nullopt;
  // Returns a copy, so the caller keeps the bytes after a later replace or clear.
  return found->second;
}

JArray FileStore::to_json() const {
  std::lock_guard<std::mutex> lock(_mutex);
  JArray array = new Poco::JSON::Array;
  // Rows come in ascending name order, which is the map's order.
  for (const auto& [name, file] : _files) {
    JObject row = new_object();
    row->set("name", name);
    row->set("size", static_cast<unsigned long long>(file.bytes.size()));
    row->set("content_type", file.content_type);
    array->add(row);
  }
  return array;
}

void FileStore::clear() {
  std::lock_guard<std::mutex> lock(_mutex);
  _files.clear();
}

}  // namespace kovasim
