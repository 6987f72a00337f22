// The printing helper: answers the agent's printer list and print session
// calls with CUPS and cairo, on the socket it was given as standard input,
// until the agent closes that socket.
// Every record goes back with the answer; the agent logs those its level lets through.

#include "base/QrlError.h"
#include "logging/NativeAppLogging.h"
#include "platform/Memory.h"
#include "print_helper/PrintHelperWire.h"
#include "print_helper/cups/PrintSessionCups.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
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
    if (_records.size() == max_records) {
      ++_left_out;
      return;
    }
    _records.emplace_back(int(message.getPriority()), message.getText().substr(0, max_text));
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
  static constexpr size_t max_records = 1000;
  static constexpr size_t max_text = 4096;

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

  bool answer(WireReader& in, WireWriter& out) {
    const auto call = static_cast<Call>(in.u8());
    if (call == Call::list_printers) {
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
    if (call == Call::open_session) {
      const std::string printer_id = in.text();
      if (!in.at_end()) return false;
      QrlError error;
      std::unique_ptr<PrintSession> session = _backend->create_session(printer_id, error);
      if (!session) {
        fail(out, error);
        return true;
      }
      _sessions[++_last_session] = std::move(session);
      out.boolean(true).u32(_last_session);
      return true;
    }
    const auto found = _sessions.find(in.u32());
    if (found == _sessions.end()) return false;
    PrintSession& session = *found->second;
    switch (call) {
      case Call::close_session:
        if (!in.at_end()) return false;
        _sessions.erase(found);
        break;
      case Call::set_input_slot:
      case Call::set_job_name: {
        const std::string value = in.text();
        if (!in.at_end()) return false;
        if (call == Call::set_input_slot)
          session.set_input_slot(value);
        else
          session.set_job_name(value);
        break;
      }
      case Call::set_paper:
      case Call::set_custom_paper: {
        const Paper paper = read_paper(in);
        if (!in.at_end()) return false;
        if (call == Call::set_paper)
          session.set_paper(paper);
        else
          session.set_custom_paper(paper);
        break;
      }
      case Call::set_landscape: {
        const bool landscape = in.boolean();
        if (!in.at_end()) return false;
        session.set_landscape(landscape);
        break;
      }
      case Call::paper:
        if (!in.at_end()) return false;
        out.boolean(true);
        write_paper(out, session.paper());
        return true;
      case Call::page_format_supported:
        if (!in.at_end()) return false;
        out.boolean(true).boolean(session.page_format_supported());
        return true;
      case Call::print_page:
        return print_page(in, session, out);
      default:
        return false;
    }
    out.boolean(true);
    return true;
  }

  bool print_page(WireReader& in, PrintSession& session, WireWriter& out) {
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
  std::unique_ptr<PrintBackend> _backend;
  std::map<uint32_t, std::unique_ptr<PrintSession>> _sessions;
  uint32_t _last_session = 0;
  DecodedImage _image;  // its memory serves the next label too
};

}  // namespace
}  // namespace qrl::print_helper

int main() {
  using namespace qrl;
  signal(SIGPIPE, SIG_IGN);
  Poco::AutoPtr<print_helper::RecordCollector> records(new print_helper::RecordCollector);
  Poco::Logger& logger = app_logger();
  logger.setChannel(records);
  logger.setLevel(Poco::Message::PRIO_TRACE);
  platform::keep_freed_blocks(platform::kept_block_bytes);
  print_helper::Server server(STDIN_FILENO, *records);
  return server.run();
}
