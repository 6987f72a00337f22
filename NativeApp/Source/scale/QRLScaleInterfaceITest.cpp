// The scale driven from another process through scale-sim-ctl, as in the
// demo: weights and buttons typed there reach the agent's receivers.

#include "scale/QRLScaleInterface.h"
#include "scale/testing/ScaleTestSupport.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

namespace qrl {
namespace {

using testing::RecordingReceiver;
using testing::ScaleTest;
using testing::sim_folder;

// Exit status and everything the tool printed on standard output; standard error is not captured.
struct ToolRun {
  int status;
  std::string output;
};

// Runs scale-sim-ctl with arguments, script as its standard input.
ToolRun run_control_tool(const std::vector<std::string>& arguments, const std::string& script) {
  Poco::Pipe in, out;
  Poco::ProcessHandle process =
      Poco::Process::launch(testing::tools_dir() + "/scale-sim-ctl", arguments, &in, &out, nullptr);
  Poco::PipeOutputStream to_tool(in);
  to_tool << script;
  // Closing the pipe gives the tool end of input, so a script-driven run can finish before its
  // output is read.
  to_tool.close();
  Poco::PipeInputStream from_tool(out);
  ToolRun run;
  Poco::StreamCopier::copyToString(from_tool, run.output);
  // Output is read to the end first, then the exit status is collected.
  run.status = process.wait();
  return run;
}

using QRLScaleInterfaceITest = ScaleTest;

TEST_F(QRLScaleInterfaceITest, ControlToolMovesTheScale) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string script;
    int status;
    std::string output;
    std::vector<int32_t> weights;
    int32_t command;
  };
  // In "script", the blank line and the comment line produce no "ok", so three commands give three
  // lines. Weights 1 and 2 reach the receiver, and button 3 is left as the command. In "no library
  // there", the tool points at a socket file that does not exist and must exit with 2 and print
  // nothing.
  const Case cases[] = {
      {"one weight", {"weight", "42"}, "", 0, "ok 1\n", {42}, -1},
      {"script",
       {},
       "weight 1\n\n# a comment\nbutton 3\nweight 2\n",
       0,
       "ok 1\nok 1\nok 1\n",
       {1, 2},
       3},
      {"unknown command", {"tare"}, "", 1, "error unknown command tare\n", {}, -1},
      {"no library there", {"--socket", sandbox.path("nowhere.sock"), "ping"}, "", 2, "", {}, -1},
  };
  for (const Case& c : cases) {
    // Clears receivers, weight and command left by the previous case in the process-wide state.
    scale_state::reset();
    QRLScaleInterface scale(sim_folder());
    ASSERT_TRUE(scale.initialized()) << c.name;
    RecordingReceiver receiver;
    scale.add_receiver(&receiver);
    const ToolRun run = run_control_tool(c.arguments, c.script);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(receiver.weights(), c.weights) << c.name;
    EXPECT_EQ(scale.take_command(), c.command) << c.name;
    // Removed before the scale and the receiver go out of scope at the end of the iteration.
    scale.remove_receiver(&receiver);
  }
}

TEST_F(QRLScaleInterfaceITest, StateReportsTheOpenScale) {
  // The fields are name, capabilities and button count, as the expected state line shows:
  // capabilities=3 buttons=2.
  environment.set("SCALE_SIM_SCALES", "Shipping 20lb|3|2");
  QRLScaleInterface scale(sim_folder());
  ASSERT_TRUE(scale.initialized());
  // Makes the reported active_buttons 2.
  scale.activateButton(2);
  const ToolRun run = run_control_tool({"state"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "ok open=1 weight=0 error_level=0 active_buttons=2 calibrations=0 capabilities=3 "
            "buttons=2 name=Shipping 20lb\n");
}

}  // namespace
}  // namespace qrl
