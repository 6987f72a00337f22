#pragma once

// The built agent, bin/quorlin-connect, run as a child process with its three
// standard streams on pipes; it inherits the test's environment (the
// sandbox's HOME, CUPS_SERVER of a private cupsd, SCALE_SIM_CONTROL, ...).

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <string>
#include <vector>

namespace qrl::testing {

class AgentProcess {
 public:
  explicit AgentProcess(const std::vector<std::string>& arguments);
  // Kills the agent unless wait() saw it end.
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  void write(const std::string& text);
  void close_input();
  void signal(int number);
  int pid() const { return _handle.id(); }

  // Reads standard output up to the line; false when the output ends first.
  bool wait_for_line(const std::string& wanted);
  // Waits for the end, reading all standard output and error; the exit status.
  int wait();
  const std::vector<std::string>& output() const { return _lines; }
  const std::string& errors() const { return _error_text; }

 private:
  Poco::Pipe _input;
  Poco::Pipe _output;
  Poco::Pipe _errors;
  Poco::ProcessHandle _handle;
  Poco::PipeOutputStream _input_stream;
  Poco::PipeInputStream _output_stream;
  std::vector<std::string> _lines;
  std::string _error_text;
  bool _ended = false;
};

}  // namespace qrl::testing
