/*
 * Tests the process-wide receiver list behind plugin_digital_scale_interface against the simulated
 * scale library, with weight and button events driven through the simulator's control socket. The
 * fixture opens scale-sim in SetUp, and ScaleTest resets the scale state before and after each
 * test. A receiver that blocks needs its event sent from another thread, because the control
 * answer comes only after the receivers return. The tests check that removal and close wait for a
 * running callback and that a removed receiver gets no later call. They also check that a throwing
 * receiver is logged and skipped, that a receiver may edit the list from its own call, and that
 * constant add and remove under load loses or reorders no weight.
 */
#include "scale/ScaleState.h"
#include "scale/plugin_digital_scale_interface.h"
#include "scale/testing/ScaleTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace qrl {
namespace {

using testing::RecordingReceiver;
using testing::ScaleTest;
using testing::sim_folder;
using testing::SimControl;

// Holds the library's thread inside on_weight until released.
class BlockingReceiver : public scale_update_receiver {
 public:
  // Records the weight, marks itself running and wakes wait_until_entered, then parks the
  // library's thread until release.
  void on_weight(int32_t tenths_of_ounces) override {
    std::unique_lock<std::mutex> lock(_mutex);
    _weights.push_back(tenths_of_ounces);
    _running = true;
    _changed.notify_all();
    // If release came first, the predicate is already true and the call passes straight through.
    _changed.wait(lock, [&] { return _released; });
    // The hook runs with _mutex still held, so it must not call weights() or running(). Either
    // would lock the same non-recursive mutex again.
    if (on_leave) on_leave();
    _running = false;
  }
  // Call this before release. Once the call has left, _running is false again and this would wait
  // for a later event.
  void wait_until_entered() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [&] { return _running; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(_mutex);
    _released = true;
    _changed.notify_all();
  }
  bool running() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _running;
  }
  std::vector<int32_t> weights() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _weights;
  }
  std::function<void()> on_leave;

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<int32_t> _weights;
  bool _running = false;
  bool _released = false;
};

class ScaleStateTest : public ScaleTest {
 protected:
  void SetUp() override { ASSERT_TRUE(scale.open_scale(sim_folder())); }
  // Sends one weight on a thread of its own: the answer comes only once the
  // receivers have returned.
  std::thread send_weight(int32_t weight) {
    // Each send opens its own SimControl connection. The caller must join the thread before the
    // fixture is destroyed, because the lambda holds this.
    return std::thread(
        [this, weight] { SimControl(control_path()).send("weight " + std::to_string(weight)); });
  }

  plugin_digital_scale_interface scale;
};

TEST_F(ScaleStateTest, RemovedReceiverIsNotCalledByAnEventAlreadyUnderWay) {
  BlockingReceiver first;
  RecordingReceiver second;
  // second is added after first, so the delivery of weight 9 reaches second only after first has
  // been released.
  scale.add_receiver(&first);
  scale.add_receiver(&second);
  std::thread feeder = send_weight(9);
  first.wait_until_entered();
  // This removal happens while the event is held inside first. It must keep the same event from
  // reaching second.
  scale.remove_receiver(&second);
  first.release();
  feeder.join();
  EXPECT_EQ(first.weights(), std::vector<int32_t>{9});
  EXPECT_TRUE(second.weights().empty());
  // The list holds raw pointers and outlives the test, so first must leave it before it goes out
  // of scope.
  scale.remove_receiver(&first);
}

TEST_F(ScaleStateTest, RemovalWaitsForTheReceiversRunningCall) {
  BlockingReceiver blocker;
  scale.add_receiver(&blocker);
  std::thread feeder = send_weight(9);
  blocker.wait_until_entered();
  std::atomic<bool> removed{false};
  bool running_after_removal = true;
  // remover must block inside remove_receiver until blocker's call has left. Only then may it read
  // running() and set removed.
  std::thread remover([&] {
    scale.remove_receiver(&blocker);
    running_after_removal = blocker.running();
    removed = true;
  });
  while (scale_state::receiver_count() != 0) std::this_thread::yield();
  // removed is still false here because remove_receiver waits for the call that release has not
  // yet freed.
  EXPECT_FALSE(removed);
  blocker.release();
  remover.join();
  feeder.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(running_after_removal);
}

TEST_F(ScaleStateTest, CloseWaitsForACallbackStillRunning) {
  // This library stops its thread without waiting for it, and a second
  // reference keeps it loaded when we unload it: only our own wait keeps the
  // callback from running on after close returned.
  scale.close_scale();
  environment.set("SCALE_SIM_ASYNC_CLOSE", "1");
  platform::DynamicLibrary second_reference;
  ASSERT_TRUE(second_reference.load(testing::library_in(sim_folder())));
  ASSERT_TRUE(scale.open_scale(sim_folder()));
  BlockingReceiver blocker;
  scale.add_receiver(&blocker);
  std::atomic<bool> closed{false};
  bool closed_while_running = true;
  // closed is set only after close_scale returns, so a false value sampled as the callback leaves
  // shows that close waited for it.
  blocker.on_leave = [&] { closed_while_running = closed; };
  std::thread feeder = send_weight(9);
  blocker.wait_until_entered();
  SimControl observer(control_path());
  std::thread closer([&] {
    scale.close_scale();
    closed = true;
  });
  while (observer.state("open") != "0") std::this_thread::yield();
  EXPECT_FALSE(closed);
  blocker.release();
  closer.join();
  feeder.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(closed_while_running);
  // Receivers survive close_scale in the process-wide list, so this one is removed by hand.
  scale.remove_receiver(&blocker);
}

class ThrowingReceiver : public scale_update_receiver {
 public:
  void on_weight(int32_t) override { throw std::runtime_error("link down"); }
};

TEST_F(ScaleStateTest, ReceiverThatThrowsDoesNotStopTheOthers) {
  ThrowingReceiver thrower;
  RecordingReceiver recorder;
  scale.add_receiver(&thrower);
  scale.add_receiver(&recorder);
  // The log is captured before the event, so the message written during delivery is recorded.
  testing::CapturedLog log;
  // "ok 1" shows the event completed even though the first receiver threw.
  ASSERT_EQ(SimControl(control_path()).send("weight 3"), "ok 1");
  EXPECT_EQ(recorder.weights(), std::vector<int32_t>{3});
  EXPECT_TRUE(log.contains("A scale update receiver failed: link down"));
  scale.remove_receiver(&thrower);
  scale.remove_receiver(&recorder);
}

// Swaps itself for another receiver from inside on_weight.
class HandOverReceiver : public scale_update_receiver {
 public:
  explicit HandOverReceiver(scale_update_receiver* next) : _next(next) {}
  void on_weight(int32_t) override {
    // The list changes from inside the call. The delivery already under way does not reach _next,
    // so _next first hears weight 2.
    scale_state::remove_receiver(this);
    scale_state::add_receiver(_next);
    ++calls;
  }
  int calls = 0;

 private:
  scale_update_receiver* _next;
};

TEST_F(ScaleStateTest, ReceiverMayChangeTheListFromItsCall) {
  RecordingReceiver next;
  HandOverReceiver first(&next);
  scale.add_receiver(&first);
  SimControl control(control_path());
  ASSERT_EQ(control.send("weight 1"), "ok 1");
  ASSERT_EQ(control.send("weight 2"), "ok 1");
  // One call shows that the self-removal kept weight 2 from reaching first.
  EXPECT_EQ(first.calls, 1);
  // Added during the first event, which began without it.
  EXPECT_EQ(next.weights(), std::vector<int32_t>{2});
  scale.remove_receiver(&next);
}

// Counts calls that come after its removal.
class ChurnReceiver : public scale_update_receiver {
 public:
  explicit ChurnReceiver(std::atomic<int>& late_calls) : _late_calls(late_calls) {}
  void on_weight(int32_t) override {
    // _registered is true only between the churn loop's set before add and its clear after remove
    // returns. Any count therefore means a call arrived after remove_receiver returned.
    if (!_registered) ++_late_calls;
  }
  void set_registered(bool registered) { _registered = registered; }

 private:
  std::atomic<bool> _registered{false};
  std::atomic<int>& _late_calls;
};

// Checks that the weights it is given rise one by one.
class SteadyReceiver : public scale_update_receiver {
 public:
  void on_weight(int32_t tenths_of_ounces) override {
    // Starting from last = 0, the run 1, 2, 3, … gives no gaps. Each lost, repeated or reordered
    // weight adds one.
    if (tenths_of_ounces != last + 1) ++gaps;
    last = tenths_of_ounces;
    ++calls;
  }
  int32_t last = 0;
  int calls = 0;
  int gaps = 0;
};

using ScaleStateStressTest = ScaleStateTest;

TEST_F(ScaleStateStressTest, ReceiversComeAndGoWhileTheLibraryDelivers) {
  constexpr int k_rounds = 8;
  constexpr int k_burst = 5000;
  SteadyReceiver steady;
  scale.add_receiver(&steady);
  std::atomic<bool> feeding{true};
  std::atomic<int> late_calls{0};
  // Each churner keeps every receiver it made alive until the test ends. A late call then reaches
  // a live object and is counted.
  std::vector<std::unique_ptr<ChurnReceiver>> retired[2];
  auto churn = [&](std::vector<std::unique_ptr<ChurnReceiver>>& kept) {
    while (feeding) {
      kept.push_back(std::make_unique<ChurnReceiver>(late_calls));
      ChurnReceiver* receiver = kept.back().get();
      receiver->set_registered(true);
      scale.add_receiver(receiver);
      std::this_thread::yield();
      scale.remove_receiver(receiver);
      receiver->set_registered(false);
      // The churners also read the command code while "button 3" events arrive, so this state is
      // read from several threads during delivery.
      scale.take_command();
    }
  };
  std::thread churners[] = {std::thread(churn, std::ref(retired[0])),
                            std::thread(churn, std::ref(retired[1]))};
  SimControl control(control_path());
  for (int round = 0; round < k_rounds; ++round) {
    const std::string line =
        "burst " + std::to_string(k_burst) + " " + std::to_string(round * k_burst + 1);
    EXPECT_EQ(control.send(line), "ok " + std::to_string(k_burst));
    EXPECT_EQ(control.send("button 3"), "ok 1");
  }
  feeding = false;
  for (std::thread& churner : churners) churner.join();
  scale.remove_receiver(&steady);
  EXPECT_EQ(late_calls, 0);
  EXPECT_EQ(steady.calls, k_rounds * k_burst);
  EXPECT_EQ(steady.gaps, 0);
  // The last weight sent is 7*5000+5000 = 40000, which equals k_rounds * k_burst.
  EXPECT_EQ(scale.get_tenths_of_ounces(), k_rounds * k_burst);
  EXPECT_EQ(scale_state::receiver_count(), 0u);
}

}  // namespace
}  // namespace qrl
