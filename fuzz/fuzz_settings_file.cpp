// The settings file ("KOVAInfoV3.dat"): what is read from any file must
// save and load again unchanged, and any four values saved must load back
// exactly. The first byte picks which: even, the rest is the file; odd, the
// rest is the four values, separated by NUL bytes.

#include "FuzzSupport.h"
#include "settings/LocalStorage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Store = Poco::AutoPtr<qrl::KOVAV3Data>;

// Bytes outside printable ASCII as \xNN, for the report of a difference.
std::string shown(const std::string& value) {
  std::string text;
  char hex[8];
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += char(c);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text;
}

std::vector<std::string> values(const Store& store) {
  return {store->SessionID, store->ConversationToken, store->UserName, store->CustID};
}

// Saves `store` and loads the file into a fresh store: the same values
// come back (a CustID of "-1" is saved as none).
void check_save_and_load(Store store, const std::string& folder) {
  std::vector<std::string> saved = values(store);
  if (saved[3] == "-1") saved[3].clear();
  store->save();
  Store loaded(new qrl::KOVAV3Data(folder));
  if (!loaded->load()) qrl::fuzz::fail("saved settings do not load");
  for (size_t i = 0; i < saved.size(); ++i)
    if (values(loaded)[i] != saved[i])
      qrl::fuzz::fail("settings do not load back as saved: \"%s\" -> \"%s\"",
                      shown(saved[i]).c_str(), shown(values(loaded)[i]).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string folder = qrl::fuzz::scratch("settings");
  mkdir(folder.c_str(), 0700);
  std::remove((folder + "/" + qrl::KOVAV3Data::file_name).c_str());
  Store store(new qrl::KOVAV3Data(folder));
  if (data[0] % 2 == 0) {
    qrl::fuzz::write_file(store->path(),
                          std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!store->load()) return 0;  // refused files are logged and leave the values alone
  } else {
    const std::vector<std::string> parts =
        qrl::fuzz::split(data + 1, size - 1, std::string(1, '\0'), 4);
    store->SessionID = parts[0];
    store->ConversationToken = parts[1];
    store->UserName = parts[2];
    store->CustID = parts[3];
  }
  check_save_and_load(store, folder);
  return 0;
}
