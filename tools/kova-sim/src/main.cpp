// kova-sim: the local stand-in for the KOVA service. See docs/kova-sim.md.

#include "KovaSimApp.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  // Blocked here, before any thread starts, so every thread inherits the
  // mask and only the main thread's sigwait() sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A peer that vanishes mid-write must not kill the simulator.
  std::signal(SIGPIPE, SIG_IGN);
  // Test drivers ask for this so that a killed test leaves no simulator behind.
  if (const char* flag = std::getenv("KOVA_SIM_EXIT_WITH_PARENT"); flag && *flag == '1') {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;
  }
  kovasim::KovaSimApp app;
  try {
    app.init(argc, argv);
  } catch (const Poco::Exception& e) {
    std::cerr << "kova-sim: " << e.displayText() << std::endl;
    return Poco::Util::Application::EXIT_USAGE;
  }
  return app.run();
}
