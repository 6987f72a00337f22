/*
 * Tests QRLScaleInterface and the plugin_digital_scale_interface beneath it against a simulated
 * scale library, an altered variant of it, or a folder with no library. Weights, buttons and raw
 * events are sent through SimControl at control_path(). Each test then checks what receivers saw,
 * the stored weight, the one-shot command, the simulator's state and the captured log lines. Tests
 * that loop over cases call scale_state::reset first, so each case starts with weight -100,
 * command -1 and no receivers.
 */
#include "scale/QRLScaleInterface.h"
#include "scale/testing/ScaleTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>
#include <memory>

namespace qrl {
namespace {

using testing::CapturedMessages;
using testing::library_in;
using testing::RecordingReceiver;
using testing::ScaleTest;
using testing::sim_folder;
using testing::SimControl;
using testing::variant_folder;

using QRLScaleInterfaceTest = ScaleTest;

TEST_F(QRLScaleInterfaceTest, WithoutALibraryTheScaleReadsAsAbsent) {
  CapturedMessages messages;
  QRLScaleInterface scale(sandbox.path("empty"));
  EXPECT_FALSE(scale.initialized());
  EXPECT_TRUE(messages.contains("QRLScaleInterface::QRLScaleInterface()"));
  EXPECT_TRUE(messages.contains("  Scale not initialized!"));
  // With no library, the weight query still answers, with -6, and logs it.
  EXPECT_EQ(scale.get_tenths_of_ounces(), -6);
  EXPECT_TRUE(messages.contains("  iScale.get_tenths_of_ounces() = -6"));
  EXPECT_EQ(scale.scale_name(), "");
  EXPECT_EQ(scale.capabilities(), 0);
  EXPECT_EQ(scale.get_button_count(), 0);
  EXPECT_EQ(scale.activateButton(1), 0);
  EXPECT_EQ(scale.deactivateButtons(), 0);
  EXPECT_EQ(scale.set_error_level(3), 0);
  EXPECT_EQ(scale.error_level(), 0);
  EXPECT_TRUE(scale.zero_the_scale());
  // -1 is scale_state::k_no_command.
  EXPECT_EQ(scale.take_command(), -1);
  EXPECT_EQ(scale.scale_handle(), nullptr);
}

TEST_F(QRLScaleInterfaceTest, EmptyFolderMeansTheExecutablesFolder) {
  CapturedMessages messages;
  QRLScaleInterface scale("");
  // The test programs live in <root>/tests, which holds no scale library.
  EXPECT_TRUE(messages.contains("Scale dylib location: " + testing::app_root() + "/tests/"));
  EXPECT_FALSE(scale.initialized());
}

TEST_F(QRLScaleInterfaceTest, OpensTheFirstScaleOfTheLibrary) {
  // Two scales are configured, as name|capabilities|buttons each; only the first, Desk 10lb, is
  // expected to open.
  environment.set("SCALE_SIM_SCALES", "Desk 10lb|3|4;Floor 150lb|1|0");
  CapturedMessages messages;
  {
    QRLScaleInterface scale(sim_folder());
    ASSERT_TRUE(scale.initialized());
    EXPECT_EQ(scale.scale_name(), "Desk 10lb");
    EXPECT_TRUE(messages.contains("  iScale.scale_name = Desk 10lb"));
    EXPECT_EQ(scale.capabilities(), 3);
    EXPECT_EQ(scale.get_button_count(), 4);
    EXPECT_TRUE(messages.contains("  iScale.get_button_count() = 4"));
    // No weight has been sent, so the query reads scale_state::k_no_weight_yet.
    EXPECT_EQ(scale.get_tenths_of_ounces(), -100);
    EXPECT_EQ(SimControl(control_path()).state("open"), "1");
  }
  // The destructor's log line appears once the inner scope ends.
  EXPECT_TRUE(messages.contains("QRLScaleInterface::~QRLScaleInterface()"));
}

// One sequence of control lines, with what the receiver, the weight and the
// command read afterwards.
struct EventCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<int32_t> notified;
  int32_t weight;
  int32_t command;
};

TEST_F(QRLScaleInterfaceTest, EventsFollowTheWeightAndCommandRules) {
  // Traces: "same weight twice" notifies only once, because 12 equals the stored weight. In "not a
  // weight", 0x40000000 resets the command from 3 to 0 and leaves the weight at 7. In "no value",
  // 0xFFFFFFFF is -1 and does the same. Kind 1 stores 12 as the command and leaves the weight at
  // -100. Kind 2 counts as a weight.
  const EventCase cases[] = {
      {"same weight twice", {"weight 12", "weight 12"}, {12}, 12, -1},
      {"changes", {"weight 1", "weight 2", "weight 1"}, {1, 2, 1}, 1, -1},
      {"button", {"button 3"}, {}, -100, 3},
      {"not a weight", {"weight 7", "button 3", "event 0 0x40000000"}, {7}, 7, 0},
      {"no value", {"weight 7", "button 5", "event 0 0xFFFFFFFF"}, {7}, 7, 0},
      {"kind 1 is never a weight", {"event 1 12"}, {}, -100, 12},
      {"other kinds are weights", {"event 2 30"}, {30}, 30, -1},
  };
  for (const EventCase& c : cases) {
    scale_state::reset();
    QRLScaleInterface scale(sim_folder());
    ASSERT_TRUE(scale.initialized()) << c.name;
    RecordingReceiver receiver;
    scale.add_receiver(&receiver);
    SimControl control(control_path());
    // The simulator answers each line with "ok 1" before the checks read the state.
    for (const std::string& line : c.lines) EXPECT_EQ(control.send(line), "ok 1") << c.name;
    EXPECT_EQ(receiver.weights(), c.notified) << c.name;
    EXPECT_EQ(scale.get_tenths_of_ounces(), c.weight) << c.name;
    EXPECT_EQ(scale.take_command(), c.command) << c.name;
    // Unregisters the receiver before it leaves scope, so no later event reaches it.
    scale.remove_receiver(&receiver);
  }
}

TEST_F(QRLScaleInterfaceTest, CommandIsReadOnce) {
  QRLScaleInterface scale(sim_folder());
  SimControl control(control_path());
  ASSERT_EQ(control.send("button 3"), "ok 1");
  EXPECT_EQ(scale.take_command(), 3);
  // take_command swaps in -1, so a second read finds no command.
  EXPECT_EQ(scale.take_command(), -1);
}

// Between two sessions nobody listens; the weight is kept all the same, so
// that the next session announces the scale's weight, not an older one.
TEST_F(QRLScaleInterfaceTest, WeightNobodyListensToIsKept) {
  QRLScaleInterface scale(sim_folder());
  SimControl control(control_path());
  ASSERT_EQ(control.send("weight 25"), "ok 1");
  // 25 was stored although no receiver was registered.
  EXPECT_EQ(scale.get_tenths_of_ounces(), 25);
  RecordingReceiver receiver;
  scale.add_receiver(&receiver);
  // Equal to the stored 25, so this line notifies nobody.
  ASSERT_EQ(control.send("weight 25"), "ok 1");
  ASSERT_EQ(control.send("weight 26"), "ok 1");
  EXPECT_EQ(receiver.weights(), std::vector<int32_t>{26}) << "25 was already known";
  scale.remove_receiver(&receiver);
}

TEST_F(QRLScaleInterfaceTest, ReceiverListHoldsEachOnce) {
  QRLScaleInterface scale(sim_folder());
  RecordingReceiver receiver, stranger;
  scale.add_receiver(&receiver);
  // A second add and a null add both leave a single entry.
  scale.add_receiver(&receiver);
  scale.add_receiver(nullptr);
  EXPECT_EQ(scale_state::receiver_count(), 1u);
  // Removing an unknown or null receiver changes nothing.
  scale.remove_receiver(&stranger);
  scale.remove_receiver(nullptr);
  EXPECT_EQ(scale_state::receiver_count(), 1u);
  SimControl control(control_path());
  ASSERT_EQ(control.send("weight 5"), "ok 1");
  EXPECT_EQ(receiver.weights(), std::vector<int32_t>{5});
  scale.remove_receiver(&receiver);
  EXPECT_EQ(scale_state::receiver_count(), 0u);
  // After removal this weight is stored but not delivered.
  ASSERT_EQ(control.send("weight 6"), "ok 1");
  EXPECT_EQ(receiver.weights(), std::vector<int32_t>{5});
}

TEST_F(QRLScaleInterfaceTest, ZeroingSetsTheWeightOnlyWhenTheScaleCan) {
  struct Case {
    std::string folder;
    bool zeroed;
    int32_t weight;
  };
  // The sim library zeroes, so the weight reads 0. The "no-zero" variant answers false and keeps
  // 40.
  const Case cases[] = {{sim_folder(), true, 0}, {variant_folder("no-zero"), false, 40}};
  for (const Case& c : cases) {
    scale_state::reset();
    // Uses the inner interface directly, because the wrapper always answers true.
    plugin_digital_scale_interface scale;
    ASSERT_TRUE(scale.open_scale(c.folder)) << c.folder;
    RecordingReceiver receiver;
    scale.add_receiver(&receiver);
    ASSERT_EQ(SimControl(control_path()).send("weight 40"), "ok 1");
    EXPECT_EQ(scale.zero_the_scale(), c.zeroed) << c.folder;
    EXPECT_EQ(scale.get_tenths_of_ounces(), c.weight) << c.folder;
    scale.remove_receiver(&receiver);
  }
}

TEST_F(QRLScaleInterfaceTest, ZeroingAlwaysAnswersTrueAndIsLogged) {
  CapturedMessages messages;
  QRLScaleInterface scale(variant_folder("no-zero"));
  ASSERT_TRUE(scale.initialized());
  EXPECT_TRUE(scale.zero_the_scale());
  EXPECT_TRUE(messages.contains("  iScale.zero_the_scale()"));
  // No weight was sent and zeroing did not take, so the weight stays at -100.
  EXPECT_EQ(scale.get_tenths_of_ounces(), -100);
}

TEST_F(QRLScaleInterfaceTest, ButtonsAndErrorLevelReachTheLibrary) {
  CapturedMessages messages;
  QRLScaleInterface scale(sim_folder());
  SimControl control(control_path());
  EXPECT_EQ(scale.activateButton(1), 0);
  EXPECT_TRUE(messages.contains("  iScale.activateButton(1)"));
  EXPECT_EQ(control.state("active_buttons"), "1");
  EXPECT_EQ(scale.deactivateButtons(), 0);
  EXPECT_TRUE(messages.contains("  iScale.deactivateButtons"));
  EXPECT_EQ(control.state("active_buttons"), "0");
  // The library echoes the level set back as its result.
  EXPECT_EQ(scale.set_error_level(4), 4);
  EXPECT_EQ(scale.error_level(), 4);
  EXPECT_EQ(control.state("error_level"), "4");
}

TEST_F(QRLScaleInterfaceTest, WeightQueryOpensALibraryInstalledLater) {
  const std::string folder = sandbox.path("plugins/");
  Poco::File(folder).createDirectories();
  QRLScaleInterface scale(folder);
  ASSERT_FALSE(scale.initialized());
  // The folder holds no library yet, so the query answers -6.
  EXPECT_EQ(scale.get_tenths_of_ounces(), -6);
  Poco::File(library_in(sim_folder())).copyTo(folder);
  // Copying the library in lets the weight query open it, and it reads k_no_weight_yet.
  EXPECT_EQ(scale.get_tenths_of_ounces(), -100);
  // _initialized stays false even though the scale now works.
  EXPECT_FALSE(scale.initialized());
  EXPECT_EQ(scale.scale_name(), "Quorlin Sim Scale");
}

// Weight and receivers outlive a closed scale, not the interface: the next
// one (a new agent in the same process) starts without either.
TEST_F(QRLScaleInterfaceTest, WeightAndReceiversSurviveCloseAndReopen) {
  // Owned through unique_ptr so it can be destroyed mid-test, ahead of the fresh interface.
  auto scale_owner = std::make_unique<plugin_digital_scale_interface>();
  plugin_digital_scale_interface& scale = *scale_owner;
  ASSERT_TRUE(scale.open_scale(sim_folder()));
  RecordingReceiver receiver;
  scale.add_receiver(&receiver);
  ASSERT_EQ(SimControl(control_path()).send("weight 8"), "ok 1");
  // Closing keeps the stored weight 8 and the registered receiver.
  scale.close_scale();
  EXPECT_FALSE(scale.is_open());
  EXPECT_EQ(scale.get_tenths_of_ounces(), 8);  // re-opened by the query
  EXPECT_TRUE(scale.is_open());
  ASSERT_EQ(SimControl(control_path()).send("weight 9"), "ok 1");
  // The same receiver saw weights before and after the reopen.
  EXPECT_EQ(receiver.weights(), (std::vector<int32_t>{8, 9}));

  // Destroying the interface empties the receiver list, and the next interface reads no weight.
  scale_owner.reset();
  EXPECT_EQ(scale_state::receiver_count(), 0u);
  plugin_digital_scale_interface next;
  ASSERT_TRUE(next.open_scale(sim_folder()));
  EXPECT_EQ(next.get_tenths_of_ounces(), scale_state::k_no_weight_yet);
}

TEST_F(QRLScaleInterfaceTest, ThrowingOpenLeavesTheScaleNotInitialized) {
  const std::string folder = variant_folder("throwing");
  // Makes the "throwing" variant throw from its open call.
  environment.set("SCALE_SIM_THROW", "OpenScale");
  CapturedMessages messages;
  testing::CapturedLog log;
  QRLScaleInterface scale(folder);
  EXPECT_FALSE(scale.initialized());
  EXPECT_TRUE(messages.contains("  Scale not initialized!"));
  // The exception is logged with the library's path instead of escaping the constructor.
  EXPECT_TRUE(log.contains("An unhandled exception was thrown in the ROzudi Plugin: " +
                           library_in(folder)));
  // With the throw turned off, the next weight query opens the library and reads -100.
  environment.set("SCALE_SIM_THROW", "");
  EXPECT_EQ(scale.get_tenths_of_ounces(), -100);
}

}  // namespace
}  // namespace qrl
