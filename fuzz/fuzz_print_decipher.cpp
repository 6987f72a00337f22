// Print-command deciphering and everything after it: "print" and "printx"
// as the print manager receives them, through deciphering, authentication,
// the grammar, the print options and the image, to a print backend that
// only records the page. The first byte picks the input's form: even, the
// rest is a command text, sealed here as the service seals it (it must open
// to the same text); odd, the rest is "print" and "printx" themselves,
// separated by a newline.

#include "FakePrintBackend.h"
#include "FuzzSupport.h"
#include "PrintCommandMaker.h"
#include "PrintStandIns.h"
#include "base/AppConfig.h"
#include "platform/PrintBackend.h"
#include "printing/PrintCommandKeys.h"
#include "printing/PrintManager.h"

#include <cstdio>
#include <cstdlib>

namespace {

qrl::testing::PrintCommandKeyText g_keys;

}  // namespace

void qrl::fuzz::prepare() {
  g_keys = qrl::testing::print_keys_from_file(qrl::fuzz::source_root() +
                                              "/NativeApp/resources-dev/development-keys.json");
  qrl::app_config().setString("security.print_command_key", g_keys.command_key);
  qrl::app_config().setString("security.print_auth_unwrap_key", g_keys.auth_unwrap_key);
  qrl::app_config().setString("security.print_auth_key_block", g_keys.auth_key_block);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string print, printx;
  if (data[0] % 2 == 0) {
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto sealed = qrl::testing::seal_print_command(text, g_keys);
    std::string opened;
    if (!qrl::PrintCommandKeys::from_config(qrl::app_config())
             .open(sealed.print, sealed.printx, opened) ||
        opened != text) {
      qrl::fuzz::fail("a sealed command does not open to its text");
    }
    print = sealed.print;
    printx = sealed.printx;
  } else {
    const auto parts = qrl::fuzz::split(data + 1, size - 1, "\n", 2);
    print = parts[0];
    printx = parts[1];
  }
  auto* backend = new qrl::testing::FakePrintBackend;
  backend->printers = {qrl::testing::sample_printer("label", "Label Printer"),
                       qrl::testing::sample_printer("office", "Office Printer")};
  // Nothing fetched or posted back while fuzzing.
  qrl::PrintManager manager{std::unique_ptr<qrl::platform::PrintBackend>(backend),
                            qrl::testing::offline_transfers()};
  const std::string status = manager.print_image(print, printx).second;
  // The outcome always reaches the status the server reads.
  if (status != "succeeded" && status.rfind("failed: ", 0) != 0) {
    qrl::fuzz::fail("print status \"%s\" after a print", status.c_str());
  }
  return 0;
}
