/*
 * Sets up a driverless printer on loopback and reads back what it printed. PrivateDnsSd starts a
 * private dbus-daemon and an avahi-daemon that runs in network and mount namespaces of its own.
 * DriverlessPrinter makes sure those and the private cupsd exist, writes an attributes file from
 * its DriverlessModel, and starts ippeveprinter on a free port with its own spool folder. Queues
 * are either added through lpadmin or found by libcups as DNS-SD temporary queues. The spool files
 * are listed in job order, and read_pwg_raster decodes each page's run-coded lines into one ink
 * flag per dot.
 */
#include "DriverlessPrinter.h"

#include "PrivateCups.h"
#include "TestEnvironment.h"

#include <cups/cups.h>
#include <gio/gio.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/File.h>
#include <Poco/Path.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qrl::testing {
namespace {

// mkdtemp replaces the six X's in place, so pattern itself becomes the new folder's path.
std::string fresh_folder(const std::string& prefix) {
  std::string pattern = Poco::Path::temp() + prefix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  // cupsd's filters and backends run as user lp.
  chmod(pattern.c_str(), 0755);
  return pattern;
}

// Sends SIGTERM and reaps the child, then sets pid to -1 so that a second call does nothing. A pid
// of 0 or less means no process was started.
void stop_process(int& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// A non-blocking waitpid reaps the child if it has exited; the wait loops that use this stop at
// the first true.
bool ended(int pid) {
  return pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

void pause_briefly() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// What a program writes on its standard output (its errors dropped).
std::string output_of(const std::vector<std::string>& args) {
  // The child's stdout goes to the write end of the pipe, and the parent reads the read end until
  // end of file.
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  // In the child, stdout goes to the pipe and stderr to /dev/null. Both pipe descriptors are then
  // closed, so only the duplicated stdout holds the write end. _exit(127) runs only when execvp
  // could not start the program.
  if (pid == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file after the child
  // exits.
  close(ends[1]);
  std::string output;
  char buffer[4096];
  // Reads until read returns 0, retrying a read interrupted by a signal. On any other error it
  // stops and keeps what it has read so far.
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, size_t(got));
  }
  close(ends[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return output;
}

// True once the bus has a client owning `name`.
bool bus_has_owner(const std::string& address, const char* name) {
  // Opens a new connection to the given address and asks the bus daemon NameHasOwner, with a 5 s
  // timeout. The MESSAGE_BUS_CONNECTION flag makes GIO register with the bus first. A failure to
  // connect or to call counts as not owned.
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return owned;
}

// This is a system-type bus with EXTERNAL authentication, where any user may own any name and send
// or receive every message type; replies are allowed only when requested. The text stops before
// the closing tag because the constructor appends the listen address and </busconfig>.
const char bus_policy[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>system</type>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_type=\"method_call\"/>\n"
    "    <allow send_type=\"signal\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
    "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
    "    <allow receive_type=\"method_call\"/>\n"
    "    <allow receive_type=\"method_return\"/>\n"
    "    <allow receive_type=\"error\"/>\n"
    "    <allow receive_type=\"signal\"/>\n"
    "  </policy>\n";

// Loopback only, nothing but the services registered with it.
const char avahi_configuration[] =
    "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
    "ratelimit-interval-usec=1000000\nratelimit-burst=1000\n"
    "[wide-area]\nenable-wide-area=no\n"
    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";

}  // namespace

// --- the private DNS-SD --------------------------------------------------------------

PrivateDnsSd& PrivateDnsSd::instance() {
  // A function-local static is built once on the first call, even across threads, and destroyed at
  // exit, which stops both daemons. If the constructor throws, the next call tries again.
  static PrivateDnsSd dns_sd;
  return dns_sd;
}

// The bus must be up before avahi-daemon starts, because avahi-daemon claims its name on that bus.
PrivateDnsSd::PrivateDnsSd() : _root(fresh_folder("qrl-dnssd")) {
  const std::string socket = _root + "/system_bus_socket";
  std::ofstream(_root + "/bus.conf")
      << bus_policy << "  <listen>unix:path=" << socket << "</listen>\n</busconfig>\n";
  std::ofstream(_root + "/avahi-daemon.conf") << avahi_configuration;
  _bus_pid = spawn({"dbus-daemon", "--config-file=" + _root + "/bus.conf", "--nofork"}, true);
  _bus_address = "unix:path=" + socket;
  // Polls up to 100 times at 100 ms (about 10 s) until the daemon owns org.freedesktop.DBus, and
  // stops early if dbus-daemon has exited. The check after the loop decides the outcome.
  for (int i = 0; i < 100 && !bus_has_owner(_bus_address, "org.freedesktop.DBus"); ++i) {
    if (ended(_bus_pid)) break;
    pause_briefly();
  }
  if (!bus_has_owner(_bus_address, "org.freedesktop.DBus")) {
    stop_process(_bus_pid);
    throw std::runtime_error("the private system bus did not start");
  }
  // Set in this process's environment before avahi-daemon is started, so that it and libcups in
  // this process use the private bus rather than the system one.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", _bus_address.c_str(), 1);
  // Its own network namespace (loopback only, brought up) and mount
  // namespace: its pid file and socket go to a /run of its own.
  const std::string script =
      "ip link set lo up && mount -t tmpfs tmpfs /run && "
      "mkdir -p /run/avahi-daemon && exec avahi-daemon --no-drop-root "
      "--no-chroot --no-rlimits -f " +
      _root + "/avahi-daemon.conf >" + _root + "/avahi.log 2>&1";
  // unshare -n -m gives the shell new network and mount namespaces. Inside them, lo is brought up
  // and a tmpfs is mounted on /run, so avahi's pid file and socket stay off the host's /run. exec
  // replaces the shell, so the kept pid belongs to avahi-daemon itself, and its output goes to the
  // avahi.log named in the error.
  _avahi_pid = spawn({"unshare", "-n", "-m", "sh", "-c", script}, true);
  for (int i = 0; i < 100 && !bus_has_owner(_bus_address, "org.freedesktop.Avahi"); ++i) {
    if (ended(_avahi_pid)) break;
    pause_briefly();
  }
  // Both daemons are stopped here because the destructor does not run for a constructor that
  // throws.
  if (!bus_has_owner(_bus_address, "org.freedesktop.Avahi")) {
    stop_process(_avahi_pid);
    stop_process(_bus_pid);
    throw std::runtime_error("avahi-daemon did not start on the private bus; see " + _root +
                             "/avahi.log");
  }
}

// avahi-daemon is stopped before the bus it is registered on. A failed removal of the folder is
// swallowed, since an exception escaping a destructor would terminate the program.
PrivateDnsSd::~PrivateDnsSd() {
  stop_process(_avahi_pid);
  stop_process(_bus_pid);
  try {
    Poco::File(_root).remove(true);
  } catch (...) {
  }
}

// --- the printer ---------------------------------------------------------------------

namespace {

// Width and length are PWG hundredths of millimetres. For example, na_letter_8.5x11in gives
// x-dimension 21590 and y-dimension 27940.
std::string size_collection(const pwg_media_t& size) {
  return "{MEMBER integer x-dimension " + std::to_string(size.width) +
         " MEMBER integer y-dimension " + std::to_string(size.length) + "}";
}

// A media-col as CUPS' ipp backend makes one for a job: size and margins,
// no source or type, so that it matches the printer's own exactly.
std::string media_collection(const pwg_media_t& size, int margin) {
  const std::string m = std::to_string(margin);
  return "{MEMBER collection media-size " + size_collection(size) +
         " MEMBER integer media-bottom-margin " + m + " MEMBER integer media-left-margin " + m +
         " MEMBER integer media-right-margin " + m + " MEMBER integer media-top-margin " + m + "}";
}

// An unknown name throws instead of yielding a size with no dimensions. The reference points into
// libcups' media table.
const pwg_media_t& known_size(const std::string& name) {
  const pwg_media_t* size = pwgMediaForPWG(name.c_str());
  if (!size) throw std::runtime_error("not a PWG media name: " + name);
  return *size;
}

// Builds the ATTR lines that ippeveprinter reads through -a. The model's media become three
// parallel comma-joined lists: names, sizes and media-col entries. Resolution comes from
// model.dpi, and the colour, sides and quality settings are fixed. The default and ready lines
// appear only when default_media is set, and that name must also be a known PWG name.
std::string attributes_file(const DriverlessModel& model) {
  std::string names, sizes, collections;
  for (const std::string& name : model.media) {
    const pwg_media_t& size = known_size(name);
    // comma is empty only for the first entry. For {"iso_a4_210x297mm", "na_letter_8.5x11in"},
    // names becomes "iso_a4_210x297mm,na_letter_8.5x11in".
    const char* comma = names.empty() ? "" : ",";
    names += comma + name;
    sizes += comma + size_collection(size);
    collections += comma + media_collection(size, model.margin);
  }
  const std::string dpi = std::to_string(model.dpi) + "dpi";
  const std::string margin = std::to_string(model.margin);
  std::ostringstream out;
  out << "ATTR mimeMediaType document-format-supported application/octet-stream,image/pwg-raster\n"
      << "ATTR keyword pwg-raster-document-type-supported black_1,sgray_8\n"
      << "ATTR resolution pwg-raster-document-resolution-supported " << dpi << "\n"
      << "ATTR resolution printer-resolution-supported " << dpi << "\n"
      << "ATTR resolution printer-resolution-default " << dpi << "\n"
      << "ATTR keyword media-supported " << names << "\n"
      << "ATTR collection media-size-supported " << sizes << "\n"
      << "ATTR collection media-col-database " << collections << "\n";
  for (const char* side : {"bottom", "left", "right", "top"})
    out << "ATTR integer media-" << side << "-margin-supported " << margin << "\n";
  if (!model.default_media.empty()) {
    const std::string col = media_collection(known_size(model.default_media), model.margin);
    out << "ATTR keyword media-default " << model.default_media << "\n"
        << "ATTR keyword media-ready " << model.default_media << "\n"
        << "ATTR collection media-col-default " << col << "\n"
        << "ATTR collection media-col-ready " << col << "\n";
  }
  out << "ATTR keyword print-color-mode-supported monochrome\n"
      << "ATTR keyword print-color-mode-default monochrome\n"
      << "ATTR keyword sides-supported one-sided\n"
      << "ATTR keyword sides-default one-sided\n"
      << "ATTR enum print-quality-supported 4\n"
      << "ATTR enum print-quality-default 4\n";
  return out.str();
}

// strtol reads the leading digits and stops at the first non-digit. A name beginning "12-" gives
// 12, and a name with no leading digits gives 0.
long job_number(const std::string& file) {
  return std::strtol(file.c_str(), nullptr, 10);
}

}  // namespace

DriverlessPrinter::DriverlessPrinter(DriverlessModel model)
    : _model(std::move(model)), _root(fresh_folder("qrl-ipp")) {
  // PrivateDnsSd comes first so that cupsd starts with the private bus already up. Both are
  // process-wide, so later printers reuse them.
  PrivateDnsSd::instance();
  PrivateCups::instance();
  Poco::File(_root + "/spool").createDirectories();
  write_file(_root + "/printer.conf", attributes_file(_model));
  // Makes up to three tries, each on a new free port. A try counts only when the port accepts
  // connections within about 10 s. Otherwise that process is stopped and _pid returns to -1, which
  // keeps the loop going.
  for (int attempt = 0; attempt < 3 && _pid < 0; ++attempt) {
    _port = free_loopback_port();
    // "localhost": its listeners on 127.0.0.1 and ::1 only.
    _pid = spawn({"ippeveprinter", "-k", "-d", _root + "/spool", "-p", std::to_string(_port), "-a",
                  _root + "/printer.conf", "-n", "localhost", _model.name},
                 true);
    for (int i = 0; i < 100 && !accepts_connections(_port) && !ended(_pid); ++i) pause_briefly();
    if (!accepts_connections(_port)) stop_process(_pid);
  }
  if (_pid < 0) throw std::runtime_error("ippeveprinter did not start for " + _model.name);
}

DriverlessPrinter::~DriverlessPrinter() {
  stop_process(_pid);
  try {
    Poco::File(_root).remove(true);
  } catch (...) {
  }
}

std::string DriverlessPrinter::uri() const {
  return "ipp://localhost:" + std::to_string(_port) + "/ipp/print";
}

// -E enables the queue and -m everywhere has CUPS build it from the printer's answers. The sizes
// may not be listed yet when lpadmin returns, so this polls lpoptions up to 300 times at 100 ms
// (about 30 s) until PageSize appears.
void DriverlessPrinter::add_queue(const std::string& queue) const {
  PrivateCups& cups = PrivateCups::instance();
  if (cups.run({"lpadmin", "-p", queue, "-E", "-v", uri(), "-m", "everywhere"}) != 0)
    throw std::runtime_error("lpadmin could not add " + queue + " on " + uri());
  for (int i = 0; i < 300; ++i) {
    if (output_of({"lpoptions", "-p", queue, "-l"}).find("PageSize") != std::string::npos) return;
    pause_briefly();
  }
  throw std::runtime_error("CUPS did not finish the queue " + queue);
}

std::string DriverlessPrinter::wait_for_temporary_queue(int seconds) const {
  for (int i = 0; i < seconds * 10; ++i) {
    // libcups lists, beside the scheduler's queues, the printers DNS-SD finds.
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::string found;
    for (int d = 0; d < count && found.empty(); ++d) {
      const char* info = cupsGetOption("printer-info", dests[d].num_options, dests[d].options);
      const char* device = cupsGetOption("device-uri", dests[d].num_options, dests[d].options);
      if (info && _model.name == info && device &&
          std::string(device).find("._tcp") != std::string::npos)
        found = dests[d].name;
    }
    cupsFreeDests(count, dests);
    if (!found.empty()) return found;
    pause_briefly();
  }
  return {};
}

// Dot names are skipped. Sorting by job number is numeric, so job 10 comes after job 9 rather than
// after job 1. A missing spool folder gives an empty list.
std::vector<std::string> DriverlessPrinter::documents() const {
  std::vector<std::string> files;
  if (DIR* folder = opendir((_root + "/spool").c_str())) {
    while (dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') files.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return job_number(a) < job_number(b);
  });
  for (std::string& file : files) file = _root + "/spool/" + file;
  return files;
}

// count is the number of documents the caller saw before. Only the newest file by job number is
// checked. It counts as complete when its size is above zero and the same in two polls 300 ms
// apart.
std::string DriverlessPrinter::wait_for_document(size_t count, int seconds) const {
  off_t last_size = -1;
  for (int i = 0; i < seconds * 10; ++i) {
    const std::vector<std::string> files = documents();
    if (files.size() > count) {
      // Complete once it stops growing.
      struct stat status {};
      // A failed stat gives -1, which never equals a real size, so the wait goes on.
      const off_t size = stat(files.back().c_str(), &status) == 0 ? status.st_size : -1;
      if (size > 0 && size == last_size) return files.back();
      last_size = size;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return {};
}

// --- PWG raster ----------------------------------------------------------------------

namespace {

// Each page starts with a full header of this size, read before its line data.
constexpr size_t k_header_bytes = 1796;

// Header integers are big-endian 32-bit, so the bytes 00 00 00 CB give 203.
uint32_t header_value(const std::string& header, size_t offset) {
  const auto* b = reinterpret_cast<const unsigned char*>(header.data() + offset);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Colour spaces whose zero is black (W, RGB, sGray, sRGB, RGBW, AdobeRGB).
bool zero_is_black(uint32_t color_space) {
  switch (color_space) {
    case 0:
    case 1:
    case 17:
    case 18:
    case 19:
    case 20:
      return true;
    default:
      return false;
  }
}

// Dark dots of one decoded line.
void mark_ink(const PwgPage& page, const std::vector<uint8_t>& line, uint8_t* ink) {
  // white_is_high holds for spaces where zero is black, so a high value there is light.
  const bool white_is_high = zero_is_black(page.color_space);
  const uint32_t bits = page.bits_per_pixel;
  for (uint32_t x = 0; x < page.width; ++x) {
    bool dark = false;
    if (bits == 1) {
      // The leftmost dot is the most significant bit: x = 10 is bit 7 - 2 = 5 of byte 1.
      const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
      dark = white_is_high ? !set : set;
    } else {
      // A dot of several bytes is averaged. For 8-bit grey, 100 is below 128 and so is dark when
      // zero is black.
      const uint32_t bytes = bits / 8;
      unsigned sum = 0;
      for (uint32_t c = 0; c < bytes; ++c) sum += line[x * bytes + c];
      const unsigned level = sum / bytes;
      dark = white_is_high ? level < 128 : level >= 128;
    }
    ink[x] = dark ? 1 : 0;
  }
}

bool read_page(std::istream& in, const std::string& header, PwgPage& page, std::string& problem) {
  // MediaType is a NUL-padded field of at most 64 bytes; strnlen stops at the first NUL or at the
  // field's end.
  page.media_type = std::string(header.c_str() + 128, strnlen(header.c_str() + 128, 64));
  page.x_dpi = header_value(header, 276);
  page.y_dpi = header_value(header, 280);
  page.page_width = header_value(header, 352);
  page.page_height = header_value(header, 356);
  page.width = header_value(header, 372);
  page.height = header_value(header, 376);
  page.bits_per_pixel = header_value(header, 388);
  const uint32_t bytes_per_line = header_value(header, 392);
  page.color_space = header_value(header, 400);
  const uint32_t unit = (page.bits_per_pixel + 7) / 8;  // what one count of the coding covers
  // Bounds the sizes before width × height flags are allocated. A line must hold width dots and a
  // whole number of units, so that runs counted in units end exactly on the line.
  if (page.width == 0 || page.height == 0 || page.width > 100000 || page.height > 100000 ||
      unit == 0 || bytes_per_line < (uint64_t(page.width) * page.bits_per_pixel + 7) / 8 ||
      bytes_per_line % unit != 0) {
    problem = "implausible page header";
    return false;
  }
  page.ink.assign(size_t(page.width) * page.height, 0);
  // The value of a white byte, used when code 128 blanks the rest of a line.
  const uint8_t blank = zero_is_black(page.color_space) ? 0xFF : 0x00;
  std::vector<uint8_t> line(bytes_per_line);
  // Each line group starts with a repeat byte. Codes follow until the line's bytes are filled, and
  // then the line is copied repeat + 1 times.
  for (uint32_t y = 0; y < page.height;) {
    const int repeat = in.get();
    if (repeat == EOF) {
      problem = "data ends at line " + std::to_string(y);
      return false;
    }
    for (uint32_t filled = 0; filled < bytes_per_line;) {
      const int code = in.get();
      if (code == EOF) {
        problem = "data ends inside line " + std::to_string(y);
        return false;
      }
      // With 8-bit dots the unit is 1: code 3 means the next unit four times (4 bytes), and code
      // 254 means 257 - 254 = 3 literal units follow. With 24-bit dots the unit is 3, so code 3
      // covers 12 bytes.
      const uint32_t count = code == 128 ? 0 : uint32_t(code > 128 ? 257 - code : code + 1) * unit;
      // A run that would pass bytes_per_line is rejected before anything is written into line.
      if (filled + count > bytes_per_line) {
        problem = "a run beyond the end of line " + std::to_string(y);
        return false;
      }
      if (code == 128) {  // the rest of the line blank
        std::fill(line.begin() + filled, line.end(), blank);
        filled = bytes_per_line;
        continue;
      }
      if (code > 128) {  // 257 - code units as they are
        in.read(reinterpret_cast<char*>(&line[filled]), count);
      } else {  // code + 1 times the next unit
        std::vector<char> value(unit);
        in.read(value.data(), unit);
        for (uint32_t at = 0; at < count; at += unit)
          std::copy(value.begin(), value.end(), line.begin() + filled + at);
      }
      if (!in) {
        problem = "data ends inside line " + std::to_string(y);
        return false;
      }
      filled += count;
    }
    // Repeat 2 fills rows y, y+1 and y+2; the copying stops at the page's last row even if the
    // count asks for more.
    for (int r = 0; r <= repeat && y < page.height; ++r, ++y)
      mark_ink(page, line, &page.ink[size_t(y) * page.width]);
  }
  return true;
}

}  // namespace

// Starts from an empty box, with left at width and right at 0, and widens it for each dark dot.
// Right and bottom are one past the last dark column and row, so a single dark dot at (5, 7) gives
// [5, 6) x [7, 8).
bool PwgPage::ink_box(uint32_t& left, uint32_t& top, uint32_t& right, uint32_t& bottom) const {
  bool any = false;
  left = width;
  top = height;
  right = bottom = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (!dark(x, y)) continue;
      any = true;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  return any;
}

// After the four-byte sync word, each page is a full header followed by its lines. Reading stops
// when a whole header can no longer be read, so trailing bytes shorter than a header are ignored.
std::vector<PwgPage> read_pwg_raster(const std::string& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  char sync[4] = {};
  if (!in.read(sync, 4) || std::string(sync, 4) != "RaS2") {
    problem = path + " is no PWG raster";
    return {};
  }
  std::vector<PwgPage> pages;
  std::string header(k_header_bytes, '\0');
  while (in.read(&header[0], std::streamsize(k_header_bytes))) {
    PwgPage page;
    // A bad page discards every page read so far, and problem then names the file and the 1-based
    // page number.
    if (!read_page(in, header, page, problem)) {
      problem = path + ", page " + std::to_string(pages.size() + 1) + ": " + problem;
      return {};
    }
    pages.push_back(std::move(page));
  }
  // A file with a valid sync word but no complete header gives an empty result with problem set.
  if (pages.empty()) problem = path + " has no page";
  return pages;
}

}  // namespace qrl::testing
