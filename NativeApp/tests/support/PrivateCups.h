#pragma once

// A cupsd of the test process's own: its own folder under the temporary
// folder, its own loopback port, file: queues only. CUPS_SERVER and
// CUPS_SERVERROOT point the process (and the lpadmin it runs) at it, LPDEST
// and PRINTER are cleared, so tests never see or change the machine's
// printers. It is started on first use and stopped at process exit (and with
// the process, should the test crash).

#include <map>
#include <string>
#include <vector>

namespace qrl::testing {

class PrivateCups {
 public:
  // The one private cupsd of this process, started on first call. Throws
  // std::runtime_error when cupsd cannot be started.
  static PrivateCups& instance();

  const std::string& root() const { return _root; }
  int port() const { return _port; }

  // Adds (or changes) a queue printing to output_path(name). An empty ppd
  // makes a queue without PPD; info is the queue's description (its name in
  // the catalogue).
  void add_queue(const std::string& name, const std::string& ppd, const std::string& info);
  // Adds a queue of a driver the system ships, named as "lpinfo -m" lists it
  // ("drv:///sample.drv/zebra.ppd", "lsb/usr/..."); held, so that its jobs
  // wait with what CUPS was given and no driver runs. cancel_jobs ends them.
  void add_held_driver_queue(const std::string& name, const std::string& model,
                             const std::string& info);
  // The same queue not held: the driver runs, and what it writes for the
  // printer is in output_path(name).
  void add_driver_queue(const std::string& name, const std::string& model, const std::string& info);
  // The drivers' models (ppd-name, as add_held_driver_queue takes them).
  std::vector<std::string> models() const;
  void cancel_jobs(const std::string& name);
  void remove_queue(const std::string& name);
  void set_default(const std::string& name);
  // What the queue's filters made of the last job.
  std::string output_path(const std::string& name) const;

  // The highest job id of the queue, 0 when it has none.
  int last_job(const std::string& queue) const;
  // Waits (polling, at most `seconds`) until the job has ended; true when it completed.
  bool wait_for_job(int job, int seconds = 60) const;
  // The job's attributes as "name" -> value text.
  std::map<std::string, std::string> job_attributes(int job) const;

  // Stops cupsd, as a machine without a running print server has it; the
  // queues and the port stay for start_again. Throws when it does not start.
  void stop();
  void start_again();

  // Runs a CUPS command-line program against this server; its exit status.
  int run(const std::vector<std::string>& args) const;

  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

 private:
  PrivateCups();
  void write_configuration() const;
  bool start(bool new_port = true);

  std::string _root;
  int _port = 0;
  int _pid = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on now.
int free_loopback_port();
// True when something accepts connections on 127.0.0.1:port.
bool accepts_connections(int port);
// Starts a program (found on PATH) that dies with this process, its output
// dropped when `quiet`; its pid, or -1.
int spawn(const std::vector<std::string>& args, bool quiet);

// A file in NativeApp/tests/data.
std::string test_data(const std::string& name);

}  // namespace qrl::testing
