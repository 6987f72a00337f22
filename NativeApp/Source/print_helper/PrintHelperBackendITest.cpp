// The agent's print backend and its printing helper process, against a
// private cupsd: the helper comes and goes with printing, and a helper that
// dies or is missing fails calls without taking the agent down.

#include "base/QrlError.h"
#include "print_helper/PrintHelperBackend.h"

#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "platform/ChildProcess.h"
#include "print_helper/PrintHelperWire.h"

#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace qrl::print_helper {
namespace {

using testing::PrivateCups;
using namespace std::chrono_literals;

const char queue[] = "helper";

bool process_gone(int pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// Ended, though perhaps not yet reaped by its parent.
bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || text.compare(name_end + 2, 1, "Z") == 0;
}

// A process's environment, a variable a line.
std::string environment_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  return environment;
}

class PrintHelperBackendITest : public testing::SandboxTest {
 protected:
  static void SetUpTestSuite() {
    PrivateCups::instance().add_queue(queue, testing::test_data("qrl-label.ppd"), "Helper Label");
  }

  // Waits for the helper to end; true when it did within `limit`.
  bool helper_ends(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (backend.helper_process() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return backend.helper_process() == 0;
  }

  bool lists_the_queue() {
    PrinterList printers;
    QrlError error;
    if (!backend.list_printers(printers, error)) {
      ADD_FAILURE() << error_text(&error);
      return false;
    }
    return find_printer(printers, queue) != nullptr;
  }

  static platform::DecodedImage white_image() {
    platform::DecodedImage image;
    image.width = 20;
    image.height = 30;
    image.pixels.assign(image.width * image.height, 0xFFFFFFFFu);
    return image;
  }

  // The queue's default paper in portrait: 20 x 30 pixels at 72 dpi.
  static platform::PageRequest label_page() {
    platform::PageRequest page;
    page.printer_id = queue;
    page.job_name = "Quorlin Print Job";
    page.width_points = 20;
    page.height_points = 30;
    return page;
  }

  HelperBackend backend{program_path(), 300ms};
};

TEST_F(PrintHelperBackendITest, TheHelperEndsWhenPrintingPausesAndReturnsForTheNextCall) {
  testing::CapturedLog log;
  EXPECT_EQ(0, backend.helper_process());
  ASSERT_TRUE(lists_the_queue());
  const int first = backend.helper_process();
  ASSERT_NE(0, first);
  ASSERT_TRUE(helper_ends());
  EXPECT_TRUE(process_gone(first)) << "the ended helper is reaped";
  // Also what a sanitizer finds in the helper shows here, as its exit status.
  EXPECT_FALSE(log.contains("Printing helper")) << log.texts().back();

  ASSERT_TRUE(lists_the_queue());
  EXPECT_NE(0, backend.helper_process());
}

TEST_F(PrintHelperBackendITest, ALabelIsOneRequestWhoseJobCarriesWhatItAsked) {
  PrivateCups& cups = PrivateCups::instance();
  const int before = cups.last_job(queue);
  platform::PageRequest page = label_page();
  page.job_name = "one request";
  page.landscape = true;
  platform::PagePrinted printed;
  QrlError error;
  ASSERT_TRUE(backend.print_page(page, white_image(), printed, error)) << error_text(&error);
  const int job = cups.last_job(queue);
  ASSERT_GT(job, before);
  std::map<std::string, std::string> attributes = cups.job_attributes(job);
  EXPECT_EQ("one request", attributes["job-name"]);
  EXPECT_EQ("landscape", attributes["orientation-requested"]);
  // The queue's default paper, as the request named none.
  EXPECT_EQ(4, printed.paper.width);
  EXPECT_EQ(6, printed.paper.height);
  EXPECT_TRUE(printed.format_supported);
}

TEST_F(PrintHelperBackendITest, PrepareStartsTheHelperThatTheNextCallUses) {
  backend.prepare();  // as a print begins, before its image is decoded
  const int helper = backend.helper_process();
  ASSERT_NE(0, helper);
  Paper paper;
  QrlError error;
  ASSERT_TRUE(backend.default_paper(queue, paper, error)) << error_text(&error);
  EXPECT_EQ(helper, backend.helper_process());
  backend.prepare();  // a running helper is kept
  EXPECT_EQ(helper, backend.helper_process());
}

TEST_F(PrintHelperBackendITest, TheHelperHasTheAgentsEnvironmentAndHugePagesForItsHeap) {
  const char* cups_server = std::getenv("CUPS_SERVER");
  ASSERT_NE(nullptr, cups_server);
  Paper paper;  // answered: the helper runs its own program
  QrlError error;
  ASSERT_TRUE(backend.default_paper(queue, paper, error)) << error_text(&error);
  const std::string environment = environment_of(backend.helper_process());
  EXPECT_NE(std::string::npos, environment.find("\nCUPS_SERVER=" + std::string(cups_server) + "\n"))
      << environment;
  // The loader splits GLIBC_TUNABLES in place as it reads it, so only the
  // setting itself is looked for.
  EXPECT_NE(std::string::npos, environment.find("glibc.malloc.hugetlb=1\n")) << environment;
}

TEST_F(PrintHelperBackendITest, AHelperThatEndedWhileIdleIsReplacedWithoutAFailedCall) {
  ASSERT_TRUE(lists_the_queue());
  const int helper = backend.helper_process();
  testing::CapturedLog log;
  ASSERT_EQ(0, kill(helper, SIGKILL));
  while (!process_ended(helper)) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(lists_the_queue());
  EXPECT_NE(helper, backend.helper_process());
  EXPECT_TRUE(log.contains("Printing helper ended by signal 9"));
}

TEST_F(PrintHelperBackendITest, AnAnswerLostWhilePrintingSaysTheLabelMayHavePrinted) {
  backend.prepare();
  const int helper = backend.helper_process();
  ASSERT_EQ(0, kill(helper, SIGSTOP));  // takes the page but never answers
  bool printed = true;
  QrlError error;
  std::thread printing([&] {
    platform::PagePrinted used;
    printed = backend.print_page(label_page(), white_image(), used, error);
  });
  std::this_thread::sleep_for(300ms);  // the small page fits the socket's buffer
  kill(helper, SIGKILL);
  printing.join();
  EXPECT_FALSE(printed);
  EXPECT_EQ(
      "The printing helper stopped while printing. The label may have been printed: check the "
      "printer's queue before printing it again.",
      error_text(&error));
}

TEST_F(PrintHelperBackendITest, TheHelpersRecordsReachTheAgentsLog) {
  testing::CapturedLog log(Poco::Message::PRIO_INFORMATION);
  platform::PagePrinted printed;
  QrlError error;
  ASSERT_TRUE(backend.print_page(label_page(), white_image(), printed, error))
      << error_text(&error);
  EXPECT_TRUE(log.contains("sent to helper")) << "the helper's \"Print job N sent to\" line";
}

TEST_F(PrintHelperBackendITest, AnUnknownPrinterIsTheHelpersAnswerNotAFailure) {
  platform::PageRequest page = label_page();
  page.printer_id = "no-such-queue";
  platform::PagePrinted printed;
  QrlError error;
  EXPECT_FALSE(backend.print_page(page, white_image(), printed, error));
  EXPECT_EQ("Printer not found (Error Code -1)", error_text(&error));
  const int helper = backend.helper_process();
  Paper paper;
  EXPECT_FALSE(backend.default_paper("no-such-queue", paper, error));
  EXPECT_EQ("Printer not found (Error Code -1)", error_text(&error));
  EXPECT_TRUE(lists_the_queue());
  EXPECT_EQ(helper, backend.helper_process()) << "the same helper goes on";
}

// Calls and prepare racing the idle stop of a helper that ends
// 2 ms after its last use; CI runs this under ThreadSanitizer too.
TEST_F(PrintHelperBackendITest, CallsRaceTheIdleStopStress) {
  HelperBackend racing(program_path(), 2ms);
  for (int i = 0; i < 30; ++i) {
    PrinterList printers;
    QrlError error;
    ASSERT_TRUE(racing.list_printers(printers, error)) << error_text(&error);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    if (i % 3 == 0) {
      racing.prepare();
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    }
    if (i % 5 == 0) {
      Paper paper;
      EXPECT_TRUE(racing.default_paper(queue, paper, error)) << error_text(&error);
      EXPECT_GT(paper.width, 0);
    }
  }
}

// An update can put a helper of another version beside an agent that still
// runs: the helper says so in an answer any version reads, and goes on.
TEST_F(PrintHelperBackendITest, AHelperAnswersARequestOfAnotherVersionWithAClearError) {
  int ends[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  platform::child_program program;
  program.argv = {program_path()};
  program.stdin_fd = ends[1];
  program.stdout_to_null = true;
  std::string failure;
  const pid_t helper = platform::start_child(program, failure);
  close(ends[1]);
  ASSERT_GT(helper, 0) << failure;

  // The answer to a printer list request of `version`, past the helper's records.
  auto answer_to = [&ends](uint32_t version) {
    WireWriter out;
    out.u32(version).call(Call::list_printers);
    std::string answer;
    std::vector<uint32_t> no_blob;
    EXPECT_TRUE(send_frame(ends[0], out.bytes()));
    EXPECT_EQ(Received::frame, receive_frame(ends[0], answer, no_blob, 0));
    return answer;
  };
  auto skip_records = [](WireReader& in) {
    for (uint32_t records = in.u32(); records > 0 && in.ok(); --records) in.i32(), in.text();
  };

  const std::string refused = answer_to(k_wire_version - 1);
  WireReader older(refused);
  skip_records(older);
  EXPECT_FALSE(older.boolean());
  const QrlError error = read_error(older);
  EXPECT_TRUE(older.at_end());
  EXPECT_EQ(
      "The printing helper belongs to another version of Quorlin Connect, as after an update. Quit "
      "Quorlin Connect and start it again.",
      error.description);

  const std::string listed = answer_to(k_wire_version);
  WireReader same(listed);
  skip_records(same);
  EXPECT_TRUE(same.boolean());
  EXPECT_TRUE(find_printer(read_printers(same), queue));
  EXPECT_TRUE(same.at_end());
  close(ends[0]);
  EXPECT_EQ(0, platform::wait_child(helper));
}

TEST(PrintHelperBackendMissingITest, AMissingHelperIsAClearErrorEveryTime) {
  testing::Sandbox sandbox;
  HelperBackend backend(sandbox.path("bin/quorlin-connect-print"), 300ms);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PrinterList printers;
    QrlError error;
    EXPECT_FALSE(backend.list_printers(printers, error));
    EXPECT_EQ(
        "The printing helper could not be started. Try again; if it keeps failing, reinstall "
        "Quorlin Connect.",
        error_text(&error));
    EXPECT_EQ(0, backend.helper_process());
  }
}

}  // namespace
}  // namespace qrl::print_helper
