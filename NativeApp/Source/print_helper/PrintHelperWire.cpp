/*
 * Encodes and decodes the messages between agent and helper. WireWriter appends fields to a byte
 * string, and WireReader takes them from a buffer. A short read fails the reader and keeps it
 * failed, so a decoder can read on and check the outcome once at the end. Papers, printer lists,
 * page requests and errors are written and read field by field in one fixed order, with no names
 * or tags. A frame is the header's 32-bit length, the header, the blob's 64-bit length and the
 * blob; receive_frame checks both sizes before it allocates.
 */
#include "print_helper/PrintHelperWire.h"
#include "base/QrlError.h"
#include "product/PlatformInfo.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace qrl::print_helper {

std::string program_path() {
  // <root>/bin from the agent in <root>/bin and from the tests in <root>/tests.
  return application_file("bin", "quorlin-connect-print");
}

WireWriter& WireWriter::raw(const void* data, size_t size) {
  _bytes.append(static_cast<const char*>(data), size);
  return *this;
}

// A string goes as its length as u32 followed by its bytes with no terminator; "ab" is the count 2
// and then two bytes.
WireWriter& WireWriter::text(const std::string& value) {
  u32(uint32_t(value.size()));
  return raw(value.data(), value.size());
}

// Once _ok is false every later take copies nothing and leaves `out` as it was, and a short buffer
// consumes none of what is left.
void WireReader::take(void* out, size_t size) {
  if (!_ok || _left < size) {
    _ok = false;
    return;
  }
  std::memcpy(out, _at, size);
  _at += size;
  _left -= size;
}

std::string WireReader::text() {
  const uint32_t size = u32();
  // The size from the peer is checked against the bytes left before the string is built, so a
  // large count cannot make it allocate more than the buffer holds.
  if (!_ok || _left < size) {
    _ok = false;
    return {};
  }
  std::string value(_at, size);
  _at += size;
  _left -= size;
  return value;
}

namespace {

// read_margins reads these five fields in this same order; changing either side alone shifts every
// field after it.
void write_margins(WireWriter& out, const Margins& margins) {
  out.f64(margins.top).f64(margins.left).f64(margins.bottom).f64(margins.right);
  out.boolean(margins.valid);
}

Margins read_margins(WireReader& in) {
  Margins margins;
  margins.top = in.f64();
  margins.left = in.f64();
  margins.bottom = in.f64();
  margins.right = in.f64();
  margins.valid = in.boolean();
  return margins;
}

// Counts come from the peer: a list never grows past what the header can
// hold, whatever the count says.
template <typename T, typename ReadOne>
std::vector<T> read_list(WireReader& in, ReadOne read_one) {
  std::vector<T> items;
  // The loop ends at the first failed read, and an item whose read failed partway is dropped
  // instead of kept half-filled.
  for (uint32_t count = in.u32(); count > 0 && in.ok(); --count) {
    T item = read_one(in);
    if (in.ok()) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// read_paper mirrors this order: three strings, two doubles, the margins, then the flag.
void write_paper(WireWriter& out, const Paper& paper) {
  out.text(paper.ppd_name).text(paper.name).text(paper.id).f64(paper.width).f64(paper.height);
  write_margins(out, paper.margins);
  out.boolean(paper.is_custom);
}

Paper read_paper(WireReader& in) {
  Paper paper;
  paper.ppd_name = in.text();
  paper.name = in.text();
  paper.id = in.text();
  paper.width = in.f64();
  paper.height = in.f64();
  paper.margins = read_margins(in);
  paper.is_custom = in.boolean();
  return paper;
}

// Tray and paper counts come before their items, so the reader's read_list knows how many to take.
void write_printers(WireWriter& out, const PrinterList& printers) {
  out.u32(uint32_t(printers.size()));
  for (const Printer& printer : printers) {
    out.text(printer.id).text(printer.name).boolean(printer.is_default);
    out.i32(printer.default_tray).i32(printer.orientation).u32(printer.dpi);
    write_margins(out, printer.margins);
    out.u32(uint32_t(printer.trays.size()));
    for (const Tray& tray : printer.trays)
      out.text(tray.id).text(tray.name).boolean(tray.is_default);
    out.u32(uint32_t(printer.papers.size()));
    for (const Paper& paper : printer.papers) write_paper(out, paper);
  }
}

PrinterList read_printers(WireReader& in) {
  return read_list<Printer>(in, [](WireReader& in) {
    Printer printer;
    printer.id = in.text();
    printer.name = in.text();
    printer.is_default = in.boolean();
    printer.default_tray = in.i32();
    printer.orientation = in.i32();
    printer.dpi = in.u32();
    printer.margins = read_margins(in);
    // A failed read in a printer's trays leaves the reader failed, which also ends the papers list
    // and the outer printers loop.
    printer.trays = read_list<Tray>(in, [](WireReader& in) {
      Tray tray;
      tray.id = in.text();
      tray.name = in.text();
      tray.is_default = in.boolean();
      return tray;
    });
    printer.papers = read_list<Paper>(in, read_paper);
    return printer;
  });
}

void write_page_request(WireWriter& out, const platform::PageRequest& page) {
  out.text(page.printer_id).text(page.input_slot).text(page.job_name);
  // The paper choice is sent as one byte; read_page_request rejects any value above own_size.
  out.u8(static_cast<uint8_t>(page.paper_choice));
  write_paper(out, page.paper);
  out.boolean(page.landscape).f64(page.width_points).f64(page.height_points);
}

platform::PageRequest read_page_request(WireReader& in) {
  using PaperChoice = platform::PageRequest::PaperChoice;
  platform::PageRequest page;
  page.printer_id = in.text();
  page.input_slot = in.text();
  page.job_name = in.text();
  const uint8_t choice = in.u8();
  // An out-of-range byte fails the reader, which marks the whole request unreadable even though
  // the value is still cast below.
  if (choice > static_cast<uint8_t>(PaperChoice::own_size)) in.fail();
  page.paper_choice = static_cast<PaperChoice>(choice);
  page.paper = read_paper(in);
  page.landscape = in.boolean();
  page.width_points = in.f64();
  page.height_points = in.f64();
  return page;
}

void write_error(WireWriter& out, const QrlError& error) {
  out.text(error.domain).i64(error.code).text(error.description);
}

QrlError read_error(WireReader& in) {
  QrlError error;
  error.domain = in.text();
  // The code travels as 64 bits and is narrowed back to long on reading.
  error.code = long(in.i64());
  error.description = in.text();
  return error;
}

QrlError other_version_error() {
  // Code 2 sets this apart from helper_error's code 1, which the backend uses for every other
  // helper failure.
  return QrlError{k_helper_error_domain, 2,
                  "The printing helper belongs to another version of Quorlin Connect, as after an "
                  "update. Quit Quorlin Connect and start it again."};
}

// Each request opens with the wire version before the call, so a helper can refuse a request of
// another version before reading the rest.
WireWriter request(Call call) {
  WireWriter out;
  out.u32(k_wire_version).call(call);
  return out;
}

// --- frames --------------------------------------------------------------------------

namespace {

// sendmsg may send only part of the data. Parts that went out whole are skipped, and the first
// unfinished part is moved forward. With parts of 4 and 10 bytes and 7 sent, the first is skipped
// and the second starts 3 bytes in with 7 left.
bool send_all(int socket, iovec* parts, int count) {
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    // MSG_NOSIGNAL: a helper that is gone is an error to report, not SIGPIPE.
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t done = size_t(sent);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

enum class Read { done, ended, failed, timed_out };

// `ended`: a clean end before the first byte.
Read receive_all(int socket, void* out, size_t size) {
  char* at = static_cast<char*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = recv(socket, at + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::timed_out;
    // A close after some bytes counts as failed: the peer ended in the middle of a field.
    if (n <= 0) return n == 0 && got == 0 ? Read::ended : Read::failed;
    got += size_t(n);
  }
  return Read::done;
}

Received received(Read read) {
  return read == Read::timed_out ? Received::timed_out : Received::failed;
}

}  // namespace

// The blob's length is always sent, even when it is 0, and in that case the empty blob part is
// left out. A 12-byte header with no blob takes 4 + 12 + 8 = 24 bytes.
bool send_frame(int socket, const std::string& header, const void* blob, uint64_t blob_bytes) {
  uint32_t header_bytes = uint32_t(header.size());
  iovec parts[] = {
      {&header_bytes, sizeof header_bytes},
      {const_cast<char*>(header.data()), header.size()},
      {&blob_bytes, sizeof blob_bytes},
      {const_cast<void*>(blob), size_t(blob_bytes)},
  };
  return send_all(socket, parts, blob_bytes ? 4 : 3);
}

Received receive_frame(int socket, std::string& header, std::vector<uint32_t>& blob,
                       uint64_t max_blob) {
  uint32_t header_bytes = 0;
  Read read = receive_all(socket, &header_bytes, sizeof header_bytes);
  // Closed only when the peer ends before a frame's first byte; an end later in the frame is a
  // failure.
  if (read == Read::ended) return Received::closed;
  if (read != Read::done) return received(read);
  if (header_bytes > k_max_header_bytes) return Received::failed;
  uint64_t blob_bytes = 0;
  try {
    header.resize(header_bytes);
    if ((read = receive_all(socket, header.data(), header_bytes)) != Read::done ||
        (read = receive_all(socket, &blob_bytes, sizeof blob_bytes)) != Read::done)
      return received(read);
    // The blob must be whole 32-bit pixels and no larger than max_blob. With a max_blob of 0, any
    // blob that is not empty fails.
    if (blob_bytes > max_blob || blob_bytes % sizeof(uint32_t) != 0) return Received::failed;
    blob.resize(size_t(blob_bytes / sizeof(uint32_t)));
  } catch (const std::bad_alloc&) {
    return Received::failed;
  }
  // With no blob this reads zero bytes and returns done at once.
  read = receive_all(socket, blob.data(), size_t(blob_bytes));
  return read == Read::done ? Received::frame : received(read);
}

}  // namespace qrl::print_helper
