#pragma once

// What the scale tests share: where the simulated scale libraries are built,
// a client for the simulator's control socket, a receiver that records what
// it is given, the message log captured, and a fixture that starts every test
// with a fresh process-wide scale state inside a sandbox.

#include "TestEnvironment.h"
#include "logging/NativeAppLogging.h"
#include "platform/DynamicLibrary.h"
#include "scale/ScaleLibrary.h"
#include "scale/ScaleState.h"
#include "scale/scale_update_receiver.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qrl::testing {

// The folder of scale-sim, the simulated scale library (the plug-in folder
// of the built application holds the USB library).
inline std::string sim_folder() {
  return app_root() + "/tools/scale-sim/";
}
// A test variant of scale-sim: "version-2.9", "version-3.0", "version-4.0",
// "no-uninstall", "throwing", "no-zero".
inline std::string variant_folder(const std::string& variant) {
  return app_root() + "/tests/scale-variants/" + variant + "/";
}
inline std::string library_in(const std::string& folder) {
  return folder + platform::shared_library_name(kScaleLibraryStem);
}

// Sets environment variables for its lifetime, restoring them after.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, old] : _saved) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    if (_saved.count(name) == 0) {
      const char* old = std::getenv(name.c_str());
      _saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> _saved;
};

// One connection to the simulator's control socket; each command waits for
// its answer (an event command answers once the agent's callback returned).
class SimControl {
 public:
  explicit SimControl(const std::string& path)
      : _socket(Poco::Net::SocketAddress(Poco::Net::SocketAddress::UNIX_LOCAL, path)),
        _stream(_socket) {}
  std::string send(const std::string& line) {
    _stream << line << '\n' << std::flush;
    std::string answer;
    std::getline(_stream, answer);
    return answer;
  }
  // The value of key=... in the answer to "state".
  std::string state(const std::string& key) {
    std::istringstream words(send("state"));
    std::string word;
    while (words >> word) {
      if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    return {};
  }

 private:
  Poco::Net::StreamSocket _socket;
  Poco::Net::SocketStream _stream;
};

// Records every weight it is given.
class RecordingReceiver : public scale_update_receiver {
 public:
  void on_weight(int32_t tenths_of_ounces) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _weights.push_back(tenths_of_ounces);
  }
  std::vector<int32_t> weights() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _weights;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<int32_t> _weights;
};

// The texts written through the message log while it lives.
class CapturedMessages {
 public:
  CapturedMessages() {
    texts().clear();
    set_message_callback(&collect);
  }
  ~CapturedMessages() { set_message_callback(nullptr); }
  static bool contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    for (const std::string& line : texts()) {
      if (line == text) return true;
    }
    return false;
  }

 private:
  static void collect(int, const char* text) {
    std::lock_guard<std::mutex> lock(mutex());
    texts().push_back(text);
  }
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> instance;
    return instance;
  }
};

// A sandbox, a fresh scale state, and scale-sim's control socket inside the
// sandbox (SCALE_SIM_CONTROL).
class ScaleTest : public SandboxTest {
 protected:
  ScaleTest() {
    scale_state::reset();
    environment.set("SCALE_SIM_CONTROL", control_path());
    environment.set("SCALE_SIM_SCALES", "");
    environment.set("SCALE_SIM_THROW", "");
    environment.set("SCALE_SIM_ASYNC_CLOSE", "");
  }
  ~ScaleTest() override { scale_state::reset(); }
  std::string control_path() const { return sandbox.path("scale.sock"); }

  ScopedEnvironment environment;
};

}  // namespace qrl::testing
