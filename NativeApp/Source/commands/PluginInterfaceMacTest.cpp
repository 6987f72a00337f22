// The plug-in interface's 1-based printer and tray numbers over a fake print
// backend: any 32-bit number the server sends is either in range or out of it.

#include "commands/plugin_interface_mac.h"
#include "product/PlatformInfo.h"

#include "FakePrintBackend.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>

namespace qrl {
namespace {

class PluginInterfaceMacTest : public testing::SandboxTest {
 protected:
  PluginInterfaceMacTest() {
    auto owned = std::make_unique<testing::FakePrintBackend>();
    backend = owned.get();
    backend->printers = {testing::sample_printer("a", "First"),
                         testing::sample_printer("b", "Second")};
    plugin = std::make_unique<plugin_interface_mac>(brand_quorlin, nullptr, sandbox.path("plugins"),
                                                    nullptr, std::move(owned));
  }

  testing::FakePrintBackend* backend;  // owned by the plug-in
  std::unique_ptr<plugin_interface_mac> plugin;
};

TEST_F(PluginInterfaceMacTest, PrinterAndTrayNumbersOfEveryRange) {
  const struct {
    int32_t which;
    const char* printer;  // "" when out of range
  } printers[] = {{1, "First"}, {2, "Second"}, {0, ""},       {3, ""},
                  {-1, ""},     {INT_MIN, ""}, {INT_MAX, ""}, {INT_MIN + 1, ""}};
  for (const auto& c : printers) {
    SCOPED_TRACE(c.which);
    const bool found = *c.printer != '\0';
    EXPECT_EQ(c.printer, plugin->printer_name(c.which));
    EXPECT_EQ(found, !plugin->printer_details(c.which, false).empty());
    EXPECT_EQ(found ? 2 : 0, plugin->printer_tray_count(c.which));
    EXPECT_EQ(found ? "Fan-fold Stack" : "", plugin->printer_tray_name(c.which, 2));
    EXPECT_EQ(found ? 1 : 0, plugin->printer_default_tray(c.which));
    for (int32_t tray : {INT_MIN, 0, 3, INT_MAX})
      EXPECT_EQ("", plugin->printer_tray_name(c.which, tray));
  }
}

// "defaultPrinter" names a printer that "printerCount" counts: 0 (none) when
// there is no printer, the first one when CUPS has no default. The cases run
// in order over one plug-in, each a fresh reading of the printers.
TEST_F(PluginInterfaceMacTest, DefaultPrinterAgreesWithPrinterCount) {
  auto printer = [](const char* id, bool is_default) {
    Printer p = testing::sample_printer(id, id);
    p.is_default = is_default;
    return p;
  };
  const struct {
    const char* what;
    PrinterList printers;
    int32_t count;
    int32_t default_printer;
  } cases[] = {
      {"the second is the default", {printer("a", false), printer("b", true)}, 2, 2},
      {"all gone", {}, 0, 0},
      {"no default", {printer("a", false), printer("b", false)}, 2, 1},
      {"one, the default", {printer("a", true)}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend->printers = c.printers;
    plugin->update_printers();
    EXPECT_EQ(plugin->printer_count(), c.count);
    EXPECT_EQ(plugin->default_printer(), c.default_printer);
    EXPECT_EQ(plugin->printer_name(plugin->default_printer()).empty(), c.count == 0);
  }
}

}  // namespace
}  // namespace qrl
