/*
 * Checks that a release follows each pause after use, never comes before the first use or again
 * without a new one, and that destruction does not wait for a pending release.
 */
#include "printing/IdleMemoryRelease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qrl {
namespace {

using namespace std::chrono_literals;

// Counts releases made on the worker thread and lets the test wait for a count with a time limit,
// so a slow run fails instead of hanging.
class Releases {
 public:
  void count() {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      ++_count;
    }
    _changed.notify_all();
  }
  // The count once it reaches `at_least`, or what it is after 30 s.
  int wait_for(int at_least) {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, 30s, [&] { return _count >= at_least; });
    return _count;
  }
  int now() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _count;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  int _count = 0;
};

TEST(IdleMemoryReleaseTest, ReleasesOnceAfterEachPauseInPrinting) {
  Releases releases;
  IdleMemoryRelease release(5ms, [&] { releases.count(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(releases.now(), 0) << "nothing printed yet";

  release.used();
  EXPECT_EQ(releases.wait_for(1), 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(releases.now(), 1) << "released again without a print";

  // Two uses in a row move the same deadline, so they are expected to bring one release, not two.
  release.used();
  release.used();
  EXPECT_EQ(releases.wait_for(2), 2);
}

TEST(IdleMemoryReleaseTest, EndsWithoutWaitingForAPendingRelease) {
  std::atomic<int> releases{0};
  {
    // An hour's pause keeps the release pending when the object is destroyed.
    IdleMemoryRelease release(std::chrono::hours(1), [&] { ++releases; });
    release.used();
  }
  EXPECT_EQ(releases.load(), 0);
}

}  // namespace
}  // namespace qrl
