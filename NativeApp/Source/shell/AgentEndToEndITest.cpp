// The whole agent as it runs for a user: the built bin/quorlin-connect signed
// in to kova-sim, printing on a private cupsd, reading the simulated scale,
// and reading a USB scale (a fake hidraw device) through the plug-in folder's
// library.

#include "AgentProcess.h"
#include "FakeHidScale.h"
#include "KovaSim.h"
#include "PrintCommandMaker.h"
#include "PrintedPage.h"
#include "PrivateCups.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "base/json/JsonText.h"
#include "scale/testing/ScaleTestSupport.h"

#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <string>

namespace qrl {
namespace {

using testing::KovaSim;

// The same paper id is used in the print command and in the getMarginInfo request.
const char label_paper[] = "na_index-4x6_4x6in_borderless";

// Compact JSON lets results be compared as plain strings such as "[]" or "\"hello\"".
std::string json_text(const Poco::Dynamic::Var& value) {
  std::ostringstream out;
  Poco::JSON::Stringifier::stringify(value, out);
  return out.str();
}

class AgentEndToEndITest : public testing::SandboxTest {
 protected:
  // Inherited environment variables point the agent at the simulated scale's control socket and at
  // the private cupsd.
  AgentEndToEndITest() : sim(sandbox.path("certs")) {
    // Also points the agent, which inherits this environment, at the cupsd.
    testing::PrivateCups& cups = testing::PrivateCups::instance();
    cups.add_queue("label", testing::test_data("qrl-label.ppd"), "Label Printer");
    cups.set_default("label");
    environment.set("SCALE_SIM_CONTROL", sandbox.path("scale.sock"));
    environment.set("SCALE_SIM_SCALES", "");

    Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
    Poco::JSON::Object::Ptr shell = new Poco::JSON::Object, update = new Poco::JSON::Object;
    // Both open commands are set to the true command, which does nothing and exits 0, so opening a
    // link or an installer has no visible effect.
    shell->set("open_url_command", "true");
    update->set("open_command", "true");
    configuration->set("shell", shell);
    configuration->set("self_update", update);
    testing::write_sso_file(sandbox.home() + "/.local/share/Quorlin", configuration);
  }

  // The agent's answer to one request, after checking its wire format.
  KovaSim::Object answer(const KovaSim::Object& payload) {
    // since is taken before sending, so the wait cannot match a response to an earlier request.
    const long long since = sim.last_seq();
    sim.send_request(payload);
    KovaSim::Object frame = sim.wait_for_frame("ResponseFromNativeApp", 60, since);
    if (!frame) return nullptr;
    // Every response must carry an empty problems array. The payload sits under json.payload, and
    // a null pointer is returned when no frame arrives within 60 s.
    EXPECT_EQ(json_text(frame->get("problems")), "[]");
    return frame->getObject("json")->getObject("payload");
  }

  KovaSim sim;
  testing::ScopedEnvironment environment;
};

// One headless agent answers a table of requests. The test then checks the printed page, the
// weight pushes and recovery from a dropped link, and ends with SIGTERM and exit status 0.
TEST_F(AgentEndToEndITest, AnswersEveryCommandPrintsPushesWeightsAndSurvivesADrop) {
  testing::AgentProcess agent({"--headless"});
  agent.write("demo\ndemo-password\n");
  ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
  // The first ScaleUpdate shows the scale is ready before the scale requests in the table are
  // asked.
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30));

  // 812 x 1218 pixels at 203 dots per inch is exactly 4 x 6 inches (812/203 = 4, 1218/203 = 6).
  const std::string label = testing::make_label_png(812, 1218);
  const std::string printer_args =
      "!Label Printer!, 203, \"Label Roll\", \"" + std::string(label_paper) + "\"";
  // The command is sealed with the development keys; its print and printx halves become the
  // printImage payload.
  const auto sealed =
      testing::seal_print_command(testing::print_command_text("png-image", printer_args, label,
                                                              sim.https_url() + "/postback/label"),
                                  testing::development_print_keys());
  const std::string installer = sim.add_download("update.deb", "an installer");

  // exactly compares the whole result JSON, containing looks for a fragment of it, succeeding
  // checks success only, and failing expects success false with the fragment in message.
  enum Expect { exactly, containing, succeeding, failing };
  struct Row {
    const char* request;
    std::string arguments;  // members of the payload besides "request"
    Expect expect;
    std::string result;  // JSON of the result; the message's fragment when failing
  };
  // The rows run in order over one connection, and printImage comes last, so the page checked
  // below is this label. The containing fragments are escaped because those results are JSON
  // strings that hold JSON text.
  const Row rows[] = {
      {"echo", R"("string_to_echo":"hello")", exactly, R"("hello")"},
      {"initialize", R"("put_quorlin_id_if_not_found":true)", exactly, "true"},
      {"scaleCapabilities", "", exactly, "3"},
      {"scaleName", "", exactly, R"("Quorlin Sim Scale")"},
      {"buttonCount", "", exactly, "2"},
      {"command", "", exactly, "-1"},
      {"errorLevel", "", exactly, "0"},
      {"tenthsOfOunces", "", succeeding, ""},
      {"zeroTheScale", "", exactly, "true"},
      {"configureScaleInteractively", "", failing, "Method not implemented"},
      {"activateButton", R"("button":1)", exactly, "true"},
      {"deactivateButtons", "", exactly, "true"},
      {"securityAsset", R"("which":0)", succeeding, ""},
      {"printerCount", "", exactly, "1"},
      {"printStatus", "", succeeding, ""},
      {"defaultPrinter", "", exactly, "1"},
      {"printerName", R"("which":1)", exactly, R"("Label Printer")"},
      {"printerTrayCount", R"("whichPrinter":1)", exactly, "3"},
      {"printerTrayName", R"("whichPrinter":1,"whichTray":2)", exactly, R"("Label Roll")"},
      {"getPrinterDetails", R"("which":1,"formatted":false)", containing, R"(\"id\":\"label\")"},
      {"getMarginInfo", R"("printer_id":"label","paper_id":")" + std::string(label_paper) + "\"",
       containing, R"({\"margin\":{)"},
      {"SelfUpdate", R"("URL":")" + installer + "\"", exactly, "true"},
      {"updatePrinters", "", exactly, "true"},
      {"getPrinterInfo", "", containing, R"(\"id\":\"label\",\"isDefault\":true)"},
      {"printImage", R"("print":")" + sealed.print + R"(","printx":")" + sealed.printx + "\"",
       exactly, "true"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    // Without this check, a row with no arguments would produce {"request":"x",}.
    const std::string separator = row.arguments.empty() ? "" : ",";
    KovaSim::Object payload = answer(json_parse_object(
        R"({"request":")" + std::string(row.request) + "\"" + separator + row.arguments + "}"));
    ASSERT_TRUE(payload) << "no answer";
    // success must be false for failing rows and true for all others.
    EXPECT_EQ(payload->getValue<bool>("success"), row.expect != failing) << json_text(payload);
    switch (row.expect) {
      case exactly:
        EXPECT_EQ(json_text(payload->get("result")), row.result);
        break;
      case containing:
        EXPECT_NE(json_text(payload->get("result")).find(row.result), std::string::npos)
            << json_text(payload->get("result"));
        break;
      case failing:
        EXPECT_NE(payload->optValue<std::string>("message", "").find(row.result), std::string::npos)
            << json_text(payload);
        break;
      case succeeding:
        break;
    }
  }

  // The label reached the printer at 4 x 6 inches and the service heard of it.
  testing::PrivateCups& cups = testing::PrivateCups::instance();
  ASSERT_TRUE(cups.wait_for_job(cups.last_job("label")));
  const testing::PrintedPage page = testing::read_printed_page(cups.output_path("label"));
  // 288 x 432 points is 4 x 6 inches at 72 points per inch.
  EXPECT_EQ(page.width, 288);
  EXPECT_EQ(page.height, 432);
  EXPECT_TRUE(page.has_ink);
  // The print command's postback URL must be called once the job is done.
  EXPECT_TRUE(sim.wait_for_request("postback", 30));

  // Each new weight is pushed; a repeated one is not news.
  testing::SimControl scale(sandbox.path("scale.sock"));
  long long since = sim.last_seq();
  // 52 is sent twice; the second send must not produce a frame.
  for (const char* weight : {"52", "52", "160"})
    ASSERT_EQ(scale.send(std::string("weight ") + weight).rfind("ok", 0), 0u);
  // Waiting for the frame carrying 160 ensures all three weights were handled before the frames
  // are collected.
  KovaSim::Array weights = sim.wait_for("frame", json_parse_object(R"({"command":"ScaleUpdate",
      "direction":"in","json.weight":160})"),
                                        1, 10, since);
  ASSERT_EQ(weights->size(), 1u);
  std::string pushed;
  KovaSim::Array frames = sim.frames("ScaleUpdate", since);
  for (size_t i = 0; i < frames->size(); ++i)
    pushed += json_text(frames->getObject(i)->getObject("json")->get("weight")) + " ";
  // Exactly two frames arrive after since, in the order sent.
  EXPECT_EQ(pushed, "52 160 ");

  // The server drops the link: the agent reconnects and answers again.
  since = sim.last_seq();
  sim.drop();
  EXPECT_TRUE(sim.wait_for_frame("ReconnectNativeApp", 30, since));
  KovaSim::Object echo = answer(json_parse_object(R"({"request":"echo","string_to_echo":"back"})"));
  ASSERT_TRUE(echo);
  EXPECT_EQ(json_text(echo->get("result")), R"("back")");

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0) << agent.errors();
}

TEST_F(AgentEndToEndITest, PushesEachNewStableWeightOfAUsbScaleAndNoneInMotion) {
  testing::FakeHidRoots roots(sandbox.path("hid"));
  // These variables point the agent's hidraw scan at the fake device roots; plugin_path_linux
  // below points it at the app's Resources folder.
  environment.set("QRL_SCALE_HIDRAW_SYSFS", roots.sysfs);
  environment.set("QRL_SCALE_HIDRAW_DEV", roots.dev);
  Poco::JSON::Object::Ptr configuration = testing::sim_configuration(sim);
  Poco::JSON::Object::Ptr chrome = new Poco::JSON::Object;
  chrome->set("plugin_path_linux", testing::app_root() + "/Resources/");  // the USB library
  configuration->set("chrome", chrome);
  testing::write_sso_file(sandbox.home() + "/.local/share/Quorlin", configuration);
  testing::FakeHidScale scale(roots, 0, {});
  scale.plug();

  testing::AgentProcess agent({"--headless"});
  agent.write("demo\ndemo-password\n");
  ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30));
  KovaSim::Object name = answer(json_parse_object(R"({"request":"scaleName"})"));
  ASSERT_TRUE(name);
  EXPECT_EQ(json_text(name->get("result")), R"("DYMO M10 10 lb Digital Postal Scale")");

  using testing::scale_report;
  const long long since = sim.last_seq();
  // Weights are pushed in tenths of an ounce. 52 ounces at exponent -1 is 5.2 oz, pushed as 52.
  // 100 pounds at exponent -2 is 1.00 lb, or 16 oz, pushed as 160.
  for (const auto& report : {
           scale_report(testing::scale_stable, testing::unit_ounce, -1, 300),  // stale
           scale_report(testing::scale_in_motion, testing::unit_ounce, -1, 31),
           scale_report(testing::scale_stable, testing::unit_ounce, -1, 52),
           scale_report(testing::scale_stable, testing::unit_ounce, -1, 52),
           scale_report(testing::scale_in_motion, testing::unit_pound, -2, 90),
           scale_report(testing::scale_stable, testing::unit_pound, -2, 100),
       }) {
    ASSERT_TRUE(scale.send(report));
  }
  ASSERT_TRUE(sim.wait_for("frame", json_parse_object(R"({"command":"ScaleUpdate",
      "direction":"in","json.weight":160})"),
                           1, 30, since));
  std::string pushed;
  KovaSim::Array frames = sim.frames("ScaleUpdate", since);
  for (size_t i = 0; i < frames->size(); ++i)
    pushed += json_text(frames->getObject(i)->getObject("json")->get("weight")) + " ";
  // Only the two new stable weights are pushed: the stale 300, the in-motion 31 and 90, and the
  // repeated 52 never are.
  EXPECT_EQ(pushed, "52 160 ");

  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0) << agent.errors();
}

}  // namespace
}  // namespace qrl
