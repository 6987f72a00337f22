/*
 * Runs the built agent as a child process with its standard streams on pipes, for feeding input,
 * sending signals and collecting output lines and error text. wait() closes input, drains standard
 * output and then standard error, marks the run ended and returns the exit status; without it, the
 * destructor kills and reaps the child.
 */
#include "AgentProcess.h"

#include "TestEnvironment.h"

#include <Poco/StreamCopier.h>

#include <csignal>

namespace qrl::testing {

// The header declares _handle before both streams, so the streams are opened on pipes that the
// launch has already connected.
AgentProcess::AgentProcess(const std::vector<std::string>& arguments)
    : _handle(Poco::Process::launch(tools_dir() + "/quorlin-connect", arguments, &_input, &_output,
                                    &_errors)),
      _input_stream(_input),
      _output_stream(_output) {}

AgentProcess::~AgentProcess() {
  if (!_ended) {
    Poco::Process::kill(_handle);
    _handle.wait();
  }
}

void AgentProcess::write(const std::string& text) {
  _input_stream << text << std::flush;
}

void AgentProcess::close_input() {
  _input_stream.close();
}

void AgentProcess::signal(int number) {
  ::kill(_handle.id(), number);
}

bool AgentProcess::wait_for_line(const std::string& wanted) {
  std::string line;
  while (std::getline(_output_stream, line)) {
    _lines.push_back(line);
    if (line == wanted) return true;
  }
  return false;
}

int AgentProcess::wait() {
  close_input();
  std::string line;
  while (std::getline(_output_stream, line)) _lines.push_back(line);
  Poco::PipeInputStream errors(_errors);
  Poco::StreamCopier::copyToString(errors, _error_text);
  _ended = true;
  return _handle.wait();
}

}  // namespace qrl::testing
