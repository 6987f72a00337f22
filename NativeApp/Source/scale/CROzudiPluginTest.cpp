/*
 * Tests CROzudiPlugin and CROzudiPluginLoader against simulator libraries built for the tests.
 * These are the standard sim plus variants with an old version, a missing export, no zeroing
 * capability, throwing exports or a load marker. The ScaleTest fixture supplies a sandbox and the
 * environment variables the simulators read: scale names, which export throws and where marks go.
 * It also supplies a control path whose SimControl state records what the library was asked to do.
 * Each plug-in or loader is made inside its test or loop case, so libraries are unloaded between
 * cases.
 */
#include "scale/CROzudiPlugin.h"
#include "scale/CROzudiPluginLoader.h"
#include "scale/testing/ScaleTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace qrl {
namespace {

using testing::library_in;
using testing::ScaleTest;
using testing::sim_folder;
using testing::SimControl;
using testing::variant_folder;

// The error line each caught exception writes, followed by the library path. Tests count exact
// matches to show one line per throw.
const std::string kExceptionLine = "An unhandled exception was thrown in the ROzudi Plugin: ";

size_t count_of(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

using CROzudiPluginTest = ScaleTest;

TEST_F(CROzudiPluginTest, VersionCheckAcceptsThreeAndLater) {
  struct Case {
    std::string folder;
    bool accepted;
  };
  // The missing folder holds no library, so loading fails before any version is asked for.
  const Case cases[] = {
      {variant_folder("version-2.9"), false}, {variant_folder("version-3.0"), true},
      {variant_folder("version-4.0"), true},  {sim_folder(), true},
      {sandbox.path("no-library/"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CROzudiPlugin::version_accepted(library_in(c.folder)), c.accepted) << c.folder;
  }
}

TEST_F(CROzudiPluginTest, FindScaleRefusesWhatCannotBeUsed) {
  struct Case {
    std::string folder;
    int32_t status;
  };
  // The no-uninstall variant passes the version check yet fails to bind, which find_scale also
  // reports as rozudi_not_found.
  const Case cases[] = {
      {variant_folder("version-2.9"), rozudi_not_found},
      {variant_folder("no-uninstall"), rozudi_not_found},
      {sandbox.path("no-library/"), rozudi_not_found},
      {variant_folder("version-3.0"), rozudi_ok},
      {variant_folder("version-4.0"), rozudi_ok},
  };
  for (const Case& c : cases) {
    CROzudiPluginLoader loader;
    CROzudiPlugin* plugin = nullptr;
    // An empty scale name skips the name search, so only loading and binding decide the result.
    EXPECT_EQ(loader.find_scale(library_in(c.folder), "", plugin), c.status) << c.folder;
    EXPECT_EQ(plugin != nullptr, c.status == rozudi_ok) << c.folder;
    if (plugin != nullptr) {
      EXPECT_TRUE(plugin->is_bound()) << c.folder;
    }
  }
}

TEST_F(CROzudiPluginTest, MissingExportLeavesNothingBound) {
  CROzudiPlugin plugin(library_in(variant_folder("no-uninstall")));
  // The version check needs one export, while binding needs all 15.
  EXPECT_TRUE(CROzudiPlugin::version_accepted(plugin.path()));
  EXPECT_FALSE(plugin.bind());
  EXPECT_FALSE(plugin.loaded());
  EXPECT_FALSE(plugin.is_bound());
  int32_t count = 0;
  // Status calls refuse at once when the plug-in is not bound.
  EXPECT_EQ(plugin.scale_count(count), rozudi_not_bound);
}

TEST_F(CROzudiPluginTest, BindIsIdempotentAndUnloadForgets) {
  CROzudiPlugin plugin(library_in(sim_folder()));
  ASSERT_TRUE(plugin.bind());
  // The second bind answers true without loading again.
  EXPECT_TRUE(plugin.bind());
  int32_t count = 0;
  EXPECT_EQ(plugin.scale_count(count), rozudi_ok);
  EXPECT_EQ(count, 1);
  plugin.unload();
  EXPECT_FALSE(plugin.is_bound());
  EXPECT_EQ(plugin.scale_count(count), rozudi_not_bound);
}

TEST_F(CROzudiPluginTest, FindScaleMatchesNamesAndUnloadsOnMiss) {
  // Holds two scale names separated by ';', which the sim offers as its scales.
  environment.set("SCALE_SIM_SCALES", "Alpha 5lb;Beta 70lb");
  const std::string path = library_in(sim_folder());
  CROzudiPluginLoader loader;
  CROzudiPlugin* plugin = nullptr;
  ASSERT_EQ(loader.find_scale(path, "Beta 70lb", plugin), rozudi_ok);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(loader.size(), 1u);

  CROzudiPlugin* missed = nullptr;
  // A name no scale has leaves the out pointer alone and unloads the plug-in found before, which
  // plugin still points at.
  EXPECT_EQ(loader.find_scale(path, "Gamma", missed), rozudi_not_found);
  EXPECT_EQ(missed, nullptr);
  EXPECT_FALSE(plugin->loaded());
  EXPECT_EQ(loader.size(), 1u);  // the same path is not added twice

  // The same list entry is bound again on the next search.
  EXPECT_EQ(loader.find_scale(path, "Alpha 5lb", plugin), rozudi_ok);
  EXPECT_TRUE(plugin->is_bound());
}

TEST_F(CROzudiPluginTest, PositionOutsideTheListIsOutOfRange) {
  CROzudiPluginLoader loader;
  CROzudiPlugin* plugin = nullptr;
  EXPECT_EQ(loader.plugin_at(0, plugin), rozudi_index_out_of_range);
  EXPECT_EQ(loader.plugin_at(-1, plugin), rozudi_index_out_of_range);
  // find_scale() runs prepare() itself and adds the first plug-in at position 0.
  ASSERT_EQ(loader.find_scale(library_in(sim_folder()), "", plugin), rozudi_ok);
  EXPECT_TRUE(loader.prepared());
  EXPECT_EQ(loader.plugin_at(0, plugin), rozudi_ok);
  EXPECT_EQ(loader.plugin_at(1, plugin), rozudi_index_out_of_range);
}

// Binds the library in folder and opens its first scale.
void open_first_scale(CROzudiPlugin& plugin) {
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(plugin.bind());
  std::string name;
  ASSERT_EQ(plugin.scale_name(0, name), rozudi_ok);
  int32_t index = -1;
  ASSERT_EQ(plugin.silent_install(name, index), rozudi_ok);
  // open() gets the index that silent_install() gave, not a list position.
  ASSERT_EQ(plugin.open(index, &scale_state::on_scale_event), rozudi_ok);
  EXPECT_EQ(plugin.scale_index(), index);
}

TEST_F(CROzudiPluginTest, CalibrateNeedsTheZeroingCapability) {
  struct Case {
    std::string folder;
    uint32_t capabilities;
    int32_t status;
    const char* calibrations;
  };
  const Case cases[] = {
      {sim_folder(), 3, rozudi_ok, "1"},
      {variant_folder("no-zero"), 2, rozudi_cannot_zero, "0"},
  };
  for (const Case& c : cases) {
    CROzudiPlugin plugin(library_in(c.folder));
    open_first_scale(plugin);
    EXPECT_EQ(plugin.capabilities(), c.capabilities) << c.folder;
    EXPECT_EQ(plugin.calibrate(), c.status) << c.folder;
    SimControl control(control_path());
    EXPECT_EQ(control.state("calibrations"), c.calibrations) << c.folder;
    EXPECT_EQ(plugin.close(), rozudi_ok);
  }
}

TEST_F(CROzudiPluginTest, FailedOpenKeepsTheIndexUntilClose) {
  CROzudiPlugin plugin(library_in(sim_folder()));
  ASSERT_TRUE(plugin.bind());
  // The sim refuses 99, so open() answers non-zero but still keeps the index.
  const int32_t status = plugin.open(99, &scale_state::on_scale_event);
  EXPECT_NE(status, rozudi_ok);
  EXPECT_EQ(plugin.scale_index(), 99);
  // Close hands 99 back to the library and then forgets it.
  plugin.close();
  EXPECT_EQ(plugin.scale_index(), -1);
  EXPECT_EQ(plugin.capabilities(), 0u);
}

TEST_F(CROzudiPluginTest, ValueCallsAnswerTheLibrarysValues) {
  CROzudiPlugin plugin(library_in(sim_folder()));
  open_first_scale(plugin);
  EXPECT_EQ(plugin.query_capabilities(), 3);
  EXPECT_EQ(plugin.button_count(), 2);
  // The sim records the active button in "active_buttons"; deactivating sets it back to 0.
  EXPECT_EQ(plugin.activate_button(2), rozudi_ok);
  SimControl control(control_path());
  EXPECT_EQ(control.state("active_buttons"), "2");
  EXPECT_EQ(plugin.deactivate_buttons(), rozudi_ok);
  EXPECT_EQ(control.state("active_buttons"), "0");
  // Here the sim gives back the accepted level, 4.
  EXPECT_EQ(plugin.set_error_level(4), 4);
  EXPECT_EQ(plugin.error_level(), 4);
  // A level the library refuses is still kept; the answer is 0.
  EXPECT_EQ(plugin.set_error_level(-2), 0);
  EXPECT_EQ(plugin.error_level(), -2);
}

TEST_F(CROzudiPluginTest, ExceptionsFromTheLibraryAreCaughtAndLoggedOnce) {
  struct Case {
    const char* throwing;
    std::function<int32_t(CROzudiPlugin&)> call;
    int32_t result;
  };
  const Case cases[] = {
      {"GetScaleCount",
       [](CROzudiPlugin& p) {
         int32_t n = 0;
         return p.scale_count(n);
       },
       7},
      {"GetScaleName",
       [](CROzudiPlugin& p) {
         std::string s;
         return p.scale_name(0, s);
       },
       7},
      {"OpenScale", [](CROzudiPlugin& p) { return p.open(0, &scale_state::on_scale_event); }, 7},
      {"CloseScale", [](CROzudiPlugin& p) { return p.close(); }, 7},
      {"SilentInstallScale",
       [](CROzudiPlugin& p) {
         int32_t i = 0;
         return p.silent_install("x", i);
       },
       7},
      {"CalibrateScale", [](CROzudiPlugin& p) { return p.calibrate(); }, 7},
      {"ActivateButton", [](CROzudiPlugin& p) { return p.activate_button(1); }, 7},
      {"DeActivateButtons", [](CROzudiPlugin& p) { return p.deactivate_buttons(); }, 7},
      {"GetScaleCapabilities", [](CROzudiPlugin& p) { return p.query_capabilities(); }, 0},
      {"GetButtonCount", [](CROzudiPlugin& p) { return p.button_count(); }, 0},
      {"SetError", [](CROzudiPlugin& p) { return p.set_error_level(3); }, 0},
  };
  // Each case opens a fresh plug-in first and only then makes the named export throw, so the
  // opening itself runs normally.
  const std::string path = library_in(variant_folder("throwing"));
  for (const Case& c : cases) {
    CROzudiPlugin plugin(path);
    open_first_scale(plugin);
    testing::CapturedLog log;
    environment.set("SCALE_SIM_THROW", c.throwing);
    // Status calls answer rozudi_not_bound (7) and value calls answer 0. CalibrateScale reaches
    // the library, which shows the throwing sim's scale has the zeroing capability.
    EXPECT_EQ(c.call(plugin), c.result) << c.throwing;
    environment.set("SCALE_SIM_THROW", "");
    // Exactly one exception line per throw, whichever export threw.
    EXPECT_EQ(count_of(log.texts(), kExceptionLine + path), 1u) << c.throwing;
    // After a throw, both open and close leave the scale forgotten.
    if (std::string(c.throwing) == "OpenScale" || std::string(c.throwing) == "CloseScale") {
      EXPECT_EQ(plugin.scale_index(), -1) << c.throwing;
    }
  }
}

TEST_F(CROzudiPluginTest, ThrowingVersionQueryIsNotAccepted) {
  const std::string path = library_in(variant_folder("throwing"));
  // Without SCALE_SIM_THROW the same library passes.
  EXPECT_TRUE(CROzudiPlugin::version_accepted(path));
  testing::CapturedLog log;
  environment.set("SCALE_SIM_THROW", "GetScalePlugInVersion");
  EXPECT_FALSE(CROzudiPlugin::version_accepted(path));
  EXPECT_EQ(count_of(log.texts(), kExceptionLine + path), 1u);
}

TEST_F(CROzudiPluginTest, ThrowingScaleCountFailsTheSearchAndUnloads) {
  const std::string path = library_in(variant_folder("throwing"));
  environment.set("SCALE_SIM_THROW", "GetScaleCount");
  CROzudiPluginLoader loader;
  CROzudiPlugin* plugin = nullptr;
  // The count throws inside match_scale, which unloads the plug-in but keeps it in the list at
  // position 0.
  EXPECT_EQ(loader.find_scale(path, "Quorlin Sim Scale", plugin), rozudi_not_found);
  ASSERT_EQ(loader.plugin_at(0, plugin), rozudi_ok);
  EXPECT_FALSE(plugin->loaded());
}

TEST_F(CROzudiPluginTest, OnlyTheAbsolutePathIsLoaded) {
  // A relative path would be found from the current folder.
  Poco::File(sandbox.path("plugins")).createDirectories();
  Poco::File(library_in(sim_folder())).copyTo(sandbox.path("plugins/"));
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(sandbox.root().c_str()), 0);
  platform::DynamicLibrary library;
  // Relative names are refused even though the current folder holds the file.
  EXPECT_FALSE(library.load("plugins/" + platform::shared_library_name(kScaleLibraryStem)));
  EXPECT_FALSE(library.load(platform::shared_library_name(kScaleLibraryStem)));
  EXPECT_FALSE(CROzudiPlugin::version_accepted("plugins/zavAroRarozEzo.so"));
  // The absolute path of the same copy loads.
  EXPECT_TRUE(library.load(library_in(sandbox.path("plugins/"))));
  // Restores the previous working folder so later tests are not affected.
  ASSERT_EQ(chdir(previous), 0);
  std::free(previous);
}

TEST_F(CROzudiPluginTest, TheBareNameIsNeverSearchedAlongLdLibraryPath) {
  // A library that leaves a mark whenever it is loaded, in a folder of
  // LD_LIBRARY_PATH; the plug-in folder holds no library.
  const std::string trap = sandbox.path("trap/"), marker = sandbox.path("loaded");
  Poco::File(trap).createDirectories();
  Poco::File(library_in(variant_folder("load-marker"))).copyTo(trap);
  environment.set("SCALE_SIM_LOAD_MARKER", marker);
  {
    platform::DynamicLibrary library;  // the mark works
    ASSERT_TRUE(library.load(library_in(trap)));
  }
  // Shows that the load-marker variant writes its mark, so the mark's absence later means no load
  // happened.
  ASSERT_TRUE(Poco::File(marker).exists());
  Poco::File(marker).remove();

  // The loader reads LD_LIBRARY_PATH when a process starts: the search runs in
  // a fresh process of this test program (which runs this test up to here
  // again, in a sandbox of its own, and exits 1 when the trap was loaded).
  environment.set("LD_LIBRARY_PATH", ":" + trap);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // The child exits with 0 only when the search failed and no mark was written, that is, when the
  // trap folder was never used to resolve the library.
  EXPECT_EXIT(
      {
        CROzudiPluginLoader loader;
        CROzudiPlugin* plugin = nullptr;
        const int32_t status = loader.find_scale(library_in(sandbox.path("empty/")), "", plugin);
        std::_Exit(status == rozudi_not_found && !Poco::File(marker).exists() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::testing::GTEST_FLAG(death_test_style) = "fast";
}

}  // namespace
}  // namespace qrl
