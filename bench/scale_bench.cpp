// USB scale figures of the built agent (bin/quorlin-connect signed in to
// kova-sim, reading a fake hidraw scale through the plug-in folder's
// library, as it would read a real one):
//   - a report written to the device to the "ScaleUpdate" frame kova-sim
//     receives: median and 99th percentile over QRL_BENCH_RUNS weights
//     (default 200);
//   - CPU of the agent over QRL_BENCH_IDLE_SECONDS (default 30) with the
//     scale attached and quiet.
// Run: <build>/bench/scale_bench   (build with -DQRL_BUILD_BENCH=ON)

#include "AgentProcess.h"
#include "FakeHidScale.h"
#include "KovaSim.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"

#include <Poco/Timestamp.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qt = qrl::testing;
using qt::KovaSim;

namespace {

int setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::max(1, std::atoi(value)) : fallback;
}

// Seconds the process's threads (those named name, when one is given) have
// run on a CPU, from the scheduler's figures.
double cpu_seconds_of(int pid, const std::string& name = "") {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total_ns = 0;
  if (DIR* folder = opendir(tasks.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string task = tasks + "/" + entry->d_name;
      if (entry->d_name[0] == '.') continue;
      if (!name.empty() && qt::read_lines(task + "/comm") != std::vector<std::string>{name})
        continue;
      std::ifstream stat(task + "/schedstat");
      double on_cpu_ns = 0;
      if (stat >> on_cpu_ns) total_ns += on_cpu_ns;
    }
    closedir(folder);
  }
  return total_ns / 1e9;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  return values[at];
}

}  // namespace

int main() {
  qt::Sandbox sandbox;
  KovaSim sim(sandbox.path("certs"));
  qt::FakeHidRoots roots(sandbox.path("hid"));
  setenv("QRL_SCALE_HIDRAW_SYSFS", roots.sysfs.c_str(), 1);
  setenv("QRL_SCALE_HIDRAW_DEV", roots.dev.c_str(), 1);
  Poco::JSON::Object::Ptr configuration = qt::sim_configuration(sim);
  Poco::JSON::Object::Ptr chrome = new Poco::JSON::Object, shell = new Poco::JSON::Object;
  chrome->set("plugin_path_linux", qt::app_root() + "/Resources/");
  shell->set("open_url_command", "true");
  configuration->set("chrome", chrome);
  configuration->set("shell", shell);
  qt::write_sso_file(sandbox.home() + "/.local/share/Quorlin", configuration);
  qt::FakeHidScale scale(roots, 0, {});
  scale.plug();

  qt::AgentProcess agent({"--headless"});
  agent.write("demo\ndemo-password\n");
  if (!agent.wait_for_line("Signed in as demo.") || !sim.wait_for_frame("ScaleUpdate", 30) ||
      !scale.wait_opened()) {
    std::printf("built agent: did not sign in or open the scale\n");
    return 1;
  }
  std::printf("USB scale figures of the built agent through kova-sim over TLS on loopback\n\n");
  scale.send(qt::scale_report(qt::scale_stable, qt::unit_ounce, -1, 9999));  // stale
  const int runs = setting("QRL_BENCH_RUNS", 200);
  std::vector<double> latencies;
  for (int i = 0; i < runs; ++i) {
    const int weight = 100 + i % 2;  // each one news to the agent
    const long long since = sim.last_seq();
    const int64_t sent_us = Poco::Timestamp().epochMicroseconds();
    scale.send(qt::scale_report(qt::scale_stable, qt::unit_ounce, -1, weight));
    KovaSim::Object frame = sim.wait_for_frame("ScaleUpdate", 10, since);
    if (!frame) {
      std::printf("no ScaleUpdate for weight %d\n", weight);
      return 1;
    }
    latencies.push_back((frame->getValue<int64_t>("time_us") - sent_us) / 1000.0);
  }
  std::printf(
      "%-40s %8.3f ms median, %.3f ms 99th percentile over %d weights (goal: median < 2 ms)\n",
      "report to ScaleUpdate received", percentile(latencies, 0.5), percentile(latencies, 0.99),
      runs);

  const int seconds = setting("QRL_BENCH_IDLE_SECONDS", 30);
  const double cpu0 = cpu_seconds_of(agent.pid());
  const double reader0 = cpu_seconds_of(agent.pid(), "scale-reader");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = cpu_seconds_of(agent.pid()) - cpu0;
  const double reader = cpu_seconds_of(agent.pid(), "scale-reader") - reader0;
  std::printf("%-40s %8.4f %% of one core over %d s; the scale's thread %.4f %% (goal 0.0 %%)\n",
              "built agent idle, scale attached, CPU", 100.0 * cpu / seconds, seconds,
              100.0 * reader / seconds);
  agent.signal(SIGTERM);
  agent.wait();
  return 0;
}
