#pragma once

// A driverless (IPP Everywhere) printer on loopback: CUPS' ippeveprinter with
// an attributes file of the test's own, keeping each job's PWG raster, and
// the private cupsd's queues on it made as CUPS 2.4 makes them
// (`lpadmin -m everywhere`), or found by DNS-SD as a temporary queue.
//
// ippeveprinter does not start without DNS-SD, and libcups and cupsd find
// network printers through it: the process gets a system bus of its own
// (DBUS_SYSTEM_BUS_ADDRESS) with an avahi-daemon that runs in a network
// namespace of its own (loopback only) and a private /run/avahi-daemon, so
// nothing is announced on, or read from, a real network. The bus must be up
// before the private cupsd starts for cupsd to make temporary queues:
// DriverlessPrinter starts it first (PrivateDnsSd::instance() does it alone).

#include <cstdint>
#include <string>
#include <vector>

namespace qrl::testing {

// The private system bus and avahi-daemon, started on first call and stopped
// at process exit (and with the process). Throws std::runtime_error when
// either does not start.
class PrivateDnsSd {
 public:
  static PrivateDnsSd& instance();
  const std::string& bus_address() const { return _bus_address; }
  ~PrivateDnsSd();
  PrivateDnsSd(const PrivateDnsSd&) = delete;
  PrivateDnsSd& operator=(const PrivateDnsSd&) = delete;

 private:
  PrivateDnsSd();
  std::string _root;
  std::string _bus_address;
  int _bus_pid = -1;
  int _avahi_pid = -1;
};

// What the printer says of itself.
struct DriverlessModel {
  std::string name;                // DNS-SD service name ("Edge Label")
  std::vector<std::string> media;  // PWG media names, the printer's order
  std::string default_media;       // media-default, media-col-default, media-ready; may be empty
  int margin = 0;                  // each side, hundredths of millimetres (0: edge to edge)
  int dpi = 203;
};

class DriverlessPrinter {
 public:
  // Starts ippeveprinter (and PrivateDnsSd, PrivateCups before it); throws
  // std::runtime_error when it does not answer.
  explicit DriverlessPrinter(DriverlessModel model);
  // Stops it; its queues stay.
  ~DriverlessPrinter();
  DriverlessPrinter(const DriverlessPrinter&) = delete;
  DriverlessPrinter& operator=(const DriverlessPrinter&) = delete;

  const DriverlessModel& model() const { return _model; }
  std::string uri() const;  // ipp://localhost:<port>/ipp/print

  // A queue of the private cupsd on this printer, made with "-m everywhere";
  // returns once CUPS has finished it (`lpoptions -p queue -l` lists the
  // sizes). Throws when it does not come.
  void add_queue(const std::string& queue) const;

  // The name of the temporary queue CUPS offers for this printer (`lpstat -e`
  // lists it) once DNS-SD has found it; empty when it has not within `seconds`.
  std::string wait_for_temporary_queue(int seconds = 30) const;

  // The documents the printer kept, oldest first.
  std::vector<std::string> documents() const;
  // Waits (polling, at most `seconds`) until it has kept more than `count`
  // documents and the newest is complete; its path, or empty.
  std::string wait_for_document(size_t count, int seconds = 60) const;

 private:
  DriverlessModel _model;
  std::string _root;
  int _port = 0;
  int _pid = -1;
};

// One page of a PWG raster (PWG 5102.4) as the printer got it.
struct PwgPage {
  uint32_t width = 0, height = 0;                // dots (cupsWidth, cupsHeight)
  uint32_t x_dpi = 0, y_dpi = 0;                 // HWResolution
  uint32_t page_width = 0, page_height = 0;      // points (PageSize)
  uint32_t bits_per_pixel = 0, color_space = 0;  // cupsBitsPerPixel, cupsColorSpace
  std::string media_type;                        // MediaType, e.g. the size name
  std::vector<uint8_t> ink;                      // width x height, 1 where the dot is dark

  bool dark(uint32_t x, uint32_t y) const { return ink[size_t(y) * width + x] != 0; }
  // The box around the dark dots, [left, right) x [top, bottom); false when none.
  bool ink_box(uint32_t& left, uint32_t& top, uint32_t& right, uint32_t& bottom) const;
};

// The pages of a PWG raster file; empty when it is not one (with `problem` set).
std::vector<PwgPage> read_pwg_raster(const std::string& path, std::string& problem);

}  // namespace qrl::testing
