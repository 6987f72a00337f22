#pragma once

// What the agent and its printing helper (bin/quorlin-connect-print) say to
// each other over a stream socket. The helper holds CUPS and the PDF
// renderer, so the agent itself loads neither and, once printing pauses and
// the helper ends, stays small.
//
// A frame is a header (u32 length, then the bytes) and a blob (u64 length,
// then the bytes): a request's blob is the pixels of the page to print, an
// answer's is empty. Both ends are normally the same build on the same
// machine, so numbers go in native byte order; an update can replace the
// helper under an agent that still runs, hence the version in each request.
//
// A request is: the wire version, the call, the call's arguments. An answer
// is, for every version: the helper's log records, ok, the error when not
// ok, then what the call answers when ok. A helper answers a request of
// another version with the error other_version_error().

#include "base/QrlError.h"
#include "base/Text.h"
#include "platform/PrintBackend.h"
#include "printing/PrinterCatalogue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qrl::print_helper {

// The program, next to the agent's: <root>/bin/quorlin-connect-print.
std::string program_path();

// The helper's argument for its watch mode: it then takes no calls and sends
// a frame of its records, a boolean and, when that is true, the printers
// after each burst of printer changes, until the agent closes the socket.
constexpr char k_watch_printers[] = "--watch-printers";

constexpr uint32_t k_wire_version = 2;

enum class Call : uint8_t {
  list_printers = 1,  // -> the printers
  print_label,        // a page request, the image's size and alpha; the pixels as blob
                      // -> the paper used, whether the printer lists the format
  default_paper,      // printer id -> the paper a page naming none gets
};

class WireWriter {
 public:
  WireWriter& u8(uint8_t value) { return raw(&value, sizeof value); }
  WireWriter& u32(uint32_t value) { return raw(&value, sizeof value); }
  WireWriter& i32(int32_t value) { return raw(&value, sizeof value); }
  WireWriter& i64(int64_t value) { return raw(&value, sizeof value); }
  WireWriter& f64(double value) { return raw(&value, sizeof value); }
  WireWriter& boolean(bool value) { return u8(value ? 1 : 0); }
  WireWriter& text(const std::string& value);
  WireWriter& call(Call value) { return u8(static_cast<uint8_t>(value)); }

  const std::string& bytes() const { return _bytes; }

 private:
  WireWriter& raw(const void* data, size_t size);
  std::string _bytes;
};

// Reads what a WireWriter wrote. A read past the end yields zero values and
// makes ok() false for good.
class WireReader {
 public:
  explicit WireReader(const std::string& bytes) : _at(bytes.data()), _left(bytes.size()) {}
  explicit WireReader(std::string&&) = delete;  // it reads the caller's bytes in place

  uint8_t u8() { return read<uint8_t>(); }
  uint32_t u32() { return read<uint32_t>(); }
  int32_t i32() { return read<int32_t>(); }
  int64_t i64() { return read<int64_t>(); }
  double f64() { return read<double>(); }
  bool boolean() { return u8() != 0; }
  std::string text();

  // A value the reader cannot take: ok() is false from now on.
  void fail() { _ok = false; }
  bool ok() const { return _ok; }
  bool at_end() const { return _ok && _left == 0; }

 private:
  template <typename T>
  T read() {
    T value{};
    take(&value, sizeof value);
    return value;
  }
  void take(void* out, size_t size);

  const char* _at;
  size_t _left;
  bool _ok = true;
};

void write_paper(WireWriter& out, const Paper& paper);
Paper read_paper(WireReader& in);
void write_printers(WireWriter& out, const PrinterList& printers);
PrinterList read_printers(WireReader& in);
void write_page_request(WireWriter& out, const platform::PageRequest& page);
platform::PageRequest read_page_request(WireReader& in);
void write_error(WireWriter& out, const QrlError& error);
QrlError read_error(WireReader& in);

// The domain of the errors about the helper itself, not the printing system.
constexpr char k_helper_error_domain[] = "PrintHelper";
// Why a helper did not take a request of another wire version.
QrlError other_version_error();
// The opening of a request: the wire version, then the call.
WireWriter request(Call call);

// The largest header and blob a peer accepts: a printer list is far below
// the first, the pixels of the largest image accepted for print below the
// second.
constexpr uint32_t k_max_header_bytes = 16u << 20;
constexpr uint64_t k_max_blob_bytes = 512ull << 20;

// Sends one frame; false when the peer is gone or the socket fails.
bool send_frame(int socket, const std::string& header, const void* blob = nullptr,
                uint64_t blob_bytes = 0);

enum class Received { frame, closed, failed, timed_out };

// Receives one frame: `closed` when the peer ended cleanly before a frame,
// `timed_out` when the socket's receive time-out passed, `failed` on a
// broken frame, a blob over `max_blob` bytes or no memory for it. The blob
// goes to `blob` (a whole number of 32-bit words), reusing its memory.
Received receive_frame(int socket, std::string& header, std::vector<uint32_t>& blob,
                       uint64_t max_blob = k_max_blob_bytes);

}  // namespace qrl::print_helper
