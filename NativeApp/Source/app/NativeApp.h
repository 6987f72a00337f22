#pragma once

// The application object: configuration, logging set-up and the start-up
// check around the agent's run, which keeps a session with the server while
// the user is signed in. Created and configured on the UI thread; run()
// blocks on a background thread for the whole signed-in period.

#include "agent/Agent.h"
#include "app/NativeAppConfig.h"
#include "logging/QRLSplitterChannel.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qrl {

class NativeApp : public Poco::Util::Application {
 public:
  // Runs the agent's sessions: its commands answer the server.
  explicit NativeApp(Agent& agent);
  ~NativeApp() override;

  Poco::AutoPtr<QRLSplitterChannel> splitter() const { return _splitter; }
  Agent& agent() { return _agent; }

  virtual std::string version() const;
  virtual std::string notice() const;

  // Builds the logging pipeline: a log file per launch under the splitter,
  // taking over the records kept until then (keep_early_records). Run by
  // initialize; a front end may run it earlier, once the configuration is
  // loaded, so that its sign-in is logged to the file too.
  void set_up_logging();

 protected:
  void initialize(Poco::Util::Application& self) override;
  int main(const std::vector<std::string>& args) override;

  // The agent's sessions, for as long as its run goes on.
  virtual void main_loop();

 private:
  Agent& _agent;
  int32_t _exit_code = 0;
  Poco::AutoPtr<QRLSplitterChannel> _splitter;
};

}  // namespace qrl
