// The printing helper: answers the agent's printer list and print session
// calls with CUPS and cairo, on the socket it was given as standard input,
// until the agent closes that socket.
// Every record goes back with the answer; the agent logs those its level lets through.

#include "base/QrlError.h"
#include "logging/NativeAppLogging.h"
#include "platform/Memory.h"
#include "print_helper/PrintHelperWire.h"
#include "print_helper/cups/PrintSessionCups.h"
#include "print_helper/cups/PrinterEventsCups.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace qrl::print_helper {
namespace {

// The records of one call, sent with its answer: the agent logs them as its own.
class RecordCollector : public Poco::Channel {
 public:
  void log(const Poco::Message& message) override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_records.size() == k_max_records) {
      ++_left_out;
      return;
    }
    _records.emplace_back(int(message.getPriority()), message.getText().substr(0, k_max_text));
  }

  bool empty() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _records.empty() && _left_out == 0;
  }

  void move_to(WireWriter& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_left_out)
      _records.emplace_back(int(Poco::Message::PRIO_WARNING),
                            std::to_string(_left_out) + " more records of the printing helper " +
                                "left out of this answer");
    out.u32(uint32_t(_records.size()));
    for (const auto& [priority, text] : _records) out.i32(priority).text(text);
    _records.clear();
    _left_out = 0;
  }

 private:
  // An answer stays far below the largest header the agent reads.
  static constexpr size_t k_max_records = 1000;
  static constexpr size_t k_max_text = 4096;

  std::mutex _mutex;
  std::vector<std::pair<int, std::string>> _records;
  size_t _left_out = 0;
};

class Server {
 public:
  Server(int socket, RecordCollector& records)
      : _socket(socket), _records(records), _backend(create_cups_backend()) {}

  int run() {
    std::string header;
    for (;;) {
      switch (receive_frame(_socket, header, _image.pixels)) {
        case Received::closed:
          return EXIT_SUCCESS;
        case Received::failed:
        case Received::timed_out:
          return EXIT_FAILURE;
        case Received::frame:
          break;
      }
      WireReader in(header);
      WireWriter body;
      // A request this helper cannot read means the two ends disagree: end,
      // so that the agent starts a fresh helper.
      if (!answer(in, body)) return EXIT_FAILURE;
      WireWriter out;
      _records.move_to(out);
      if (!send_frame(_socket, out.bytes() + body.bytes())) return EXIT_FAILURE;
    }
  }

 private:
  static void fail(WireWriter& out, const QrlError& error) {
    out.boolean(false);
    write_error(out, error);
  }

  // One handler per call. Each reads the rest of its request (a session
  // call's session number is read already) and writes the answer; false when
  // the request cannot be read.
  using backend_handler = bool (Server::*)(WireReader& in, WireWriter& out);
  using session_handler = bool (Server::*)(WireReader& in, uint32_t number,
                                           platform::PrintSession& session, WireWriter& out);
  struct route {
    Call call;
    backend_handler on_backend;  // a call on the printing system
    session_handler on_session;  // a call on one open session
  };
  static const route k_routes[11];  // below the class, where its handlers are known

  bool answer(WireReader& in, WireWriter& out) {
    const auto call = static_cast<Call>(in.u8());
    for (const route& r : k_routes) {
      if (r.call != call) continue;
      if (r.on_backend) return (this->*r.on_backend)(in, out);
      const uint32_t number = in.u32();
      const auto found = _sessions.find(number);
      if (found == _sessions.end()) return false;
      return (this->*r.on_session)(in, number, *found->second, out);
    }
    return false;
  }

  // --- calls on the printing system -------------------------------------------------

  bool list_printers(WireReader& in, WireWriter& out) {
    if (!in.at_end()) return false;
    PrinterList printers;
    QrlError error;
    if (!_backend->list_printers(printers, error)) {
      fail(out, error);
    } else {
      out.boolean(true);
      write_printers(out, printers);
    }
    return true;
  }

  bool open_session(WireReader& in, WireWriter& out) {
    const std::string printer_id = in.text();
    if (!in.at_end()) return false;
    QrlError error;
    std::unique_ptr<platform::PrintSession> session = _backend->create_session(printer_id, error);
    if (!session) {
      fail(out, error);
      return true;
    }
    _sessions[++_last_session] = std::move(session);
    out.boolean(true).u32(_last_session);
    return true;
  }

  // --- calls on one session ---------------------------------------------------------

  bool close_session(WireReader& in, uint32_t number, platform::PrintSession&, WireWriter& out) {
    if (!in.at_end()) return false;
    _sessions.erase(number);
    out.boolean(true);
    return true;
  }

  bool set_input_slot(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    const std::string tray_id = in.text();
    if (!in.at_end()) return false;
    session.set_input_slot(tray_id);
    out.boolean(true);
    return true;
  }

  bool set_job_name(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    const std::string name = in.text();
    if (!in.at_end()) return false;
    session.set_job_name(name);
    out.boolean(true);
    return true;
  }

  bool set_paper(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    const Paper paper = read_paper(in);
    if (!in.at_end()) return false;
    session.set_paper(paper);
    out.boolean(true);
    return true;
  }

  bool set_custom_paper(WireReader& in, uint32_t, platform::PrintSession& session,
                        WireWriter& out) {
    const Paper paper = read_paper(in);
    if (!in.at_end()) return false;
    session.set_custom_paper(paper);
    out.boolean(true);
    return true;
  }

  bool set_landscape(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    const bool landscape = in.boolean();
    if (!in.at_end()) return false;
    session.set_landscape(landscape);
    out.boolean(true);
    return true;
  }

  bool paper(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    if (!in.at_end()) return false;
    out.boolean(true);
    write_paper(out, session.paper());
    return true;
  }

  bool page_format_supported(WireReader& in, uint32_t, platform::PrintSession& session,
                             WireWriter& out) {
    if (!in.at_end()) return false;
    out.boolean(true).boolean(session.page_format_supported());
    return true;
  }

  bool print_page(WireReader& in, uint32_t, platform::PrintSession& session, WireWriter& out) {
    _image.width = in.u32();
    _image.height = in.u32();
    _image.has_alpha = in.boolean();
    const double width_points = in.f64();
    const double height_points = in.f64();
    if (!in.at_end() || uint64_t(_image.width) * _image.height != _image.pixels.size())
      return false;
    QrlError error;
    if (session.print_page(_image, width_points, height_points, error))
      out.boolean(true);
    else
      fail(out, error);
    return true;
  }

  const int _socket;
  RecordCollector& _records;
  std::unique_ptr<platform::PrintBackend> _backend;
  std::map<uint32_t, std::unique_ptr<platform::PrintSession>> _sessions;
  uint32_t _last_session = 0;
  platform::DecodedImage _image;  // its memory serves the next label too
};

// The calls the agent may make, with their handlers.
const Server::route Server::k_routes[11] = {
    {Call::list_printers, &Server::list_printers, nullptr},
    {Call::open_session, &Server::open_session, nullptr},
    {Call::close_session, nullptr, &Server::close_session},
    {Call::set_input_slot, nullptr, &Server::set_input_slot},
    {Call::set_job_name, nullptr, &Server::set_job_name},
    {Call::set_paper, nullptr, &Server::set_paper},
    {Call::set_custom_paper, nullptr, &Server::set_custom_paper},
    {Call::set_landscape, nullptr, &Server::set_landscape},
    {Call::paper, nullptr, &Server::paper},
    {Call::page_format_supported, nullptr, &Server::page_format_supported},
    {Call::print_page, nullptr, &Server::print_page},
};

// The watch mode: a report is the records so far and, when a burst of
// printer changes has passed, the printers.
int watch_printers(int socket, RecordCollector& records) {
  return cups::watch_printer_events(socket, cups::EventTimes{},
                                    [socket, &records](const PrinterList* printers) {
                                      if (!printers && records.empty()) return true;
                                      WireWriter out;
                                      records.move_to(out);
                                      out.boolean(printers != nullptr);
                                      if (printers) write_printers(out, *printers);
                                      return send_frame(socket, out.bytes());
                                    });
}

}  // namespace
}  // namespace qrl::print_helper

int main(int argc, char** argv) {
  using namespace qrl;
  signal(SIGPIPE, SIG_IGN);
  Poco::AutoPtr<print_helper::RecordCollector> records(new print_helper::RecordCollector);
  Poco::Logger& logger = app_logger();
  logger.setChannel(records);
  logger.setLevel(Poco::Message::PRIO_TRACE);
  platform::keep_freed_blocks(platform::k_kept_block_bytes);
  if (argc == 2 && std::strcmp(argv[1], print_helper::k_watch_printers) == 0)
    return print_helper::watch_printers(STDIN_FILENO, *records);
  print_helper::Server server(STDIN_FILENO, *records);
  return server.run();
}
