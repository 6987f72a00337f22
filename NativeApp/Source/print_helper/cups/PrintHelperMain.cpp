// The printing helper: answers the agent's printer list, label and default
// paper requests with CUPS and cairo, on the socket it was given as standard
// input, until the agent closes that socket.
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

  // One handler per call. Each reads the rest of its request and writes the
  // answer; false when the request cannot be read.
  using handler = bool (Server::*)(WireReader& in, WireWriter& out);
  struct route {
    Call call;
    handler on_call;
  };
  static const route k_routes[3];  // below the class, where its handlers are known

  bool answer(WireReader& in, WireWriter& out) {
    if (in.u32() != k_wire_version) {
      // An agent of another version: it can read this much of any answer.
      fail(out, other_version_error());
      return in.ok();
    }
    const auto call = static_cast<Call>(in.u8());
    for (const route& r : k_routes)
      if (r.call == call) return (this->*r.on_call)(in, out);
    return false;
  }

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

  bool print_label(WireReader& in, WireWriter& out) {
    const platform::PageRequest page = read_page_request(in);
    _image.width = in.u32();
    _image.height = in.u32();
    _image.has_alpha = in.boolean();
    if (!in.at_end() || uint64_t(_image.width) * _image.height != _image.pixels.size())
      return false;
    platform::PagePrinted printed;
    QrlError error;
    if (!_backend->print_page(page, _image, printed, error)) {
      fail(out, error);
      return true;
    }
    out.boolean(true);
    write_paper(out, printed.paper);
    out.boolean(printed.format_supported);
    return true;
  }

  bool default_paper(WireReader& in, WireWriter& out) {
    const std::string printer_id = in.text();
    if (!in.at_end()) return false;
    Paper paper;
    QrlError error;
    if (!_backend->default_paper(printer_id, paper, error)) {
      fail(out, error);
      return true;
    }
    out.boolean(true);
    write_paper(out, paper);
    return true;
  }

  const int _socket;
  RecordCollector& _records;
  std::unique_ptr<platform::PrintBackend> _backend;
  platform::DecodedImage _image;  // its memory serves the next label too
};

// The calls the agent may make, with their handlers.
const Server::route Server::k_routes[3] = {
    {Call::list_printers, &Server::list_printers},
    {Call::print_label, &Server::print_label},
    {Call::default_paper, &Server::default_paper},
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
