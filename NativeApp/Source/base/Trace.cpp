/*
 * Every scoped logger shares one depth counter. Construction writes at the current depth and then
 * increments it; destruction decrements it and writes at the same depth, so nested pairs match:
 * outer [0], inner [1]. With no writer set, depth is still counted.
 */
#include "base/Trace.h"

#include <atomic>

namespace qrl {
namespace {

std::atomic<int> g_depth{0};
std::atomic<trace_writer> g_writer{nullptr};

void write(const std::string& line) {
  if (trace_writer writer = g_writer.load()) writer(line);
}

}  // namespace

void set_trace_writer(trace_writer writer) {
  g_writer.store(writer);
}

scoped_os_logger::scoped_os_logger(std::string name) : _name(std::move(name)) {
  const int depth = g_depth.fetch_add(1);
  write("==> [" + std::to_string(depth) + "] " + _name);
}

scoped_os_logger::~scoped_os_logger() {
  const int depth = g_depth.fetch_sub(1) - 1;
  write("<== [" + std::to_string(depth) + "] " + _name);
}

}  // namespace qrl
