#pragma once

// What every fuzz target shares: a private scratch folder standing in for
// HOME and the XDG folders (nothing a target writes reaches the real ones),
// an application log that formats every record and discards it, and a way to
// cut one input into parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qrl::fuzz {

// Before the first input (LLVMFuzzerInitialize, defined here): makes the
// scratch folder (removed at exit), points HOME, the XDG folders, TMPDIR and
// the breadcrumb file into it, sets the brand, quiets the log, then calls
// prepare().
void setup();

// Defined by a target that needs more before its first input.
void prepare();

// Reports what went wrong and aborts: a finding.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The scratch folder; `relative` appended with a "/" when given.
std::string scratch(const std::string& relative = "");

void write_file(const std::string& path, const std::string& content);

// The input cut at every occurrence of `separator` into at most `count`
// parts (the last keeps the rest); missing parts are empty.
std::vector<std::string> split(const uint8_t* data, size_t size, const std::string& separator,
                               size_t count);

// The source tree (NativeApp/resources and the like).
std::string source_root();

}  // namespace qrl::fuzz
