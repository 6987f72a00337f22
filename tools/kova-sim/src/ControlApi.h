#pragma once

// The control interface's operations, as functions from a JSON input (the
// request body, with the query parameters added as text members) to a
// JSON answer. Errors raise the framework's exceptions; the HTTP layer
// turns them into 400 answers.

#include "SimState.h"

#include <functional>
#include <string>
#include <vector>

namespace kovasim {

using ControlOperation = std::function<JObject(SimState&, const JObject&)>;

struct ControlRoute {
  std::string method;
  std::string path;
  ControlOperation operation;
};

// The table of every control endpoint.
const std::vector<ControlRoute>& control_routes();

// What callers need to find the simulator: ports, base URLs and the "urls"
// block of the agent's configuration pointing at this simulator.
JObject describe(const SimState& state);

}  // namespace kovasim
