// A 4 x 6 inch label at 203 dpi (812 x 1218 pixels), PNG and JPEG, from a
// "printImage" print command (enciphered and signed with the development
// keys) through the whole road: decipher, authenticate, parse, decode, render
// the PDF page and hand it to a queue of a private cupsd. The queue is held,
// so CUPS' own filtering is not measured.
//
// Beside it, in the same run, CUPS alone accepting the same finished PDF (as
// the agent submitted it, read back from the spool): connect, the queue and
// its facts, create the job, send the document. The agent's own work is the
// difference of the two medians; it includes the printing helper's part
// (rendering and submitting), which the agent hands the pixels to. The agent
// and its helper keep the large buffers of a print for the next label, and
// once printing pauses the agent gives them back and the helper ends: "after
// a pause" is the agent's own work for a label printed after that, helper
// start included.
//
//   bench/print_bench          QRL_BENCH_RUNS (default 30) runs of each

#include "PrintCommandMaker.h"
#include "PrintStandIns.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "base/AppConfig.h"
#include "logging/NativeAppLogging.h"
#include "platform/Memory.h"
#include "platform/PrintBackend.h"
#include "print_helper/PrintHelperBackend.h"
#include "print_helper/PrintHelperWire.h"
#include "printing/PrintManager.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qrl;
namespace qt = qrl::testing;

const char queue[] = "bench";

int runs() {
  const char* value = std::getenv("QRL_BENCH_RUNS");
  return value ? std::max(1, std::atoi(value)) : 30;
}

// The median of `count` timed calls, in milliseconds; `before` runs untimed
// ahead of each call.
double median_ms(
    int count, const std::function<bool()>& call, const std::function<void()>& before = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    before();
    const auto start = std::chrono::steady_clock::now();
    if (!call()) return -1;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The document of a held job, as the client sent it.
std::string spooled_document(int job) {
  char name[32];
  std::snprintf(name, sizeof name, "/spool/d%05d-001", job);
  return qt::read_file(qt::PrivateCups::instance().root() + name);
}

// CUPS alone: what any client does to submit a finished PDF.
bool submit_pdf(const std::string& pdf) {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  cups_dest_t* dest = http ? cupsGetNamedDest(http, queue, nullptr) : nullptr;
  cups_dinfo_t* info = dest ? cupsCopyDestInfo(http, dest) : nullptr;
  int job = 0;
  bool sent =
      info && cupsCreateDestJob(http, dest, info, &job, "bench", 0, nullptr) == IPP_STATUS_OK;
  sent = sent &&
         cupsStartDestDocument(http, dest, info, job, "bench", CUPS_FORMAT_PDF, 0, nullptr, 1) ==
             HTTP_STATUS_CONTINUE &&
         cupsWriteRequestData(http, pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE &&
         cupsFinishDestDocument(http, dest, info) == IPP_STATUS_OK;
  if (info) cupsFreeDestInfo(info);
  if (dest) cupsFreeDests(1, dest);
  if (http) httpClose(http);
  return sent;
}

// A print manager whose helper can be ended as a pause in printing ends it.
struct PausingManager {
  PausingManager() {
    auto owned = std::make_unique<print_helper::HelperBackend>(print_helper::program_path(),
                                                               platform::print_pause);
    backend = owned.get();
    manager = std::make_unique<PrintManager>(std::move(owned), qt::offline_transfers());
  }

  // As after a pause: the buffers given back, the helper gone.
  void pause() const {
    platform::release_free_memory();
    backend->end_helper();
  }

  print_helper::HelperBackend* backend;
  std::unique_ptr<PrintManager> manager;
};

void measure(PrintManager& manager, PausingManager& pausing, const char* kind,
             const std::string& image, int count) {
  const std::string text = qt::print_command_text(
      kind, "!Bench Label!, 203, \"Roll\", \"na_index-4x6_4x6in_borderless\"", image,
      "https://postback.invalid/done");
  const auto sealed = qt::seal_print_command(text, qt::development_print_keys());
  std::string failure;
  const auto print_with = [&](PrintManager& printer) {
    const auto result = printer.print_image(sealed.print, sealed.printx);
    if (result.second != "succeeded") failure = result.second;
    return failure.empty();
  };
  const auto print = [&] { return print_with(manager); };

  qt::PrivateCups& cups = qt::PrivateCups::instance();
  if (!print()) {
    std::printf("%-10s print failed: %s\n", kind, failure.c_str());
    return;
  }
  const std::string pdf = spooled_document(cups.last_job(queue));
  const double whole = median_ms(count, print);
  const double cups_alone = median_ms(count, [&] { return submit_pdf(pdf); });
  const double after_pause = median_ms(
      count, [&] { return print_with(*pausing.manager); }, [&] { pausing.pause(); });
  cups.run({"cancel", "-a", queue});
  std::printf("%-10s %9.1f ms %12.1f ms %11.1f ms %12.1f ms %10zu B %10zu B %7.2f\n", kind, whole,
              cups_alone, whole - cups_alone, after_pause - cups_alone, image.size(), pdf.size(),
              double(pdf.size()) / double(image.size()));
}

}  // namespace

int main() {
  qt::Sandbox sandbox;
  qt::PrivateCups& cups = qt::PrivateCups::instance();
  cups.add_queue(queue, qt::test_data("qrl-label.ppd"), "Bench Label");
  cups.run({"cupsdisable", queue});  // jobs wait without being filtered
  qt::use_print_keys(qt::development_print_keys());
  // As the agent runs by default: only fatal records are logged.
  app_logger().setLevel(Poco::Message::PRIO_FATAL);
  PrintManager manager(print_helper::make_print_backend(), qt::offline_transfers());
  const int count = runs();

  std::printf("4 x 6 label at 203 dpi (812 x 1218), medians of %d runs\n\n", count);
  std::printf("%-10s %12s %15s %14s %15s %12s %12s %7s\n", "image", "whole road", "CUPS alone",
              "agent's own", "after a pause", "image", "PDF", "PDF/img");
  PausingManager pausing;
  measure(manager, pausing, "png-image", qt::make_label_png(812, 1218), count);
  measure(manager, pausing, "jpg-image", qt::make_label_jpeg(812, 1218), count);
  std::printf("\ngoals: agent's own work < 25 ms per label; PDF < 2 x the image file\n");
  return 0;
}
