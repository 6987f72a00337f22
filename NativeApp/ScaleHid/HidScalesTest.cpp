// The library's scales over fake hidraw devices: recorded report streams,
// finding and naming scales, zeroing, plugging and unplugging.

#include "HidScales.h"

#include "FakeHidScale.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace scale_hid {
namespace {

using namespace qrl::testing;
using scale_library::k_not_a_weight;

// What the library hands its callback; the callback has no context.
struct Events {
  // Guards seen, because record runs on the library's threads while the test thread reads and
  // waits.
  std::mutex mutex;
  std::condition_variable changed;
  // Each event as (kind, value) in arrival order. Kind 1 is a command and any other kind is a
  // weight, as ScaleBackend.h's EventCallback defines.
  std::vector<std::pair<intptr_t, int32_t>> seen;

  // A function-local static shared by every test in the process, so the fixture's constructor
  // clears it before each test.
  static Events& instance() {
    static Events events;
    return events;
  }
  // The callback handed to open. It appends and wakes every waiter, so wait_for sees each new
  // event.
  static void record(intptr_t kind, int32_t value) {
    Events& e = instance();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.seen.emplace_back(kind, value);
    e.changed.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    seen.clear();
  }
  // Waits for the event; a guard against a test that would hang, not a timing.
  bool wait_for(intptr_t kind, int32_t value) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate searches the whole history, so an event that arrived before the wait began is
    // still found. It gives false only after 30 seconds.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(seen.begin(), seen.end(), std::make_pair(kind, value)) != seen.end();
    });
  }
  // The weight events before the marker, without it.
  std::vector<int32_t> weights_before(int32_t marker) {
    std::vector<int32_t> weights;
    // A timeout returns {-999}, which matches no expected list, so the comparison fails instead of
    // the test hanging.
    if (!wait_for(0, marker)) return {-999};
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [kind, value] : seen) {
      if (kind == 1) continue;
      if (value == marker) break;
      weights.push_back(value);
    }
    return weights;
  }
};

// Counts entries in /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// holds, which are the same on each call, so only differences between calls matter. It gives 0 if
// the folder cannot be opened.
size_t open_descriptors() {
  size_t count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count;
}

class HidScalesTest : public SandboxTest {
 protected:
  // Builds HidScales on fake sysfs and dev folders inside the sandbox, with a log sink and a rules
  // path. The lambdas use roots, log_mutex and log, which are declared before scales and so exist
  // when it is built.
  HidScalesTest()
      : roots(sandbox.path("hid")),
        scales(
            [this] {
              // The library gets its folders from this provider rather than from fixed system
              // paths.
              return HidRoots{roots.sysfs, roots.dev};
            },
            [this](const std::string& line) {
              // The sink can be called on the library's threads while the test reads log_lines, so
              // both sides take log_mutex.
              std::lock_guard<std::mutex> lock(log_mutex);
              log.push_back(line);
            },
            "/opt/quorlin/Resources/70-quorlin-scales.rules") {
    Events::instance().clear();
  }
  std::vector<std::string> log_lines() {
    std::lock_guard<std::mutex> lock(log_mutex);
    // Returns a copy, so the caller can search it without holding the lock.
    return log;
  }
  int32_t count() {
    // Starts at -1, so a call that writes nothing cannot pass as an empty count.
    int32_t n = -1;
    EXPECT_EQ(scales.count(&n), 0);
    return n;
  }
  std::string name(int32_t n) {
    // 51 bytes is k_longest_name (50) plus the terminator, the same size the agent's buffer has.
    char buffer[51] = {};
    return scales.name(n, buffer, sizeof buffer) == 0 ? buffer : "<none>";
  }
  // Opens the scale called name; its index.
  int32_t open(const std::string& scale_name) {
    // EXPECT rather than ASSERT, so a failed find or open is reported and the test goes on with
    // index -1.
    int32_t index = -1;
    EXPECT_EQ(scales.find(scale_name.c_str(), &index), 0) << scale_name;
    EXPECT_EQ(scales.open(index, &Events::record), 0) << scale_name;
    return index;
  }

  FakeHidRoots roots;
  std::mutex log_mutex;
  std::vector<std::string> log;
  // Declared last, so it is destroyed first, before the log and the fake folders its threads might
  // still use.
  HidScales scales;
};

// The name a FakeHidScale with an empty identity is found under, as each test that passes {}
// shows.
const std::string kDymo = "DYMO M10 10 lb Digital Postal Scale";

TEST_F(HidScalesTest, RecordedStreamsGiveStableWeightsOnly) {
  // Each stream begins with the stale reading the device held from before
  // the open (99.9 oz), which must never arrive, and ends with a marker.
  const auto stale = scale_report(scale_stable, unit_ounce, -1, 999);
  // 1234.5 oz, a stable reading closing each stream. Everything before it has been handled once it
  // arrives.
  const int32_t marker = 12345;
  const auto end = scale_report(scale_stable, unit_ounce, -1, marker);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> reports;
    std::vector<int32_t> weights;
  };
  // Results are in tenths of an ounce. 454 g is 16.01 oz, giving 160. 1234e-3 kg is 43.53 oz,
  // giving 435. 1050e-2 lb is 168 oz, giving 1680. 125e-2 oz is 12.5 tenths, which rounds to 13.
  const Case cases[] = {
      {"grams", {scale_report(scale_stable, unit_gram, 0, 454)}, {160}},
      {"kilograms", {scale_report(scale_stable, unit_kilogram, -3, 1234)}, {435}},
      {"ounces", {scale_report(scale_stable, unit_ounce, -1, 52)}, {52}},
      {"pounds", {scale_report(scale_stable, unit_pound, -2, 1050)}, {1680}},
      {"negative exponent, half a tenth", {scale_report(scale_stable, unit_ounce, -2, 125)}, {13}},
      {"in motion, then stable",
       {scale_report(scale_in_motion, unit_ounce, -1, 40),
        scale_report(scale_in_motion, unit_ounce, -1, 61),
        scale_report(scale_stable, unit_ounce, -1, 60)},
       {60}},
      {"stable, then at zero",
       {scale_report(scale_stable, unit_ounce, -1, 60),
        scale_report(scale_stable_at_zero, unit_ounce, -1, 0)},
       {60, 0}},
      {"under zero is not a weight",
       {scale_report(scale_stable, unit_ounce, -1, 60),
        scale_report(scale_under_zero, unit_ounce, -1, 5),
        scale_report(scale_under_zero, unit_ounce, -1, 5)},
       {60, k_not_a_weight}},
      {"over the limit, once per spell",
       {scale_report(scale_over_limit, unit_pound, -1, 0),
        scale_report(scale_over_limit, unit_pound, -1, 0),
        scale_report(scale_in_motion, unit_pound, -1, 90),
        scale_report(scale_stable, unit_pound, -1, 90)},
       {k_not_a_weight, 1440}},
      {"fault, calibration and zeroing needed",
       {scale_report(scale_fault, unit_ounce, -1, 0),
        scale_report(scale_needs_calibration, unit_ounce, -1, 0),
        scale_report(scale_needs_rezeroing, unit_ounce, -1, 0)},
       {k_not_a_weight, k_not_a_weight, k_not_a_weight}},
      {"a unit beyond the table", {scale_report(scale_stable, 13, 0, 7)}, {k_not_a_weight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Events::instance().clear();
    // The same slot and default identity are reused in every case, so each case plugs in its own
    // device and unplugs it at the end.
    FakeHidScale scale(roots, 0, {});
    scale.plug();
    const int32_t index = open(kDymo);
    // The stale report goes first; no case's expected list contains 999.
    ASSERT_TRUE(scale.send(stale));
    for (const auto& report : c.reports) ASSERT_TRUE(scale.send(report));
    ASSERT_TRUE(scale.send(end));
    EXPECT_EQ(Events::instance().weights_before(marker), c.weights);
    int32_t last = 0;
    // weight gives the last stable reading, here the marker, rather than the last event before it.
    EXPECT_EQ(scales.weight(index, &last), 0);
    EXPECT_EQ(last, marker);
    // Closed before unplugging, so the next case's open finds the scale afresh.
    EXPECT_EQ(scales.close(index), 0);
    scale.unplug();
  }
  const auto lines = log_lines();
  // Across every case only one over-limit spell occurs, and its two reports must produce this line
  // once.
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), "Scale \"" + kDymo + "\" is over its weight limit"),
      1);
}

TEST_F(HidScalesTest, FindsScalesByTheScalesPageAndNamesIdenticalOnesApart) {
  FakeHidScale first(roots, 0, {});
  // On another page, so it is skipped without a log line. Only the odd scale is logged below.
  FakeHidScale keyboard(roots, 1, {"Keyboard", "0003:000004D9:00001503", "usb-1/input0"},
                        scale_descriptor({false}));
  FakeHidScale second(roots, 2, {kDymo, "0003:00000922:00008003", "usb-0000:00:14.0-2/input0"});
  // On the Scales page but without the standard data report, so it is refused and named.
  FakeHidScale odd(roots, 3, {"Odd Scale", "0003:00001234:00005678", "usb-3/input0"},
                   scale_descriptor({true, false}));
  // Nothing is plugged yet, so nothing is counted.
  EXPECT_EQ(count(), 0);
  for (FakeHidScale* device : {&first, &keyboard, &second, &odd}) device->plug();
  ASSERT_EQ(count(), 2);
  EXPECT_EQ(name(0), kDymo);
  // Two devices with the same name are told apart by a " (2)" suffix on the second.
  EXPECT_EQ(name(1), kDymo + " (2)");
  EXPECT_EQ(name(2), "<none>");
  // The refused one is named, once.
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"Odd Scale\""), std::string::npos);
  EXPECT_NE(lines[0].find("does not send the standard scale data report"), std::string::npos);

  // Names and indexes stay while the scales are there, whatever else comes.
  const int32_t one = open(kDymo), two = open(kDymo + " (2)");
  EXPECT_NE(one, two);
  // The first report after opening is stale and is dropped, so the 22 that follows is the first
  // weight delivered.
  ASSERT_TRUE(second.send(scale_report(scale_stable, unit_ounce, -1, 1)));  // stale
  ASSERT_TRUE(second.send(scale_report(scale_stable, unit_ounce, -1, 22)));
  EXPECT_TRUE(Events::instance().wait_for(0, 22));
  int32_t weight = -1;
  EXPECT_EQ(scales.weight(two, &weight), 0);
  EXPECT_EQ(weight, 22);
  EXPECT_EQ(scales.weight(one, &weight), 0);
  // The first scale has had no report, so its weight is still 0 while the second's is 22.
  EXPECT_EQ(weight, 0);
  first.unplug();
  EXPECT_EQ(count(), 1);
  // The second keeps its " (2)" name, now at index 0, after the first leaves.
  EXPECT_EQ(name(0), kDymo + " (2)");
  // A scale that was open and then unplugged still closes with status 0.
  EXPECT_EQ(scales.close(one), 0);
  EXPECT_EQ(scales.close(two), 0);
  // A second close of the same index is refused as not open.
  EXPECT_EQ(scales.close(two), scale_library::status_not_open);
}

TEST_F(HidScalesTest, ZeroesOnlyThroughTheReportTheDescriptorOffers) {
  struct Case {
    const char* what;
    ScaleDescriptor descriptor;
    int32_t capabilities, status;
    std::vector<uint8_t> written;
  };
  // A descriptor with the zeroing output report gives capabilities 3, and calibrate writes {0x02,
  // 0x01}. The default descriptor gives 2 and status_not_supported.
  const Case cases[] = {
      {"an output report", {true, true, true}, 3, 0, {0x02, 0x01}},
      {"no zeroing", {}, 2, scale_library::status_not_supported, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHidScale scale(roots, 0, {}, scale_descriptor(c.descriptor));
    scale.plug();
    const int32_t index = open(kDymo);
    int32_t capabilities = 0;
    EXPECT_EQ(scales.capabilities(index, &capabilities), 0);
    EXPECT_EQ(capabilities, c.capabilities);
    // Zeroing is tried only after the fake reports that its node was opened.
    ASSERT_TRUE(scale.wait_opened());
    EXPECT_EQ(scales.calibrate(index), c.status);
    if (!c.written.empty()) {
      EXPECT_EQ(scale.receive(), c.written);
    }
    int32_t buttons = -1;
    EXPECT_EQ(scales.button_count(&buttons), 0);
    // None of these descriptors declares buttons.
    EXPECT_EQ(buttons, 0);
    EXPECT_EQ(scales.close(index), 0);
  }
}

TEST_F(HidScalesTest, ButtonsAreCountedAndPressesReported) {
  // The fifth field declares two buttons. activate_button accepts 2 and refuses 3.
  FakeHidScale scale(roots, 0, {}, scale_descriptor({true, true, false, false, 2}));
  scale.plug();
  const int32_t index = open(kDymo);
  int32_t buttons = 0;
  EXPECT_EQ(scales.button_count(&buttons), 0);
  EXPECT_EQ(buttons, 2);
  EXPECT_EQ(scales.activate_button(index, 2), 0);
  EXPECT_EQ(scales.activate_button(index, 3), scale_library::status_bad_argument);
  // The stale report already holds button 2 down. Neither it nor the repeat that follows may yield
  // a command.
  ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, 1, 2)));  // stale, held down
  ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, 1, 2)));
  ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, 1, 1)));
  ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, 77, 0)));
  ASSERT_TRUE(Events::instance().wait_for(0, 77));
  std::vector<int32_t> commands;
  for (const auto& [kind, value] : Events::instance().seen)
    if (kind == 1) commands.push_back(value);
  // Only the change to 1 produces a command; the release to 0 in the last report produces none.
  EXPECT_EQ(commands, std::vector<int32_t>{1});
  EXPECT_EQ(scales.close(index), 0);
}

TEST_F(HidScalesTest, UnpluggedScaleEndsItsThreadAndIsReadAgainWhenBack) {
  // Taken before any device exists, to show at the end that every descriptor opened for the scale
  // was closed.
  const size_t descriptors = open_descriptors();
  FakeHidScale scale(roots, 0, {});
  scale.plug();
  const int32_t index = open(kDymo);
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // After each replug the first report is stale again, so 999 never shows up among the weights.
    ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, 999)));  // stale
    ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, round)));
    ASSERT_TRUE(Events::instance().wait_for(0, round));
    scale.unplug();  // in the middle of the stream
    // No count or open call is made: the library's watcher must reopen the scale under the same
    // index.
    scale.plug();    // found again by the watcher, without a query
    ASSERT_TRUE(scale.wait_opened());
  }
  EXPECT_EQ(scales.close(index), 0);
  scale.unplug();
  EXPECT_EQ(open_descriptors(), descriptors);  // nothing of the devices left open
  // Rounds 1 and 2 arrived before marker 3, and each stale 999 was dropped.
  EXPECT_EQ(Events::instance().weights_before(3), (std::vector<int32_t>{1, 2}));
  const auto lines = log_lines();
  // One "is back" line for each of the three replugs.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Scale \"" + kDymo + "\" is back"), 3);
}

// Every hidraw device's descriptor is read. The hostile ones are each left
// out with one line, however often the scales are counted; those that are
// scales still are counted, and the good scale is read. The watcher, looking
// for the scale while it is away, gets past a bad device too.
TEST_F(HidScalesTest, BadDevicesBesideAScaleAreLeftOutAndTheScaleIsRead) {
  const std::vector<HostileDescriptor> cases = hostile_descriptors();
  std::vector<std::unique_ptr<FakeHidScale>> bad;
  // Starts at 1 for the good scale. Each hostile case that is still a scale adds one.
  int32_t counted = 1;
  size_t refused = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    bad.push_back(std::make_unique<FakeHidScale>(
        roots, static_cast<int>(i),
        FakeHidScale::Identity{"Bad device " + n, "0003:0000BAD0:0000" + n, "usb-bad-" + n},
        cases[i].descriptor));
    bad.back()->plug();
    if (cases[i].scale) ++counted;
    if (!cases[i].refused.empty()) ++refused;
  }
  FakeHidScale good(roots, 100, {});
  good.plug();
  EXPECT_EQ(count(), counted);
  // A second count must add no new refusal lines.
  EXPECT_EQ(count(), counted);  // and nothing said twice
  const auto lines = log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("its report descriptor") != std::string::npos;
                          }),
            static_cast<std::ptrdiff_t>(refused));
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].refused.empty()) continue;
    const std::string n = std::to_string(i);
    // Each refusal names the device, its id and its node, followed by the reason that case
    // expects.
    const std::string line =
        "Device \"Bad device " + n + "\" (0003:0000BAD0:0000" + n + ", " + roots.dev + "/hidraw" +
        n + ") is not used: its report descriptor " + cases[i].refused +
        "; if it is a scale, use one that sends the standard scale data report";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }

  const int32_t index = open(kDymo);
  ASSERT_TRUE(good.send(scale_report(scale_stable, unit_ounce, -1, 999)));  // stale
  ASSERT_TRUE(good.send(scale_report(scale_stable, unit_ounce, -1, 52)));
  ASSERT_TRUE(Events::instance().wait_for(0, 52));
  good.unplug();
  // A device with a hostile descriptor, plugged in while the good scale is away. The watcher must
  // get past it to find the good scale again.
  FakeHidScale top(roots, 101, {"Top range", "0003:0000BAD1:00000001", "usb-bad-top"},
                   top_usage_range_descriptor());
  top.plug();
  good.plug();
  // The index from before the unplug still reads the returned scale.
  ASSERT_TRUE(good.wait_opened());
  ASSERT_TRUE(good.send(scale_report(scale_stable, unit_ounce, -1, 999)));  // stale
  ASSERT_TRUE(good.send(scale_report(scale_stable, unit_ounce, -1, 61)));
  ASSERT_TRUE(Events::instance().wait_for(0, 61));
  EXPECT_EQ(scales.close(index), 0);
}

// Records what it is given, but throws for weight 13.
void record_but_13(intptr_t kind, int32_t value) {
  // Throws on the library's thread, inside its call to the callback.
  if (value == 13) throw std::runtime_error("13 refused");
  Events::record(kind, value);
}

// An exception from the agent's callback on the scale's thread would end the
// agent: the reading is lost with one line a spell, the scale is read on.
TEST_F(HidScalesTest, ACallbackThatThrowsLosesItsReadingAndTheScaleIsReadOn) {
  FakeHidScale scale(roots, 0, {});
  scale.plug();
  int32_t index = -1;
  ASSERT_EQ(scales.find(kDymo.c_str(), &index), 0);
  ASSERT_EQ(scales.open(index, &record_but_13), 0);
  // 13, 13 is one spell and the later 13 is another, so two lines are expected; 14 still arrives.
  for (int weight : {999, 13, 13, 14, 13, 15})  // the first one stale
    ASSERT_TRUE(scale.send(scale_report(scale_stable, unit_ounce, -1, weight)));
  EXPECT_EQ(Events::instance().weights_before(15), (std::vector<int32_t>{14}));
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Scale \"" + kDymo + "\": a reading was lost (13 refused)"),
            2);
  EXPECT_EQ(scales.close(index), 0);
}

TEST_F(HidScalesTest, AScaleThatCannotBeOpenedSaysOnceWhatToDo) {
  // Listed in sysfs, but its node cannot be opened: missing, then (for a
  // user other than root, whom permissions do not stop) not readable.
  FakeHidScale scale(roots, 0, {});
  scale.plug();
  int32_t index = -1;
  ASSERT_EQ(scales.find(kDymo.c_str(), &index), 0);
  ::unlink(scale.node_path().c_str());
  EXPECT_EQ(scales.open(index, &Events::record), scale_library::status_device_unavailable);
  // A repeated failure adds no second line.
  EXPECT_EQ(scales.open(index, &Events::record), scale_library::status_device_unavailable);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(scale.node_path() + " cannot be opened: No such file"),
            std::string::npos);
  // Everything after this needs a user whom file permissions stop.
  if (geteuid() == 0) GTEST_SKIP() << "root opens every file: the permission advice is not tested";
  // Recreates the node as an empty file that no one may read, so open now fails for lack of
  // permission.
  write_file(scale.node_path(), "");
  ::chmod(scale.node_path().c_str(), 0);
  EXPECT_EQ(scales.open(index, &Events::record), scale_library::status_device_unavailable);
  EXPECT_EQ(scales.open(index, &Events::record), scale_library::status_device_unavailable);
  lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The advice names the rules path given to the fixture's HidScales.
  EXPECT_NE(lines[1].find("Install the udev rule: sudo install -m 644 "
                          "/opt/quorlin/Resources/70-quorlin-scales.rules /etc/udev/rules.d/"),
            std::string::npos);
}

}  // namespace
}  // namespace scale_hid
