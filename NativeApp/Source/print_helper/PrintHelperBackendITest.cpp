// The agent's print backend and its printing helper process, against a
// private cupsd: the helper comes and goes with printing, and a helper that
// dies or is missing fails calls without taking the agent down.

#include "base/QrlError.h"
#include "print_helper/PrintHelperBackend.h"

#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "print_helper/PrintHelperWire.h"

#include <Poco/Message.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

TEST_F(PrintHelperBackendITest, AnOpenSessionOutlastsThePause) {
  PrivateCups& cups = PrivateCups::instance();
  const int before = cups.last_job(queue);
  QrlError error;
  std::unique_ptr<platform::PrintSession> session = backend.create_session(queue, error);
  ASSERT_TRUE(session) << error_text(&error);
  session->set_job_name("slow job");
  std::this_thread::sleep_for(1s);  // more than the pause
  const Paper paper = session->paper();
  EXPECT_GT(paper.width, 0);
  EXPECT_TRUE(session->print_page(white_image(), 72, 108, error)) << error_text(&error);
  const int job = cups.last_job(queue);
  ASSERT_GT(job, before);
  EXPECT_EQ("slow job", cups.job_attributes(job)["job-name"]);
  session.reset();
  EXPECT_TRUE(helper_ends());
}

TEST_F(PrintHelperBackendITest, AHelperThatDiesFailsItsSessionAndTheNextCallStartsAnew) {
  QrlError error;
  std::unique_ptr<platform::PrintSession> session = backend.create_session(queue, error);
  ASSERT_TRUE(session) << error_text(&error);
  const int helper = backend.helper_process();
  testing::CapturedLog log;
  ASSERT_EQ(0, kill(helper, SIGKILL));
  while (!process_ended(helper)) std::this_thread::sleep_for(5ms);

  session->set_landscape(true);  // fails quietly; print_page reports it
  EXPECT_FALSE(session->print_page(white_image(), 72, 108, error));
  EXPECT_EQ(
      "The printing helper stopped during this print. Try again; if it keeps failing, reinstall "
      "Quorlin Connect.",
      error_text(&error));
  EXPECT_TRUE(log.contains("Printing helper ended by signal 9"));
  EXPECT_TRUE(process_gone(helper));

  // The broken session does not bring up a helper of its own; a new call does.
  EXPECT_FALSE(session->print_page(white_image(), 72, 108, error));
  EXPECT_EQ(0, backend.helper_process());
  EXPECT_TRUE(lists_the_queue());
  EXPECT_NE(0, backend.helper_process());
}

TEST_F(PrintHelperBackendITest, PrepareStartsTheHelperThatTheNextCallUses) {
  backend.prepare();  // as a print begins, before its image is decoded
  const int helper = backend.helper_process();
  ASSERT_NE(0, helper);
  QrlError error;
  std::unique_ptr<platform::PrintSession> session = backend.create_session(queue, error);
  ASSERT_TRUE(session) << error_text(&error);
  EXPECT_EQ(helper, backend.helper_process());
  backend.prepare();  // a running helper is kept
  EXPECT_EQ(helper, backend.helper_process());
}

TEST_F(PrintHelperBackendITest, TheHelperHasTheAgentsEnvironmentAndHugePagesForItsHeap) {
  const char* cups_server = std::getenv("CUPS_SERVER");
  ASSERT_NE(nullptr, cups_server);
  QrlError error;
  std::unique_ptr<platform::PrintSession> session =
      backend.create_session(queue, error);  // holds it
  ASSERT_TRUE(session) << error_text(&error);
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
  QrlError error;
  std::unique_ptr<platform::PrintSession> session = backend.create_session(queue, error);
  ASSERT_TRUE(session) << error_text(&error);
  const int helper = backend.helper_process();
  ASSERT_EQ(0, kill(helper, SIGSTOP));  // takes the page but never answers
  bool printed = true;
  std::thread printing([&] { printed = session->print_page(white_image(), 72, 108, error); });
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
  QrlError error;
  std::unique_ptr<platform::PrintSession> session = backend.create_session(queue, error);
  ASSERT_TRUE(session) << error_text(&error);
  ASSERT_TRUE(session->print_page(white_image(), 72, 108, error)) << error_text(&error);
  EXPECT_TRUE(log.contains("sent to helper")) << "the helper's \"Print job N sent to\" line";
}

TEST_F(PrintHelperBackendITest, AnUnknownPrinterIsTheHelpersAnswerNotAFailure) {
  QrlError error;
  EXPECT_FALSE(backend.create_session("no-such-queue", error));
  EXPECT_EQ("Printer not found (Error Code -1)", error_text(&error));
  EXPECT_TRUE(lists_the_queue()) << "the same helper goes on";
}

// Calls, sessions and prepare racing the idle stop of a helper that ends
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
      std::unique_ptr<platform::PrintSession> session = racing.create_session(queue, error);
      ASSERT_TRUE(session) << error_text(&error);
      std::this_thread::sleep_for(3ms);  // past the pause: the open session holds the helper
      EXPECT_GT(session->paper().width, 0);
      EXPECT_TRUE(session->page_format_supported());
    }
  }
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
