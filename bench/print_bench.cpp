// Time from a "printImage" print command to the job handed to CUPS: a 4 x 6
// inch label at 203 dpi (812 x 1218 pixels, PNG), enciphered and signed with
// the development keys, printed through the whole road (decipher,
// authenticate, parse, decode, render the PDF page, submit) to a queue of a
// private cupsd. The queue is held, so CUPS' own filtering is not measured.
//
//   bench/print_bench [--benchmark_repetitions=5]

#include "AppConfig.h"
#include "PrintCommandMaker.h"
#include "PrivateCups.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "platform/PrintBackend.h"
#include "printing/PrintManager.h"

#include <benchmark/benchmark.h>

namespace {

using namespace qrl;
namespace testing = qrl::testing;

class NoPostback : public IPrintJobNotification {
 public:
  uint16_t print_completed(const PrintOptions&) override { return 0; }
};

class NoDownloads : public BrowserUtil {
 public:
  void geturlnotify(const std::string&, PrintDownloadJob*) override {}
};

void BM_PrintCommandToCups(benchmark::State& state) {
  testing::Sandbox sandbox;
  testing::PrivateCups& cups = testing::PrivateCups::instance();
  cups.add_queue("bench", testing::test_data("qrl-label.ppd"), "Bench Label");
  cups.run({"cupsdisable", "bench"});  // jobs queue up without being filtered
  testing::use_print_keys(testing::development_print_keys());
  PrintManager manager(PrintBackend::create());

  std::string text = testing::print_command_text(
      "png-image", "!Bench Label!, 203, \"Roll\", \"na_index-4x6_4x6in_borderless\"",
      testing::make_label_png(812, 1218), "https://postback.invalid/done");
  auto sealed = testing::seal_print_command(text, testing::development_print_keys());
  NoPostback postback;
  NoDownloads downloads;
  for (auto _ : state) {
    auto result = manager.print_image(sealed.print, sealed.printx, {postback, downloads});
    if (result.second != "succeeded") state.SkipWithError(result.second.c_str());
  }
  cups.run({"cancel", "-a", "bench"});
  state.counters["command_bytes"] = double(sealed.print.size());
}
BENCHMARK(BM_PrintCommandToCups)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
