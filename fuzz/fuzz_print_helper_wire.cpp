// The printing helper's wire format: the input (after its first byte) is
// what one end writes to the socket; frames are received from a socket pair as either end does,
// and each header is read as a printer list, a paper and an error. What was
// read must write back to bytes that read again to the same thing.

#include "FuzzSupport.h"
#include "base/QrlError.h"
#include "print_helper/PrintHelperWire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace qrl::print_helper;

template <typename T, typename Read, typename Write>
void check_round_trip(const std::string& header, Read read, Write write, const char* what) {
  WireReader in(header);
  const T value = read(in);
  if (!in.ok()) return;
  WireWriter once;
  write(once, value);
  WireReader again(once.bytes());
  const T reread = read(again);
  WireWriter twice;
  write(twice, reread);
  if (!again.at_end() || twice.bytes() != once.bytes()) {
    qrl::fuzz::fail("%s does not read back as written", what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;  // written whole before it is read
  // The first byte picks the end: the agent reads answers without a blob,
  // the helper requests with one.
  const uint64_t max_blob = data[0] % 2 ? 4096 : 0;
  ++data;
  --size;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  const int buffer = 1 << 20;
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (send(ends[1], data, size, MSG_NOSIGNAL) != ssize_t(size)) std::abort();
  shutdown(ends[1], SHUT_WR);

  std::string header;
  std::vector<uint32_t> blob;
  size_t frames = 0;
  while (receive_frame(ends[0], header, blob, max_blob) == Received::frame) {
    if (++frames > size / 12 || header.size() > k_max_header_bytes || blob.size() * 4 > max_blob)
      qrl::fuzz::fail("frame %zu: header of %zu bytes, blob of %zu words", frames, header.size(),
                      blob.size());
    check_round_trip<qrl::PrinterList>(header, read_printers, write_printers, "printer list");
    check_round_trip<qrl::Paper>(header, read_paper, write_paper, "paper");
    check_round_trip<qrl::QrlError>(header, read_error, write_error, "error");
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
