#pragma once

// What every handler of the simulator shares. Owned by the application;
// handlers hold a reference for the life of the servers.

#include "Accounts.h"
#include "ActionQueue.h"
#include "FileStore.h"
#include "Recorder.h"
#include "Settings.h"

#include <atomic>
#include <string>

namespace kovasim {

struct SimState {
  Recorder recorder;
  Settings settings;
  Accounts accounts;
  FileStore files;
  ActionQueue actions;
  std::atomic<bool> stopping{false};
  int https_port = 0;
  int control_port = 0;
  std::string https_base;    // "https://127.0.0.1:<port>"
  std::string control_base;  // "http://127.0.0.1:<port>"
};

// Path prefixes of the HTTPS endpoints (also served: the WebSocket at kWsPath).
inline const char* const kWsPath = "/ws";
inline const char* const kAuthorizePath = "/api/device/authorize";
inline const char* const kOfflinePath = "/api/device/offline";
inline const char* const kWebPostagePath = "/api/webpostage";
inline const char* const kLogPath = "/api/log";
inline const char* const kPostbackPath = "/postback";
inline const char* const kDownloadPath = "/download";
inline const char* const kWebPostagePage = "/webpostage/home";

}  // namespace kovasim
