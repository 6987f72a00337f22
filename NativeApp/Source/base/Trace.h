#pragma once

// Named scopes traced on entry and exit, for the breadcrumb file that tells
// after a crash where the program was. The logging layer sets the writer;
// until then (and in programs without it) tracing costs one atomic load.

#include <string>

namespace qrl {

// Receives one trace line.
using trace_writer = void (*)(const std::string& line);
void set_trace_writer(trace_writer writer);

// Writes "==> [depth] name" when made and "<== [depth] name" when it ends.
class scoped_os_logger {
 public:
  explicit scoped_os_logger(std::string name);
  virtual ~scoped_os_logger();
  scoped_os_logger(const scoped_os_logger&) = delete;
  scoped_os_logger& operator=(const scoped_os_logger&) = delete;

 private:
  std::string _name;
};

}  // namespace qrl
