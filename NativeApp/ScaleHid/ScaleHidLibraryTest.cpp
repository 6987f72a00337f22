// The built USB library, zavAroRarozEzo.so of the plug-in folder, loaded by
// the agent's own scale interface and reading fake hidraw devices.

#include "FakeHidScale.h"
#include "TestEnvironment.h"
#include "scale/QRLScaleInterface.h"
#include "scale/testing/ScaleTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace qrl {
namespace {

using namespace testing;

const std::string kDymo = "DYMO M10 10 lb Digital Postal Scale";

size_t entries(const char* folder) {
  size_t count = 0;
  if (DIR* d = opendir(folder)) {
    while (readdir(d) != nullptr) ++count;
    closedir(d);
  }
  return count;
}

// Standard error into a file while it lives: the library writes its lines
// there.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::string& path) {
    std::fflush(stderr);
    _saved = dup(STDERR_FILENO);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (_saved < 0 || file < 0 || dup2(file, STDERR_FILENO) < 0) ADD_FAILURE() << "no capture";
    if (file >= 0) ::close(file);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    if (_saved >= 0) {
      dup2(_saved, STDERR_FILENO);
      ::close(_saved);
    }
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

 private:
  int _saved = -1;
};

// Lets a test wait for a weight to arrive.
class WaitingReceiver : public scale_update_receiver {
 public:
  void on_weight(int32_t tenths_of_ounces) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _weights.push_back(tenths_of_ounces);
    _changed.notify_all();
  }
  // A guard against a hanging test, not a timing.
  bool wait_for(int32_t weight) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, std::chrono::seconds(30),
                             [&] { return !_weights.empty() && _weights.back() == weight; });
  }
  std::vector<int32_t> weights() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _weights;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<int32_t> _weights;
};

class ScaleHidLibraryTest : public ScaleTest {
 protected:
  ScaleHidLibraryTest() : roots(sandbox.path("hid")) {
    environment.set("QRL_SCALE_HIDRAW_SYSFS", roots.sysfs);
    environment.set("QRL_SCALE_HIDRAW_DEV", roots.dev);
  }
  static std::string plugin_folder() { return app_root() + "/Resources/"; }

  FakeHidRoots roots;
};

TEST_F(ScaleHidLibraryTest, AScalePluggedInAfterStartIsFoundByTheNextQuery) {
  QRLScaleInterface scale(plugin_folder());
  EXPECT_FALSE(scale.initialized());
  EXPECT_EQ(scale.get_tenths_of_ounces(), -6);

  FakeHidScale device(roots, 4, {}, scale_descriptor({true, true, true}));
  device.plug();
  WaitingReceiver receiver;
  scale.add_receiver(&receiver);
  EXPECT_EQ(scale.get_tenths_of_ounces(), -100);  // open, no reading yet
  EXPECT_EQ(scale.scale_name(), kDymo);
  EXPECT_EQ(scale.capabilities(), 3);
  EXPECT_EQ(scale.get_button_count(), 0);
  ASSERT_TRUE(device.send(scale_report(scale_stable, unit_ounce, -1, 300)));  // stale
  ASSERT_TRUE(device.send(scale_report(scale_in_motion, unit_ounce, -1, 40)));
  ASSERT_TRUE(device.send(scale_report(scale_stable, unit_ounce, -1, 52)));
  ASSERT_TRUE(receiver.wait_for(52));
  EXPECT_EQ(receiver.weights(), std::vector<int32_t>{52});
  EXPECT_EQ(scale.get_tenths_of_ounces(), 52);
  EXPECT_TRUE(scale.zero_the_scale());
  EXPECT_EQ(device.receive(), (std::vector<uint8_t>{0x02, 0x01}));
  EXPECT_EQ(scale.get_tenths_of_ounces(), 0);
  scale.remove_receiver(&receiver);
}

// A USB device names itself: its name reaches the terminal without the
// control characters that would drive it.
TEST_F(ScaleHidLibraryTest, DeviceNamesReachStandardErrorWithoutControlCharacters) {
  const struct {
    const char* what;
    std::string name, shown;
  } cases[] = {
      {"colour and title escapes", "\x1b[31mRed\x1b[0m \x1b]0;owned\x07Scale",
       "[31mRed[0m ]0;ownedScale"},
      {"a C1 CSI that clears the screen",
       "Clear\xC2\x9B"
       "2J Scale",
       "Clear2J Scale"},
      {"a carriage return that overwrites the line", "Forged line\rScale", "Forged lineScale"},
      {"backspace and DEL", "Back\b\x7Fspace", "Backspace"},
      {"UTF-8 stays",
       "Balan\xC3\xA7"
       "a",
       "Balan\xC3\xA7"
       "a"},
  };
  // On the Scales page without the standard data report: the library names
  // each when it leaves it out.
  std::vector<std::unique_ptr<FakeHidScale>> devices;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    devices.push_back(std::make_unique<FakeHidScale>(
        roots, static_cast<int>(i),
        FakeHidScale::Identity{cases[i].name, "0003:00001234:0000ABC" + n, "usb-names-" + n},
        scale_descriptor({true, false})));
    devices.back()->plug();
  }
  const std::string captured = sandbox.path("stderr.txt");
  {
    CapturedStderr redirect(captured);
    QRLScaleInterface scale(plugin_folder());
    EXPECT_FALSE(scale.initialized());
  }
  const std::string text = read_file(captured);
  for (const char* control : {"\x1b", "\x07", "\r", "\b", "\x7F", "\xC2\x9B"})
    EXPECT_EQ(text.find(control), std::string::npos) << text;
  for (const auto& c : cases) {
    EXPECT_NE(text.find("Quorlin scale library: Scale \"" + c.shown + "\" (0003:00001234"),
              std::string::npos)
        << c.what << "\n"
        << text;
  }
}

// Under ThreadSanitizer in CI: the scale's thread ends and starts again while
// receivers come and go on other threads.
TEST_F(ScaleHidLibraryTest, PlugAndUnplugWhileAReceiverIsRegisteredStress) {
  constexpr int k_rounds = 20;
  // ThreadSanitizer starts a thread of its own with the first thread the
  // process makes: let that happen before counting.
  std::thread([] {}).join();
  const size_t threads = entries("/proc/self/task"), descriptors = entries("/proc/self/fd");
  {
    FakeHidScale device(roots, 0, {});
    device.plug();
    QRLScaleInterface scale(plugin_folder());
    ASSERT_TRUE(scale.initialized());
    WaitingReceiver receiver;
    scale.add_receiver(&receiver);
    std::atomic<bool> running{true};
    std::thread churn([&] {
      RecordingReceiver passing;
      while (running) {
        scale.add_receiver(&passing);
        std::this_thread::yield();
        scale.remove_receiver(&passing);
      }
    });
    for (int round = 1; round <= k_rounds; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(device.send(scale_report(scale_stable, unit_ounce, -1, 999)));  // stale
      ASSERT_TRUE(device.send(scale_report(scale_stable, unit_pound, -2, round * 100)));
      ASSERT_TRUE(receiver.wait_for(round * 160));
      device.unplug();
      device.plug();
      ASSERT_TRUE(device.wait_opened());
    }
    running = false;
    churn.join();
    scale.remove_receiver(&receiver);
    EXPECT_EQ(receiver.weights().size(), static_cast<size_t>(k_rounds));
  }
  // No thread of the library and none of its devices stay behind.
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), descriptors);
}

}  // namespace
}  // namespace qrl
