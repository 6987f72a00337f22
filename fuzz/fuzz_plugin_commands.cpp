// The dispatcher's argument conversions: a request's payload (as the server
// sends it in "RequestForNativeApp") run through the command table against
// a plug-in that only records what it is asked. Every failure must come out
// as Poco::RuntimeException, and the answer written back must be readable.

#include "FakePlugin.h"
#include "FuzzSupport.h"
#include "base/json/JsonText.h"
#include "session/SessionMessages.h"

#include <cstdio>
#include <cstdlib>

namespace {

qrl::testing::FakePluginAgent* g_plugin = nullptr;

}  // namespace

void qrl::fuzz::prepare() {
  g_plugin = new qrl::testing::FakePluginAgent;  // for the whole run
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Poco::JSON::Object::Ptr payload =
      qrl::json_parse_object(std::string(reinterpret_cast<const char*>(data), size));
  if (payload.isNull()) return 0;
  try {
    payload->set("result", g_plugin->agent.commands().dispatcher().process(payload).result);
  } catch (const Poco::RuntimeException& e) {
    payload->set("message", e.displayText());
  }
  const std::string answer = qrl::wire_text(payload);
  if (qrl::json_parse_object(answer).isNull()) {
    qrl::fuzz::fail("unreadable answer: %s", answer.c_str());
  }
  return 0;
}
