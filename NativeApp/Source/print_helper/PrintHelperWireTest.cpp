/*
 * Checks both layers of the helper wire. Values written through write_printers, write_page_request
 * and write_error must read back bit for bit, and any truncated or forged input must leave the
 * reader not ok. Over a Unix socket pair, send_frame and receive_frame must deliver headers and
 * pixel blobs in order, and must report a clean close, a time-out, a broken frame and a vanished
 * peer. The frame tests share one pair through the fixture, except the broken-frame cases, which
 * each take a fresh pair so that closing its sending end marks exactly where the input stops.
 */
#include "base/QrlError.h"
#include "print_helper/PrintHelperWire.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qrl::print_helper {
namespace {

// A non-ASCII name, two trays, margins such as 1/3 and 1e-300, and a default-constructed second
// paper, next to a bare printer, so that empty strings and awkward doubles all cross the wire.
PrinterList sample_printers() {
  Printer label;
  label.id = "label";
  label.name = "Étiquettes 4×6";
  label.is_default = true;
  label.default_tray = 1;
  label.orientation = 270;
  label.dpi = 203;
  label.margins = Margins{0.25, 1.0 / 3, 0.1, 0, true};
  label.trays = {{"Upper", "Upper Tray", false}, {"Roll", "", true}};
  Paper paper;
  paper.ppd_name = "w288h432";
  paper.name = "4 x 6";
  paper.id = "na_index-4x6_4x6in_borderless";
  paper.width = 4;
  paper.height = 6.000000000000001;  // the next double after 6: nothing may round
  paper.margins = Margins{0.0138889, 0, 1e-300, 0.125, true};
  label.papers = {paper, Paper{}};
  Printer raw;
  raw.id = "raw";
  raw.name = "raw";
  return {label, raw};
}

TEST(PrintHelperWireTest, PrintersArriveExactly) {
  WireWriter out;
  const PrinterList sent = sample_printers();
  write_printers(out, sent);
  WireReader in(out.bytes());
  const PrinterList got = read_printers(in);
  // True only when the reader stayed ok and used exactly the bytes written, neither fewer nor
  // more.
  EXPECT_TRUE(in.at_end());
  ASSERT_TRUE(same_printers(sent, got));
  // Orientation and printer margins take no part in same_printers.
  EXPECT_EQ(270, got[0].orientation);
  EXPECT_EQ(203u, got[0].dpi);
  EXPECT_EQ(sent[0].margins, got[0].margins);
  // Exact equality, not a tolerance: the height is the double just above 6, so any rounding on the
  // way would show here.
  EXPECT_EQ(sent[0].papers[0].height, got[0].papers[0].height);
  EXPECT_EQ(sent[0].papers[0].margins, got[0].papers[0].margins);
  EXPECT_EQ(sent[0].papers[0].ppd_name, got[0].papers[0].ppd_name);
}

TEST(PrintHelperWireTest, APageRequestArrivesExactlyAndAnUnknownPaperChoiceIsRefused) {
  using PaperChoice = platform::PageRequest::PaperChoice;
  platform::PageRequest sent;
  sent.printer_id = "label";
  sent.input_slot = "Roll";
  sent.job_name = "Quorlin Print Job";
  sent.paper = sample_printers()[0].papers[0];
  sent.landscape = true;
  sent.width_points = 288;
  sent.height_points = 432.5;
  for (PaperChoice choice :
       {PaperChoice::printer_default, PaperChoice::listed, PaperChoice::own_size}) {
    sent.paper_choice = choice;
    WireWriter out;
    write_page_request(out, sent);
    WireReader in(out.bytes());
    const platform::PageRequest got = read_page_request(in);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(choice, got.paper_choice);
    EXPECT_EQ(sent.printer_id, got.printer_id);
    EXPECT_EQ(sent.input_slot, got.input_slot);
    EXPECT_EQ(sent.job_name, got.job_name);
    EXPECT_EQ(sent.paper.id, got.paper.id);
    EXPECT_EQ(sent.paper.height, got.paper.height);
    EXPECT_TRUE(got.landscape);
    EXPECT_EQ(288, got.width_points);
    EXPECT_EQ(432.5, got.height_points);
  }
  WireWriter out;
  // Laid out field by field like a page request, with 3 as its paper choice, so that the choice
  // byte is the only thing the reader can refuse.
  out.text("label").text("").text("job").u8(3);
  write_paper(out, Paper{});
  out.boolean(false).f64(1).f64(1);
  WireReader in(out.bytes());
  read_page_request(in);
  EXPECT_FALSE(in.ok());
}

TEST(PrintHelperWireTest, EveryCutShortMessageIsRefused) {
  WireWriter out;
  write_printers(out, sample_printers());
  out.text("tail");
  const std::string& whole = out.bytes();
  // Every prefix from empty to one byte short. The trailing text means that even a cut falling
  // after the printer list must still fail.
  for (size_t size = 0; size < whole.size(); ++size) {
    const std::string part = whole.substr(0, size);
    WireReader in(part);
    read_printers(in);
    in.text();
    EXPECT_FALSE(in.ok()) << "cut at " << size;
  }
}

TEST(PrintHelperWireTest, AHugeCountWithoutItemsEndsQuickly) {
  WireWriter out;
  // Passes only if read_printers gives up at the first failed read and returns no printers,
  // instead of trying to build four billion of them.
  out.u32(0xFFFFFFFFu);  // printers, and nothing after
  WireReader in(out.bytes());
  EXPECT_TRUE(read_printers(in).empty());
  EXPECT_FALSE(in.ok());
}

TEST(PrintHelperWireTest, ErrorsKeepDomainCodeAndText) {
  WireWriter out;
  // A code beyond 32 bits, so a narrower field on the wire would lose it.
  write_error(out, QrlError{"CUPS", -1234567890123, "client-error-not-found"});
  WireReader in(out.bytes());
  const QrlError error = read_error(in);
  EXPECT_TRUE(in.at_end());
  EXPECT_EQ("CUPS", error.domain);
  EXPECT_EQ(-1234567890123, error.code);
  EXPECT_EQ("client-error-not-found", error.description);
}

// In these tests ends[0] sends and ends[1] receives. A closed end is set to -1 so that the
// destructor skips it.
struct SocketPair {
  SocketPair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends)); }
  ~SocketPair() {
    for (int end : ends)
      if (end >= 0) close(end);
  }

  void close_end(int which) {
    close(ends[which]);
    ends[which] = -1;
  }

  // Writes raw bytes as a peer that does not follow the rules would.
  void send_raw(const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), write(ends[0], bytes.data(), bytes.size()));
  }

  int ends[2] = {-1, -1};
};

class PrintHelperWireFrameTest : public ::testing::Test {
 protected:
  SocketPair pair;
  std::string header;
  std::vector<uint32_t> blob;
};

TEST_F(PrintHelperWireFrameTest, HeaderAndPixelsArriveInOrder) {
  // More than a socket buffer holds: the sender and receiver take turns.
  std::vector<uint32_t> pixels(812 * 1218);
  // Spreads the values so that a dropped, repeated or shifted word makes the vectors differ. The
  // blob is 812 × 1218 words, or 3,956,064 bytes, so the sender must run on its own thread.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i * 2654435761u);
  std::thread sender([&] {
    EXPECT_TRUE(send_frame(pair.ends[0], "first", pixels.data(), pixels.size() * 4));
    // A frame with an empty header and no blob, which must also clear the reused blob.
    EXPECT_TRUE(send_frame(pair.ends[0], ""));
  });
  ASSERT_EQ(Received::frame, receive_frame(pair.ends[1], header, blob));
  EXPECT_EQ("first", header);
  EXPECT_EQ(pixels, blob);
  ASSERT_EQ(Received::frame, receive_frame(pair.ends[1], header, blob));
  EXPECT_EQ("", header);
  EXPECT_TRUE(blob.empty());
  sender.join();
  pair.close_end(0);
  // With the sender end closed and no bytes pending, this is `closed`, not `failed`.
  EXPECT_EQ(Received::closed, receive_frame(pair.ends[1], header, blob));
}

TEST_F(PrintHelperWireFrameTest, BrokenFramesAreFailures) {
  const auto u32 = [](uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); };
  const auto u64 = [](uint64_t value) { return std::string(reinterpret_cast<char*>(&value), 8); };
  // Each case stops at a different point of a frame. The sending end is closed before the read, so
  // the reader meets end of file there instead of waiting. The "not whole pixels" case has 6 blob
  // bytes, which is not a multiple of 4.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"header longer than allowed", u32(k_max_header_bytes + 1)},
      {"ends inside the header length", std::string("\x03\x00", 2)},
      {"ends inside the header", u32(10) + "abc"},
      {"ends before the blob length", u32(3) + "abc"},
      {"blob longer than allowed", u32(0) + u64(k_max_blob_bytes + 4)},
      {"blob not whole pixels", u32(0) + u64(6) + "123456"},
      {"ends inside the blob", u32(0) + u64(8) + "1234"},
  };
  for (const auto& c : cases) {
    SocketPair peer;
    peer.send_raw(c.bytes);
    peer.close_end(0);
    EXPECT_EQ(Received::failed, receive_frame(peer.ends[1], header, blob)) << c.what;
  }
}

TEST_F(PrintHelperWireFrameTest, AnAnswerWithPixelsIsRefusedWhereNoneAreExpected) {
  const uint32_t pixel = 0xFF00FF00u;
  ASSERT_TRUE(send_frame(pair.ends[0], "answer", &pixel, sizeof pixel));
  // A limit of 0 suits answers, whose blob is always empty, so a single 4-byte pixel already
  // breaks the frame.
  EXPECT_EQ(Received::failed, receive_frame(pair.ends[1], header, blob, 0));
}

TEST_F(PrintHelperWireFrameTest, ASilentPeerIsATimeOutBeforeAndInsideAFrame) {
  timeval timeout{0, 50 * 1000};
  ASSERT_EQ(0, setsockopt(pair.ends[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout));
  EXPECT_EQ(Received::timed_out, receive_frame(pair.ends[1], header, blob));
  // The header length says 5 bytes but only 2 arrive, so the reader waits inside the frame and
  // must still report timed_out rather than failed.
  pair.send_raw(
      std::string("\x05\x00\x00\x00"
                  "ab",
                  6));
  EXPECT_EQ(Received::timed_out, receive_frame(pair.ends[1], header, blob));
}

TEST_F(PrintHelperWireFrameTest, SendingToAPeerThatIsGoneFailsWithoutSignal) {
  pair.close_end(1);
  // Passes only if send_frame keeps a write to a closed peer from raising SIGPIPE.
  EXPECT_FALSE(send_frame(pair.ends[0], "anyone?"));  // SIGPIPE would end the test program
}

}  // namespace
}  // namespace qrl::print_helper
