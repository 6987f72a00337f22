/*
 * Runs the simulator as a Poco application. Command-line options bind into the "sim."
 * configuration, and main() checks the certificate and key, binds two loopback sockets and stores
 * the resulting ports and base URLs in the shared SimState. The optional JSON config file is then
 * applied to that state, both HTTP servers start on their own thread pools, and the start-up line
 * is printed and optionally written to a file. The main thread then blocks in sigwait until SIGINT
 * or SIGTERM, marks the state as stopping, releases pending recorder waits and stops both servers,
 * then joins the pools and shuts SSL down.
 */
#include "KovaSimApp.h"

#include "ControlApi.h"
#include "ControlHandler.h"
#include "ServiceRouter.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/OptionCallback.h>

#include <csignal>
#include <iostream>
#include <thread>

namespace kovasim {

using Poco::Util::Option;

namespace {

const char* const kCipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

// Shared by both servers: up to 64 connection threads and 64 queued connections, matching the
// thread-pool maxima and socket backlogs in main(). Keep-alive lets one client reuse a connection
// for several requests.
Poco::Net::HTTPServerParams::Ptr server_params() {
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(64);
  params->setMaxQueued(64);
  params->setKeepAlive(true);
  return params;
}

// Blocks the calling thread until SIGINT or SIGTERM arrives. sigwait only takes them reliably when
// they are blocked in every thread; otherwise their default action may end the process instead.
void wait_for_termination() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  int signal = 0;
  sigwait(&signals, &signal);
}

// A missing member yields an empty array, so the loops in load_config_file run zero times for
// sections the file leaves out.
JArray array_member(const JObject& object, const std::string& name) {
  return has(object, name) ? object->getArray(name) : JArray(new Poco::JSON::Array);
}

}  // namespace

void KovaSimApp::defineOptions(Poco::Util::OptionSet& options) {
  // Every value option is optional and lands under "sim.<name>" in the configuration:
  // --https-port=8443 becomes sim.https-port, which main() reads back. The required cert and key
  // are checked there instead.
  auto value = [&](const char* name, const char* arg, const char* text) {
    options.addOption(Option(name, "", text)
                          .required(false)
                          .repeatable(false)
                          .argument(arg)
                          .binding(std::string("sim.") + name));
  };
  value("cert", "file", "server certificate (PEM), required");
  value("key", "file", "private key of the certificate (PEM), required");
  value("ca", "file", "CA file sent along (optional)");
  value("https-port", "port", "port of the HTTPS/WebSocket server (0 = chosen by the system)");
  value("control-port", "port", "port of the control server (0 = chosen by the system)");
  value("ports-file", "file", "also write the start-up line to this file");
  value("config", "file", "JSON file: settings, accounts, files, responses to apply at start");
  options.addOption(
      Option("help", "h", "show this help")
          .callback(Poco::Util::OptionCallback<KovaSimApp>(this, &KovaSimApp::show_help)));
}

void KovaSimApp::show_help(const std::string&, const std::string&) {
  Poco::Util::HelpFormatter help(options());
  help.setCommand(commandName());
  help.setUsage("--cert=server.pem --key=server.key [options]");
  help.setHeader(
      "Local stand-in for the KOVA service: HTTPS endpoints, secure WebSocket, "
      "and a plain-HTTP control server on loopback.");
  help.format(std::cout);
  // main() tests this flag and returns at once, so asking for help never starts the servers.
  // stopOptionsProcessing skips any options after --help.
  _help = true;
  stopOptionsProcessing();
}

// Entries are applied in file order: settings first, then each account, each file and each canned
// response. Each response is keyed by its "endpoint" text.
void KovaSimApp::load_config_file(const std::string& path) {
  Poco::FileInputStream in(path);
  std::string text;
  Poco::StreamCopier::copyToString(in, text);
  JObject config = parse_body(text);
  if (has(config, "settings")) _state.settings.configure(config->getObject("settings"));
  JArray accounts = array_member(config, "accounts");
  for (std::size_t i = 0; i < accounts->size(); ++i) _state.accounts.put(accounts->getObject(i));
  JArray files = array_member(config, "files");
  for (std::size_t i = 0; i < files->size(); ++i) _state.files.put(files->getObject(i));
  JArray responses = array_member(config, "responses");
  for (std::size_t i = 0; i < responses->size(); ++i) {
    JObject response = responses->getObject(i);
    _state.settings.set_reply(text_of(response, "endpoint"), canned_reply_from_json(response));
  }
}

void KovaSimApp::announce(const std::string& ports_file) {
  std::string line = to_text(describe(_state));
  std::cout << line << std::endl;
  if (ports_file.empty()) return;
  {
    // The stream closes at the end of this block, so the line is flushed before the rename makes
    // the file visible.
    Poco::FileOutputStream out(ports_file + ".tmp");
    out << line << "\n";
  }
  Poco::File(ports_file + ".tmp").renameTo(ports_file);
}

int KovaSimApp::main(const std::vector<std::string>&) {
  if (_help) return EXIT_OK;
  std::string cert = config().getString("sim.cert", "");
  std::string key = config().getString("sim.key", "");
  // A missing certificate or key is a usage error, reported before SSL is initialised or any
  // socket is bound.
  if (cert.empty() || key.empty()) {
    std::cerr << "kova-sim: --cert and --key are required (see --help)" << std::endl;
    return EXIT_USAGE;
  }
  Poco::Net::initializeSSL();
  // Server context with no client-certificate checks (VERIFY_NONE), verification depth 9 and no
  // default CA store. The CA file, when given, is loaded into it.
  Poco::Net::Context::Ptr context = new Poco::Net::Context(
      Poco::Net::Context::SERVER_USE, key, cert, config().getString("sim.ca", ""),
      Poco::Net::Context::VERIFY_NONE, 9, false, kCipherList);
  // Both sockets bind to loopback only, with a backlog of 64; a port of 0 lets the system choose.
  Poco::Net::SecureServerSocket https_socket(
      Poco::Net::SocketAddress("127.0.0.1",
                               static_cast<Poco::UInt16>(config().getInt("sim.https-port", 0))),
      64, context);
  Poco::Net::ServerSocket control_socket(
      Poco::Net::SocketAddress("127.0.0.1",
                               static_cast<Poco::UInt16>(config().getInt("sim.control-port", 0))),
      64);
  // Read back after binding, so a requested port of 0 is replaced by the one actually assigned (0
  // may become 49731, for example) and the base URLs built from it are usable.
  _state.https_port = https_socket.address().port();
  _state.control_port = control_socket.address().port();
  _state.https_base = "https://127.0.0.1:" + std::to_string(_state.https_port);
  _state.control_base = "http://127.0.0.1:" + std::to_string(_state.control_port);
  _state.settings.reset(_state.https_base + kWebPostagePage);
  // Applied only after the ports and base URLs are set, so entries from the file go into a state
  // that already knows its own addresses.
  if (config().has("sim.config")) load_config_file(config().getString("sim.config"));

  // Up to 64 threads each, matching the maximum in server_params. The pools outlive the servers'
  // block, so they can be joined after the servers are destroyed.
  Poco::ThreadPool https_pool(2, 64);
  Poco::ThreadPool control_pool(2, 64);
  {
    Poco::Net::HTTPServer https(new ServiceRouter(_state), https_pool, https_socket,
                                server_params());
    Poco::Net::HTTPServer control(new ControlRouter(_state), control_pool, control_socket,
                                  server_params());
    https.start();
    control.start();
    announce(config().getString("sim.ports-file", ""));
    wait_for_termination();
    // Set before the servers stop, so handlers still running can see the shutdown. release_waiters
    // makes control requests blocked in Recorder::wait return instead of holding their threads
    // until they time out.
    _state.stopping = true;
    _state.recorder.release_waiters();
    // Each stop waits out its acceptor's poll slice; both at once halve it.
    std::thread control_stop([&control] { control.stopAll(true); });
    https.stopAll(true);
    control_stop.join();
  }
  // Leaving the block destroyed both servers; joining waits for the last handler threads before
  // SSL is uninitialised.
  https_pool.joinAll();
  control_pool.joinAll();
  Poco::Net::uninitializeSSL();
  return EXIT_OK;
}

}  // namespace kovasim
