// The desktop agent as a user drives it, in a desktop session of its own
// (tests/support/desktop-session: a private session bus and X server): the
// built bin/quorlin-connect with a display, its tray item registered with a
// stand-in StatusNotifierWatcher, its menu read and clicked over
// com.canonical.dbusmenu, its dialogs answered with key presses (xdotool).
// Screenshots of the dialogs go to <build>/tests/desktop-screens.

#include "AgentProcess.h"
#include "DesktopSession.h"
#include "KovaSim.h"
#include "PrintCommandMaker.h"
#include "PrivateCups.h"
#include "SignInFiles.h"
#include "TestEnvironment.h"
#include "TestImages.h"
#include "product/PlatformInfo.h"
#include "scale/testing/ScaleTestSupport.h"
#include "shell/desktop/Autostart.h"
#include "shell/desktop/Dialogs.h"
#include "shell/desktop/GtkWindows.h"
#include "shell/desktop/UiThread.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace qrl {
namespace {

namespace qt = qrl::testing;
using Agent = qt::AgentProcess;
using qt::FakeStatusNotifierWatcher;
using qt::TrayMenu;

// The login pages' background colours, as import writes them.
const char* const k_quorlin_band = "#E8F1FB";
const char* const k_belvane_band = "#EAF5EF";
const char* const k_error_band = "#FBECEC";  // the window's own page for a page not shown
const char* const k_forgot_username = "https://help.example.test/forgot-user-name";
const char* const k_forgot_password = "https://help.example.test/forgot-password";

// The tray menu's labels (the separator before the last is not one): the
// state, Launch, Status…, Sign In or Sign Out, Exit.
std::vector<std::string> menu_labels(const std::string& state, const std::string& sign,
                                     const std::string& launch = "Quorlin",
                                     const std::string& app = "Quorlin Connect") {
  return {state, "Launch " + launch, "Status\u2026", sign, "Exit " + app};
}
const std::vector<std::string> k_signed_in_menu = menu_labels("Signed in as demo", "Sign Out");
// A transfer sign-in whose answer names no user shows no name.
const std::vector<std::string> k_transfer_signed_in_menu = menu_labels("Signed in", "Sign Out");
const std::vector<std::string> k_signed_out_menu = menu_labels("Not signed in", "Sign In");
const std::vector<std::string> k_waiting_menu =
    menu_labels("Waiting for the service\u2026", "Sign Out");

// A weight as the status says it: "13.4 oz (0 lb 13.4 oz)".
std::string weight_words(int tenths) {
  const std::string ounces = std::to_string(tenths % 160 / 10) + "." + std::to_string(tenths % 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " oz (" +
         std::to_string(tenths / 160) + " lb " + ounces + " oz)";
}

// Polls check every 50 ms for up to 20 s.
bool eventually(const std::function<bool()>& check) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The colour of a pixel of the window; by default near its top left
// corner, outside the form.
std::string pixel(const std::string& window, int x = 4, int y = 4) {
  return qt::run_command("timeout 20 import -window " + window + " -crop 1x1+" + std::to_string(x) +
                         "+" + std::to_string(y) +
                         " -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\\{6\\}' | head -1");
}

// True once the window shows a page of that background: the page is drawn.
bool wait_for_page(const std::string& window, const std::string& band) {
  return eventually([&] { return pixel(window) == band; });
}

// The Quorlin page's Sign In button: its colour says whether a sign-in runs.
bool wait_for_button(const std::string& window, const std::string& colour) {
  return eventually([&] { return pixel(window, 100, 352) == colour; });
}

// Another visible window named like the sign-in window (a dialog above it).
std::string second_window(const std::string& window) {
  return qt::run_command(
      "for i in $(seq 200); do xdotool search --onlyvisible --name '^Quorlin Connect$' | grep "
      "-vx " +
      window + " && break; sleep 0.1; done");
}

bool window_gone(const std::string& window) {
  return eventually([&] {
    const std::string shown =
        qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$' 2>/dev/null");
    return shown.find(window) == std::string::npos;
  });
}

// Whether the X window dialog is transient for the X window parent.
bool transient_for(const std::string& dialog, const std::string& parent) {
  std::ostringstream id;
  id << std::hex << std::stoul(parent);
  return qt::run_command("xprop -id " + dialog + " WM_TRANSIENT_FOR").find("0x" + id.str()) !=
         std::string::npos;
}

// WebKit's processes below the agent: "pid name" lines, empty when none.
std::string web_processes(int agent) {
  std::map<int, std::pair<int, std::string>> processes;
  std::istringstream table(qt::run_command("ps -e -o pid=,ppid=,comm="));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    int pid = 0, parent = 0;
    std::string name;
    if (fields >> pid >> parent >> name) processes[pid] = {parent, name};
  }
  std::string found;
  for (const auto& [pid, process] : processes) {
    if (process.second.rfind("WebKit", 0) != 0) continue;
    for (int up = process.first; up > 1 && processes.count(up); up = processes[up].first)
      if (up == agent) {
        found += std::to_string(pid) + " " + process.second + "\n";
        break;
      }
  }
  return found;
}

// The agent's sign-in window programs (quorlin-connect-signin): their ids.
std::vector<std::string> sign_in_programs(int agent) {
  std::vector<std::string> found;
  std::istringstream table(qt::run_command("ps -e -o pid=,ppid=,args="));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string pid, program;
    int parent = 0;
    if (fields >> pid >> parent >> program && parent == agent && program.size() >= 22 &&
        program.compare(program.size() - 22, 22, "quorlin-connect-signin") == 0)
      found.push_back(pid);
  }
  return found;
}

// The sign-in window's program of the agent, once there is one; 0 after
// 20 s without. An earlier program (other_than) may still be closing.
int sign_in_program(int agent, int other_than = 0) {
  int pid = 0;
  eventually([&] {
    for (const std::string& program : sign_in_programs(agent))
      if (std::stoi(program) != other_than) pid = std::stoi(program);
    return pid != 0;
  });
  return pid;
}

// An element of a page or window whose text or name is text.
bool has_text(const std::vector<qt::AccessibleNode>& nodes, const std::string& text) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const qt::AccessibleNode& node) {
    return node.showing && (node.text == text || node.name == text);
  });
}

// The page's entry labelled name.
const qt::AccessibleNode* field(const std::vector<qt::AccessibleNode>& nodes,
                                const std::string& name) {
  for (const qt::AccessibleNode& node : nodes)
    if ((node.role == "entry" || node.role == "password text") && node.name == name) return &node;
  return nullptr;
}

bool wait_for_no_web_process(int agent) {
  return eventually([&] { return web_processes(agent).empty(); });
}

// Types the user name and the password into the login page, whose user name
// field has the focus, and presses Enter.
void type_credentials(const std::string& window, const std::string& user,
                      const std::string& password) {
  qt::press_keys(window, "ctrl+a");
  qt::run_command("xdotool type --delay 5 '" + user +
                  "' && xdotool key Tab && xdotool type --delay 5 '" + password +
                  "' && xdotool key Return");
}

std::string screens_folder() {
  const std::string folder =
      qt::app_root() +
      (qt::wayland_session() ? "/tests/desktop-screens-wayland/" : "/tests/desktop-screens/");
  Poco::File(folder).createDirectories();
  return folder;
}

// The tests that need no X: they find windows through the accessibility
// tree, click the menu over D-Bus and answer dialogs through their
// accessible buttons. Under Wayland only they run.
bool runs_without_x() {
  static const std::set<std::string> names = {
      "TrayItemMenuAndIconPerBrandSignedOut",
      "TheAgentItsWindowAndItsDialogsWorkWithoutX",
      "WithoutATrayHostANotificationOrTheWindowKeepsTheAgentReachable",
      "TheStatusWindowShowsPrintersTheLiveWeightAndTheLastPrint",
  };
  return names.count(::testing::UnitTest::GetInstance()->current_test_info()->name()) > 0;
}

class DesktopTest : public qt::SandboxTest {
 protected:
  DesktopTest() : sim(sandbox.path("certs")) {
    qt::write_file(opener(), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + opened_file() + "\n");
    Poco::File(opener()).setExecutable(true);
  }
  void SetUp() override {
    if ((!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ||
        !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a display and a session bus: run under tests/support/desktop-session";
    if (qt::wayland_session() && !runs_without_x())
      GTEST_SKIP() << "drives windows with xdotool or X requests, which a Wayland session "
                      "without X does not have; the X11 run covers it";
    configure();
    watcher = std::make_unique<FakeStatusNotifierWatcher>();
    wait_for_no_agent();
  }
  ~DesktopTest() override { unsetenv("BRAND"); }

  // SSO.json of the brand folder: kova-sim, the opener, and extra members.
  void configure(const Poco::JSON::Object::Ptr& resources = nullptr, bool message_box = false,
                 const std::string& brand = "Quorlin") {
    Poco::JSON::Object::Ptr configuration = qt::sim_configuration(sim);
    Poco::JSON::Object::Ptr shell = new Poco::JSON::Object;
    shell->set("open_url_command", opener());
    configuration->set("shell", shell);
    Poco::JSON::Object::Ptr urls = new Poco::JSON::Object(*configuration->getObject("urls"));
    urls->set("forgot_username", k_forgot_username);
    urls->set("forgot_password", k_forgot_password);
    configuration->set("urls", urls);
    if (resources) configuration->set("Resources", resources);
    if (message_box) configuration->set("message_box", true);
    if (adjust) adjust(*configuration);
    qt::write_sso_file(brand_folder(brand), configuration);
  }
  std::string brand_folder(const std::string& brand = "Quorlin") const {
    return sandbox.home() + "/.local/share/" + brand;
  }
  std::string opener() const { return sandbox.path("open-url.sh"); }
  std::string opened_file() const { return sandbox.path("opened.txt"); }
  bool wait_for_opened(size_t count) const {
    return eventually([&] { return qt::read_lines(opened_file()).size() >= count; });
  }
  std::string stored_session() const { return qt::read_settings(brand_folder())->SessionID; }

  // Signs in as demo with the headless agent and ends it: the desktop
  // agent then starts with stored tokens.
  void store_tokens() {
    Agent agent({"--headless"});
    agent.write("demo\ndemo-password\n");
    ASSERT_TRUE(agent.wait_for_line("Signed in as demo."));
    agent.signal(SIGTERM);
    ASSERT_EQ(agent.wait(), 0);
    ASSERT_NE(stored_session(), "");
  }

  // A stored sign-in, and outage notices after 2 s instead of a minute.
  void store_tokens_with_quick_outage_notices() {
    adjust = [](Poco::JSON::Object& configuration) {
      configuration.getObject("shell")->set("outage_notice_seconds", 2);
    };
    configure();
    store_tokens();
  }

  // While the bus still names an agent that ended, it takes the next one
  // for a second start.
  void wait_for_no_agent() {
    for (const char* name : {"com.quorlin.Connect", "com.belvane.Connect"})
      if (!qt::wait_until_name_free(name)) ADD_FAILURE() << name << " stays owned";
  }

  // Starts the desktop agent and waits for its tray item.
  std::unique_ptr<TrayMenu> start(std::unique_ptr<Agent>& agent) {
    wait_for_no_agent();
    const size_t before = watcher->item_count();
    agent = std::make_unique<Agent>(std::vector<std::string>{});
    FakeStatusNotifierWatcher::Item item;
    if (!watcher->wait_for_item(item, before)) {
      agent->signal(SIGTERM);
      const int status = agent->wait();
      std::string output;
      for (const std::string& line : agent->output()) output += line + "\n";
      ADD_FAILURE() << "no tray item; the agent ended with " << status << ":\n"
                    << output << agent->errors();
      return nullptr;
    }
    return std::make_unique<TrayMenu>(item);
  }

  // An installer named for a company: the login page is the single sign-on
  // page login_url (naming "<company-name>"), kova-sim's web page unless
  // given, with kova-sim's CA trusted or not.
  void configure_single_sign_on(bool trusted, std::string login_url = {}) {
    if (login_url.empty()) login_url = sim.https_url() + "/webpostage/home?company=<company-name>";
    adjust = [this, trusted, login_url](Poco::JSON::Object& configuration) {
      configuration.set("QRLConnectInstallerPath", "/home/u/Downloads/quorlin-sso-acme-sso.deb");
      configuration.getObject("urls")->set("sso_login_url", login_url);
      configuration.getObject("connection")->set("ca_file", trusted ? sim.ca_file() : "");
    };
    configure();
  }

  // Starts the desktop agent signed out; the sign-in window's id once it
  // shows the login page of that background, empty otherwise.
  std::string start_at_login_page(std::unique_ptr<Agent>& agent, std::unique_ptr<TrayMenu>& menu,
                                  const std::string& band = k_quorlin_band,
                                  const std::string& title = "^Quorlin Connect$") {
    menu = start(agent);
    if (!menu) return {};
    const std::string window = qt::wait_for_window(title);
    if (window.empty() || !wait_for_page(window, band)) return {};
    return window;
  }

  qt::KovaSim sim;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher;
  // Changes the configuration configure writes, when set.
  std::function<void(Poco::JSON::Object&)> adjust;
};

TEST_F(DesktopTest, TrayItemMenuAndIconPerBrandSignedOut) {
  struct Case {
    const char* brand_variable;  // BRAND
    const char* brand_name;      // Resources.Brand_Name
    const char* folder;
    const char* icon;
    const char* autostart;
  };
  // The last row names another brand than BRAND: BRAND wins, the icon
  // follows Resources.Brand_Name, and the agent runs on.
  const Case cases[] = {
      {"", "QUORLIN", "Quorlin", "com.quorlin.Connect-signed-out", "com.quorlin.Connect.desktop"},
      {"Belvane", "Belvane", "Belvane", "com.belvane.Connect-signed-out",
       "com.belvane.Connect.desktop"},
      {"", "Belvane", "Quorlin", "com.belvane.Connect-signed-out", "com.quorlin.Connect.desktop"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.brand_name);
    setenv("BRAND", row.brand_variable, 1);
    Poco::JSON::Object::Ptr resources = new Poco::JSON::Object;
    resources->set("Brand_Name", row.brand_name);
    resources->set("Launch_App_Name", "Postage Web");
    resources->set("Application_Name", "Label Agent");
    configure(resources, false, row.folder);
    std::unique_ptr<Agent> agent;
    auto menu = start(agent);
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->wait_for_labels(
        menu_labels("Not signed in", "Sign In", "Postage Web", "Label Agent")));
    EXPECT_EQ(menu->item_property("IconName"), row.icon);
    EXPECT_TRUE(
        Poco::File(std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/" + row.autostart)
            .exists());
    // Signed out, the sign-in window is up.
    EXPECT_NE(qt::wait_for_window("^Label Agent$"), "");
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0) << agent->errors();
  }
}

TEST_F(DesktopTest, SignInThroughTheLoginPageAfterARefusal) {
  adjust = [](Poco::JSON::Object& configuration) {
    Poco::JSON::Object::Ptr logging = new Poco::JSON::Object;
    logging->set("level", "information");
    logging->set("log_http_transactions", true);
    configuration.set("logging", logging);
  };
  configure();
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  EXPECT_FALSE(web_processes(agent->pid()).empty());
  qt::save_screenshot(window, screens_folder() + "login-page-quorlin.png");
  // The user name has the focus; Tab leads to the password, Enter signs in.
  type_credentials(window, "demo", "wrong");
  const std::string error = second_window(window);
  ASSERT_NE(error, "");
  qt::save_screenshot(error, screens_folder() + "sign-in-refused.png");
  EXPECT_TRUE(sim.wait_for_request("authorize", 10));
  qt::press_keys(error, "Return");
  ASSERT_TRUE(window_gone(error));
  // The window stays, the password field still has the focus.
  EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), window);
  EXPECT_EQ(stored_session(), "");
  const long long since = sim.last_seq();
  qt::press_keys(window, "ctrl+a");
  qt::run_command("xdotool type --delay 5 demo-password && xdotool key Return");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  EXPECT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out")) << "no session";
  // The window went with its web view: no web process stays behind.
  EXPECT_TRUE(wait_for_no_web_process(agent->pid())) << web_processes(agent->pid());
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
  // Both sign-ins came before any session, and both are in the log file.
  std::vector<std::string> logs;
  for (Poco::DirectoryIterator it(sandbox.home() + "/.local/state/Quorlin"), end; it != end; ++it)
    logs.push_back(it->path());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = qt::read_file(logs[0]);
  const std::string request =
      " " + Poco::URI(sim.url("authenticate_device")).getPath() + " HTTP/1.1";
  const size_t first = log.find(request);
  ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find(request, first + 1), std::string::npos) << "the refused sign-in too";
}

// The window is a program of its own. Killed, it takes neither the agent
// nor its tray along: the user is told, and Sign In opens a new window,
// through which the sign-in works; the program ends with the window.
TEST_F(DesktopTest, AKilledSignInWindowIsToldAndOpensAgainAndNoneStaysAfterSignIn) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  std::vector<std::string> programs = sign_in_programs(agent->pid());
  ASSERT_EQ(programs.size(), 1u);
  qt::run_command("kill -KILL " + programs.front());
  ASSERT_TRUE(window_gone(window));
  const std::string message = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(message, "");
  qt::save_screenshot(message, screens_folder() + "sign-in-window-stopped.png");
  qt::press_keys(message, "Return");
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  ASSERT_TRUE(menu->click("Sign In"));
  const std::string again = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(again, "");
  ASSERT_TRUE(wait_for_page(again, k_quorlin_band));
  qt::press_keys(again, "ctrl+a");
  qt::run_command(
      "xdotool type --delay 5 demo && xdotool key Tab && xdotool type --delay 5 demo-password "
      "&& xdotool key Return");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  EXPECT_TRUE(eventually([&] { return sign_in_programs(agent->pid()).empty(); }));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

TEST_F(DesktopTest, TheBannerOfASignInThroughThePageMustBeAccepted) {
  Poco::JSON::Object::Ptr account = new Poco::JSON::Object;
  account->set("user", "banner");
  account->set("password", "banner-password");
  account->set("security_policy_id", 2);
  account->set("banner_text", "For authorized use only.");
  sim.add_account(account);
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  type_credentials(window, "banner", "banner-password");
  // Cancel: refused, the page stays for another try.
  std::string banner = second_window(window);
  ASSERT_NE(banner, "");
  qt::press_keys(banner, "Escape");
  ASSERT_TRUE(window_gone(banner));
  EXPECT_TRUE(wait_for_button(window, "#0B5CAD"));
  EXPECT_EQ(stored_session(), "");
  qt::press_keys(window, "Return");
  banner = second_window(window);
  ASSERT_NE(banner, "");
  qt::press_keys(banner, "Return");
  EXPECT_TRUE(menu->wait_for_labels(menu_labels("Signed in as banner", "Sign Out")));
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, ASecondSignInWhileOneRunsIsIgnored) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  ASSERT_TRUE(wait_for_button(window, "#0B5CAD"));
  // The refusal comes slowly; meanwhile the page shows the sign-in runs,
  // and Enter pressed again does nothing.
  Poco::JSON::Object::Ptr slow = new Poco::JSON::Object;
  slow->set("endpoint", "authorize");
  slow->set("delay_ms", 3000);
  slow->set("times", 1);
  sim.call("POST", "/responses", slow);
  type_credentials(window, "demo", "wrong");
  ASSERT_TRUE(wait_for_button(window, "#8A94A0"));
  qt::save_screenshot(window, screens_folder() + "sign-in-working.png");
  qt::run_command("xdotool key Return");
  const std::string error = second_window(window);
  ASSERT_NE(error, "");
  qt::press_keys(error, "Return");
  ASSERT_TRUE(window_gone(error));
  EXPECT_TRUE(wait_for_button(window, "#0B5CAD"));
  // Had the second Enter been taken, its refusal would come before this
  // sign-in.
  qt::press_keys(window, "ctrl+a");
  qt::run_command("xdotool type --delay 5 demo-password && xdotool key Return");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  EXPECT_EQ(sim.requests("authorize")->size(), 2u);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, TheSingleSignOnPageIsShownOnlyWithATrustedCertificate) {
  // Untrusted first: kova-sim's throw-away CA is not in the system's store.
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    configure_single_sign_on(trusted);
    std::unique_ptr<Agent> agent;
    auto menu = start(agent);
    ASSERT_TRUE(menu);
    const std::string window = qt::wait_for_window("^Quorlin Connect$");
    ASSERT_NE(window, "");
    if (trusted) {
      EXPECT_TRUE(sim.wait_for_request("webpostage_page", 20));
      // Its heading drawn (dark text), on a page that is not ours.
      EXPECT_TRUE(eventually([&] {
        return qt::run_command("timeout 20 import -window " + window +
                               " -format '%[fx:minima<0.3]' info:") == "1";
      }));
      EXPECT_NE(pixel(window), k_error_band);
      qt::save_screenshot(window, screens_folder() + "sign-in-single-sign-on.png");
    } else {
      // Our own page says why, rather than a blank window; the server never
      // saw a request.
      EXPECT_TRUE(wait_for_page(window, k_error_band)) << pixel(window);
      qt::save_screenshot(window, screens_folder() + "sign-in-untrusted-certificate.png");
      EXPECT_EQ(sim.requests("webpostage_page")->size(), 0u);
    }
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
    // The window's program ends after the agent: the next round must not
    // find this window.
    EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  }
}

// A loopback port nothing listens on (as far as anything can tell).
int unused_port() {
  Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
  return socket.address().port();
}

// A page that cannot be reached, or whose web process dies, leaves our own
// page saying why, never a blank or frozen window. WebKit does not connect
// to some ports at all (port 1 among them) and then reports no failure: the
// load just finishes on an empty page.
TEST_F(DesktopTest, APageThatFailsIsReplacedByOursSayingWhy) {
  struct Case {
    const char* what;
    int port;  // of the single sign-on page; 0: the login page, whose web process is killed
  };
  const Case cases[] = {{"nothing listens", unused_port()},
                        {"a port WebKit refuses", 1},
                        {"the web process killed", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    adjust = [&c](Poco::JSON::Object& configuration) {
      if (c.port == 0) return;
      configuration.set("QRLConnectInstallerPath", "/home/u/Downloads/quorlin-sso-acme-sso.deb");
      configuration.getObject("urls")->set(
          "sso_login_url",
          "https://127.0.0.1:" + std::to_string(c.port) + "/login?company=<company-name>");
    };
    configure();
    std::unique_ptr<Agent> agent;
    auto menu = start(agent);
    ASSERT_TRUE(menu);
    const std::string window = qt::wait_for_window("^Quorlin Connect$");
    ASSERT_NE(window, "");
    if (c.port == 0) {
      ASSERT_TRUE(wait_for_page(window, k_quorlin_band));
      std::istringstream processes(web_processes(agent->pid()));
      int killed = 0;
      for (std::string pid, name; processes >> pid >> name;)
        if (name.rfind("WebKitWeb", 0) == 0 && kill(std::stoi(pid), SIGKILL) == 0) ++killed;
      ASSERT_GT(killed, 0) << web_processes(agent->pid());
    }
    EXPECT_TRUE(wait_for_page(window, k_error_band)) << pixel(window);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
  }
}

TEST_F(DesktopTest, ATransferAuthenticatorLinkOfTheSingleSignOnPageSignsIn) {
  // The single sign-on page sends the browser on with an authenticator.
  sim.set_response("webpostage_page", 200,
                   "<html><body><a id='on' href='/webpostage/home?transferAuthenticator="
                   "demo-transfer&sso=1'>Continue</a><script>"
                   "document.getElementById('on').click()</script></body></html>",
                   "text/html", 1);
  configure_single_sign_on(true);
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->wait_for_labels(k_transfer_signed_in_menu));
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  const Poco::JSON::Array::Ptr sign_ins = sim.requests("authorize");
  ASSERT_EQ(sign_ins->size(), 1u);
  EXPECT_EQ(
      sign_ins->getObject(0)->getObject("headers")->optValue<std::string>("PeltaAuthToken", ""),
      "ZGVtby10cmFuc2Zlcg==");  // base64 of demo-transfer
  // The link itself was not loaded.
  EXPECT_EQ(sim.requests("webpostage_page")->size(), 1u);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// Single sign-on pages of kova-sim's control port (plain HTTP): the site
// http://127.0.0.1:<port> and, by its other name, another site
// http://localhost:<port>. Each page is a download; the single sign-on page
// is page.html of the first, for the company "acme".
std::string sign_on_site(const qt::KovaSim& sim) {
  return sim.control_url();
}
std::string other_site(const qt::KovaSim& sim) {
  return "http://localhost:" + std::to_string(sim.control_port());
}

// The download requests kova-sim saw for a page, as "path?query" (the
// fragment never reaches a server).
std::vector<std::string> page_requests(const qt::KovaSim& sim) {
  std::vector<std::string> seen;
  const Poco::JSON::Array::Ptr requests = sim.requests("download");
  for (size_t i = 0; i < requests->size(); ++i) {
    const auto request = requests->getObject(unsigned(i));
    const std::string query = request->optValue<std::string>("query", "");
    seen.push_back(request->optValue<std::string>("path", "") + (query.empty() ? "" : "?" + query));
  }
  return seen;
}

// Frames inside the single sign-on page, of another site, go to a
// transfer address of the page's own site and to the login page's sign-in
// anchor: they load there, and nothing signs in. The page's own hand-over
// afterwards (the main frame's) still does, never reaching the network.
TEST_F(DesktopTest, FramesInsideTheSingleSignOnPageNeverSignInButThePageItselfStillHandsOver) {
  const std::string site = sign_on_site(sim);
  sim.add_download(
      "page.html",
      "<!DOCTYPE html><html><body><h1>Single sign-on</h1>"
      "<a id='on' href='/download/page.html?transferAuthenticator=demo-transfer&amp;"
      "sso=1'>Continue</a><script>"
      // In a frame, the page only tells the window it got there.
      "if (window.top !== window) { parent.postMessage('landed', '*'); } else {"
      "  let landed = 0;"
      "  window.addEventListener('message', (e) => {"
      "    if (e.data === 'landed' && ++landed === 2) document.getElementById('on').click();"
      "  });"
      "  for (const to of ['transfer', 'anchor']) {"
      "    const frame = document.createElement('iframe');"
      "    frame.src = '" +
          other_site(sim) +
          "/download/frame.html?to=' + to;"
          "    document.body.appendChild(frame);"
          "  }"
          "}</script></body></html>",
      "text/html");
  sim.add_download(
      "frame.html",
      "<!DOCTYPE html><html><body><script>"
      "location.replace(location.search === '?to=transfer' ? '" +
          site + "/download/page.html?transferAuthenticator=frame-transfer&sso=1' : '" + site +
          "/download/page.html?company=acme#logintokova');"
          "</script></body></html>",
      "text/html");
  configure_single_sign_on(true, site + "/download/page.html?company=<company-name>");
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->wait_for_labels(k_transfer_signed_in_menu));
  // Gone with no message left behind: neither frame started a sign-in.
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  const Poco::JSON::Array::Ptr sign_ins = sim.requests("authorize");
  ASSERT_EQ(sign_ins->size(), 1u);
  EXPECT_EQ(
      sign_ins->getObject(0)->getObject("headers")->optValue<std::string>("PeltaAuthToken", ""),
      "ZGVtby10cmFuc2Zlcg==");  // base64 of demo-transfer
  // The page hands over only once both frames got where they went (each
  // tells it from there); the page's own hand-over never left.
  const std::vector<std::string> pages = page_requests(sim);
  const std::pair<const char*, long> loads[] = {
      {"/download/page.html?company=acme", 2},  // the window's, the second frame's
      {"/download/page.html?transferAuthenticator=frame-transfer&sso=1", 1},
  };
  for (const auto& [page, count] : loads)
    EXPECT_EQ(std::count(pages.begin(), pages.end(), page), count) << page;
  EXPECT_EQ(std::count_if(pages.begin(), pages.end(),
                          [](const std::string& page) {
                            return page.find("demo-transfer") != std::string::npos;
                          }),
            0);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// The single sign-on page sends the window on to another site serving the
// login page's fields, filled in, and its sign-in anchor: that page is not
// shown but opened in the browser, and nothing signs in.
TEST_F(DesktopTest, AnotherSitesPageWithLoginFieldsGoesToTheBrowserAndSignsNothingIn) {
  const std::string site = sign_on_site(sim);
  const std::string elsewhere = other_site(sim) + "/download/fields.html";
  sim.add_download("away.html",
                   "<!DOCTYPE html><html><body><script>location.replace('" + elsewhere +
                       "')</script></body></html>",
                   "text/html");
  sim.add_download("fields.html",
                   "<!DOCTYPE html><html><body>"
                   "<input id='txtUserName' value='demo'>"
                   "<input id='txtPassword' type='password' value='demo-password'>"
                   "<script>location.hash = 'logintokova'</script></body></html>",
                   "text/html");
  configure_single_sign_on(true, site + "/download/away.html?company=<company-name>");
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(wait_for_opened(1));
  EXPECT_EQ(qt::read_lines(opened_file()), std::vector<std::string>{elsewhere});
  EXPECT_EQ(sim.requests("authorize")->size(), 0u);
  EXPECT_EQ(menu->labels(), k_signed_out_menu);
  EXPECT_EQ(stored_session(), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// What the service answers to a refused sign-in of the page: a message the
// user reads in a dialog, or, for an account that signs in on the web site
// (codes 4 and 5), the web-postage page in the browser and no message.
TEST_F(DesktopTest, RefusedSignInsOfThePageSayWhyOrOpenTheWebSite) {
  for (const int code : {4, 5}) {
    Poco::JSON::Object::Ptr account = new Poco::JSON::Object;
    account->set("user", "web" + std::to_string(code));
    account->set("password", "web-password");
    account->set("login_error_code", code);
    sim.add_account(account);
  }
  struct Case {
    const char* user;
    const char* password;
    const char* message;  // empty: the web-postage page opens instead
  };
  const Case cases[] = {
      {"demo", "wrong", "The password you entered is invalid."},
      {"nobody", "wrong", "The username you entered is invalid."},
      {"web4", "web-password", ""},
      {"web5", "web-password", ""},
  };
  qt::AccessibilityOn accessibility;  // the dialog's text is read as a screen reader does
  for (const Case& row : cases) {
    SCOPED_TRACE(row.user);
    const size_t opened = qt::read_lines(opened_file()).size();
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TrayMenu> menu;
    const std::string window = start_at_login_page(agent, menu);
    ASSERT_NE(window, "");
    type_credentials(window, row.user, row.password);
    if (*row.message) {
      const std::string error = second_window(window);
      ASSERT_NE(error, "");
      // Shown by the sign-in window's program, above its window.
      EXPECT_EQ(qt::dialog_texts(sign_in_program(agent->pid())),
                (std::vector<std::string>{"Could not sign in", row.message}));
      qt::press_keys(error, "Return");
      ASSERT_TRUE(window_gone(error));
      EXPECT_EQ(qt::read_lines(opened_file()).size(), opened);
    } else {
      ASSERT_TRUE(wait_for_opened(opened + 1));
      EXPECT_EQ(qt::read_lines(opened_file()).back(), sim.url("webpostage"));
      // No dialog: the sign-in window is the only one.
      EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), window);
    }
    EXPECT_TRUE(wait_for_button(window, "#0B5CAD"));  // the sign-in has ended
    EXPECT_EQ(menu->labels(), k_signed_out_menu);
    EXPECT_EQ(stored_session(), "");
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
  }
}

// The close button only hides the sign-in window: the agent runs on in the
// tray, and a second start shows the window again and ends with status 0.
TEST_F(DesktopTest, ClosingTheWindowHidesItAndASecondStartShowsItAgain) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  qt::request_close(window);
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  // Still there: the tray item answers.
  EXPECT_EQ(menu->labels(), k_signed_out_menu);
  Agent second({});
  EXPECT_EQ(second.wait(), 0) << second.errors();
  EXPECT_EQ(second.output(), std::vector<std::string>{
                                 "Quorlin Connect is already running; it has been asked to open."});
  // A new sign-in program shows it: its window id may differ.
  const std::string again = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(again, "");
  EXPECT_TRUE(wait_for_page(again, k_quorlin_band));
  // Signed out, "Launch" opens the web site and the sign-in window.
  qt::request_close(again);
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  ASSERT_TRUE(menu->click("Launch Quorlin"));
  ASSERT_TRUE(wait_for_opened(1));
  EXPECT_EQ(qt::read_lines(opened_file()).back(), sim.url("webpostage"));
  const std::string shown = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(shown, "");
  EXPECT_TRUE(wait_for_page(shown, k_quorlin_band));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, ForgottenPasswordAndUserNameGoToTheBrowser) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  // From the user name: password, Sign In, then the two links.
  qt::press_keys(window, "Tab Tab Tab Return");
  ASSERT_TRUE(wait_for_opened(1));
  qt::press_keys(window, "Tab Return");
  ASSERT_TRUE(wait_for_opened(2));
  EXPECT_EQ(qt::read_lines(opened_file()),
            (std::vector<std::string>{k_forgot_username, k_forgot_password}));
  // The web view itself stayed on the login page.
  EXPECT_TRUE(wait_for_page(window, k_quorlin_band));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, EachBrandShowsItsOwnLoginPage) {
  struct Case {
    const char* brand;
    const char* band;
    const char* screenshot;
  };
  const Case cases[] = {{"Quorlin", k_quorlin_band, "login-page-quorlin.png"},
                        {"Belvane", k_belvane_band, "login-page-belvane.png"}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.brand);
    setenv("BRAND", row.brand, 1);
    configure(nullptr, false, row.brand);
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TrayMenu> menu;
    // Titled with the brand's program name.
    const std::string window =
        start_at_login_page(agent, menu, row.band, "^" + std::string(row.brand) + " Connect$");
    ASSERT_NE(window, "") << agent->errors();
    qt::save_screenshot(window, screens_folder() + row.screenshot);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
  }
}

TEST_F(DesktopTest, ARunningHeadlessAgentKeepsTheDesktopAgentOut) {
  Agent headless({"--headless"});
  headless.write("demo\ndemo-password\n");
  ASSERT_TRUE(headless.wait_for_line("Signed in as demo."));
  Agent desktop({});
  const std::string box = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(box, "");
  qt::press_keys(box, "Return");
  EXPECT_EQ(desktop.wait(), 3);
  EXPECT_NE(desktop.errors().find("Quorlin Connect is already running for this user."),
            std::string::npos);
  headless.signal(SIGTERM);
  EXPECT_EQ(headless.wait(), 0);
}

TEST_F(DesktopTest, AStartFailureIsAMessageBoxAndStatusOne) {
  // An installation without its Resources folder: no configuration to load.
  // Without the windows' module as well, the message box cannot show: the
  // terminal says so, and the agent ends all the same.
  for (const bool windows_module : {true, false}) {
    SCOPED_TRACE(windows_module ? "the message box" : "no windows module");
    const std::string root = sandbox.path(windows_module ? "broken" : "broken-no-windows");
    Poco::File(root + "/bin").createDirectories();
    Poco::File(qt::tools_dir() + "/quorlin-connect").copyTo(root + "/bin");
    Poco::File(qt::app_root() + "/lib").copyTo(root + "/lib");
    if (!windows_module) Poco::File(root + "/lib/quorlin-connect-windows.so").remove();
    Poco::Pipe errors;
    Poco::ProcessHandle agent =
        Poco::Process::launch(root + "/bin/quorlin-connect", {}, nullptr, nullptr, &errors);
    if (windows_module) {
      const std::string box = qt::wait_for_window("^Quorlin Connect$");
      ASSERT_NE(box, "");
      qt::save_screenshot(box, screens_folder() + "start-failure.png");
      qt::press_keys(box, "Return");
    }
    EXPECT_EQ(agent.wait(), 1);
    Poco::PipeInputStream stream(errors);
    std::string text;
    Poco::StreamCopier::copyToString(stream, text);
    EXPECT_NE(text.find("Could not load config file"), std::string::npos) << text;
    EXPECT_EQ(text.find("Reinstall the package quorlin-connect-desktop.") != std::string::npos,
              !windows_module)
        << text;
  }
}

TEST_F(DesktopTest, SignOutAsksFirstAndCancelChangesNothing) {
  store_tokens();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));

  ASSERT_TRUE(menu->click("Sign Out"));
  std::string question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  qt::save_screenshot(question, screens_folder() + "sign-out-question.png");
  qt::press_keys(question, "Escape");
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_EQ(menu->labels(), k_signed_in_menu);
  EXPECT_NE(stored_session(), "");

  ASSERT_TRUE(menu->click("Sign Out"));
  question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  qt::press_keys(question, "Return");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  EXPECT_EQ(stored_session(), "");
  EXPECT_TRUE(sim.wait_for_request("go_offline", 10));
  // Signed out, the sign-in window comes up.
  EXPECT_NE(qt::wait_for_window("^Quorlin Connect$"), "");
  ASSERT_TRUE(menu->click("Exit Quorlin Connect"));
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, ExitAndQuitSignalsEndWithStatusZeroKeepingTheTokens) {
  store_tokens();
  for (const char* how : {"menu", "SIGTERM", "SIGINT"}) {
    SCOPED_TRACE(how);
    const long long since = sim.last_seq();
    std::unique_ptr<Agent> agent;
    auto menu = start(agent);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
    ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
    if (std::string(how) == "menu")
      ASSERT_TRUE(menu->click("Exit Quorlin Connect"));
    else
      agent->signal(std::string(how) == "SIGTERM" ? SIGTERM : SIGINT);
    EXPECT_EQ(agent->wait(), 0) << agent->errors();
    EXPECT_NE(stored_session(), "");
  }
}

// Started before the service answers, with a stored sign-in: the menu says
// that it waits, no sign-in window asks for a password, and the agent signs
// in once the service answers.
TEST_F(DesktopTest, AStoredSignInWaitsForTheServiceWithoutAskingForAPassword) {
  store_tokens();
  const long long since = sim.last_seq();
  sim.set_response("authorize", 503, "down for maintenance", "text/plain", 1);
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->wait_for_labels(k_waiting_menu));
  EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), "");
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  EXPECT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// The application thread waits for a message box, which runs on the UI
// thread: a quit signal then must neither wait for the box nor for that
// thread's end on the UI thread. The box is answered as if dismissed, the
// agent ends with status 0 and the tokens kept, through the same breadcrumbs
// as any other end.
TEST_F(DesktopTest, AQuitSignalWhileAMessageBoxShowsEndsTheAgent) {
  store_tokens();
  configure(nullptr, true);
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_NE(qt::wait_for_window("^Quorlin Connect$"), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
  EXPECT_NE(stored_session(), "");
  const char* breadcrumbs = std::getenv("QRL_BREADCRUMB_FILE");
  ASSERT_NE(breadcrumbs, nullptr);
  const std::vector<std::string> lines = qt::read_lines(breadcrumbs);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            (std::vector<std::string>{"main()", "main: @try"}));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"main: @finally", "main: returning 0"}));
}

TEST_F(DesktopTest, SecondStartAndLaunchOpenTheWebPostagePage) {
  store_tokens();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  // The sign-in itself opened the signed-in page; the second start adds the
  // home page.
  Agent second({});
  EXPECT_EQ(second.wait(), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> opened;
  while (std::chrono::steady_clock::now() < end) {
    opened = qt::read_lines(opened_file());
    if (!opened.empty() && opened.back() == sim.url("webpostage")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), sim.url("webpostage"));
  // "Launch" in the menu does the same.
  ASSERT_TRUE(menu->click("Launch Quorlin"));
  ASSERT_TRUE(wait_for_opened(opened.size() + 1));
  EXPECT_EQ(qt::read_lines(opened_file()).back(), sim.url("webpostage"));
  EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), "")
      << "signed in, no sign-in window";
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// The authenticator of a second start reaches the running agent over the
// session bus: given as an argument or on standard input, it signs in as it
// does at a first start. Once signed in, another one is not used: the
// second start only opens the web-postage page.
TEST_F(DesktopTest, ASecondStartWithATransferUrlSignsTheRunningAgentIn) {
  const std::string url = "https://web.example/connect?transferAuthenticator=demo-transfer&sso=1";
  for (const char* given : {"argument", "-"}) {
    SCOPED_TRACE(given);
    qt::write_file(brand_folder() + "/KOVAInfoV3.dat", "");
    const long long since = sim.last_seq();
    const size_t opened = qt::read_lines(opened_file()).size();
    std::unique_ptr<Agent> agent;
    std::unique_ptr<TrayMenu> menu;
    ASSERT_NE(start_at_login_page(agent, menu), "");
    // Another program of the user calling the action gets no more than a
    // transfer sign-in: not the page's other requests.
    qt::run_command(
        "gdbus call --session --dest com.quorlin.Connect --object-path /com/quorlin/Connect "
        "--method org.gtk.Actions.Activate transfer-auth \"[<'file:///x#forgotpw'>]\" {}");
    {
      Agent second({"--transfer-auth", given == std::string("-") ? "-" : url});
      if (given == std::string("-")) second.write(url + "\n");
      EXPECT_EQ(second.wait(), 0) << second.errors();
    }
    EXPECT_TRUE(menu->wait_for_labels(k_transfer_signed_in_menu));
    EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
    EXPECT_NE(stored_session(), "");
    qt::KovaSim::Object request = sim.wait_for_request("authorize", 10, since);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->getObject("headers")->optValue<std::string>("PeltaAuthToken", ""),
              "ZGVtby10cmFuc2Zlcg==");         // base64 of demo-transfer
    ASSERT_TRUE(wait_for_opened(opened + 1));  // the signed-in page
    {
      Agent again({"--transfer-auth", url});
      EXPECT_EQ(again.wait(), 0) << again.errors();
    }
    ASSERT_TRUE(wait_for_opened(opened + 2));
    EXPECT_EQ(qt::read_lines(opened_file()).back(), sim.url("webpostage"));
    EXPECT_EQ(sim.requests("authorize", since)->size(), 1u);
    const std::vector<std::string> pages = qt::read_lines(opened_file());
    EXPECT_EQ(std::count(pages.begin(), pages.end(), k_forgot_password), 0);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0);
  }
}

TEST_F(DesktopTest, StartupCheckIsAMessageBoxWhenMessageBoxesAreOn) {
  store_tokens();
  configure(nullptr, true);
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  const std::string box = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(box, "");
  qt::save_screenshot(box, screens_folder() + "startup-check.png");
  qt::press_keys(box, "Return");
  EXPECT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// With message boxes on, the end of a session (here by signing out) is said
// in a message box that closes by itself.
TEST_F(DesktopTest, TheExitMessageOfASessionClosesByItself) {
  store_tokens();
  configure(nullptr, true);
  qt::AccessibilityOn accessibility;
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  const std::string check = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(check, "");
  qt::press_keys(check, "Return");
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  ASSERT_TRUE(menu->click("Sign Out"));
  const std::string question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  qt::press_keys(question, "Return");
  ASSERT_TRUE(window_gone(question));
  const std::string box = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(box, "");
  qt::save_screenshot(box, screens_folder() + "exit-message.png");
  EXPECT_EQ(qt::dialog_texts(agent->pid()),
            (std::vector<std::string>{"Quorlin Connect", "Quorlin Connect is exiting"}));
  // Nothing is pressed: its time-out answers it; the sign-in window follows.
  EXPECT_TRUE(window_gone(box));
  EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  EXPECT_TRUE(sim.wait_for_request("go_offline", 10));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

TEST_F(DesktopTest, WithoutATrayHostANotificationOrTheWindowKeepsTheAgentReachable) {
  store_tokens();
  watcher.reset();  // no StatusNotifier host on this desktop
  qt::FakeNotifications notifications;
  const long long since = sim.last_seq();
  Agent agent({});
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  EXPECT_TRUE(notifications.wait_for(
      "Quorlin Connect is running\nStart Quorlin Connect again to open it."));
  // Signed out by the service, the sign-in window comes up on its own.
  ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 20, since));
  sim.send_session_expired();
  sim.send_close(1000, "expired");
  EXPECT_NE(qt::wait_for_window("^Quorlin Connect$"), "");
  agent.signal(SIGTERM);
  EXPECT_EQ(agent.wait(), 0);
}

// The tray host may come and go while the agent runs (a shell extension
// turned off and on): without one the agent stays reachable, and signed
// out, closing the window is the only way left to end it.
TEST_F(DesktopTest, ATrayHostThatGoesAndComesBackIsFollowed) {
  store_tokens();
  qt::FakeNotifications notifications;
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  watcher->set_host(false);
  EXPECT_TRUE(notifications.wait_for(
      "Quorlin Connect is running\nStart Quorlin Connect again to open it."));
  watcher->set_host(true);
  // With a host again, signing out leaves the window to the tray: closing
  // it only hides it.
  ASSERT_TRUE(menu->click("Sign Out"));
  const std::string question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  qt::press_keys(question, "Return");
  ASSERT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  ASSERT_TRUE(window_gone(question));
  std::string window = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(window, "");
  ASSERT_TRUE(wait_for_page(window, k_quorlin_band));
  qt::request_close(window);
  ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  // The host goes: signed out, the window comes back on its own, and
  // closing it now ends the agent as "Exit" does.
  watcher->set_host(false);
  window = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(window, "");
  ASSERT_TRUE(wait_for_page(window, k_quorlin_band));
  qt::request_close(window);
  EXPECT_EQ(agent->wait(), 0);
}

// The tray item in each state: its icon (ours, one per state), the title
// panels show as its tool tip, the icon's description, and the menu with
// its first line that cannot be chosen and the separator before Exit. The
// status window says the same; its screenshots are kept per state.
TEST_F(DesktopTest, TheTrayIconTitleAndFirstLineFollowTheState) {
  qt::PrivateCups::instance();  // the status lists its printers, never this machine's
  store_tokens();
  qt::AccessibilityOn accessibility;
  // The first sign-in with the stored tokens goes unanswered: waiting.
  sim.set_response("authorize", 503, "down for maintenance", "text/plain", 3);
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  struct Case {
    const char* state;
    const char* icon;
    const char* first_line;
    const char* sign;
    const char* screenshot;
  };
  const Case cases[] = {
      {"waiting", "com.quorlin.Connect-waiting", "Waiting for the service\u2026", "Sign Out",
       "status-waiting.png"},
      {"signed in", "com.quorlin.Connect-signed-in", "Signed in as demo", "Sign Out",
       "status-signed-in.png"},
      {"signed out", "com.quorlin.Connect-signed-out", "Not signed in", "Sign In",
       "status-signed-out.png"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.state);
    if (std::string(row.state) == "signed out") {
      ASSERT_EQ(qt::run_command(qt::app_root() + "/bin/quorlin-connect --sign-out"),
                "Signed out (demo).");
    }
    ASSERT_TRUE(menu->wait_for_labels(menu_labels(row.first_line, row.sign)));
    EXPECT_EQ(menu->layout(), (std::vector<std::string>{std::string(row.first_line) + " (disabled)",
                                                        "Launch Quorlin", "Status\u2026", row.sign,
                                                        "-", "Exit Quorlin Connect"}));
    EXPECT_TRUE(eventually([&] { return menu->item_property("IconName") == row.icon; }))
        << menu->item_property("IconName");
    EXPECT_EQ(menu->item_property("Title"), "Quorlin Connect: " + std::string(row.first_line));
    EXPECT_EQ(menu->item_property("IconAccessibleDesc"), row.first_line);
    EXPECT_TRUE(Poco::File(qt::app_root() + "/Resources/icons/" + row.icon + ".svg").exists());
    ASSERT_TRUE(menu->click("Status\u2026"));
    const std::string status = qt::wait_for_window("^Quorlin Connect Status$");
    ASSERT_NE(status, "");
    EXPECT_TRUE(qt::wait_for_window_text(agent->pid(), "Quorlin Connect Status", row.first_line));
    qt::save_screenshot(status, screens_folder() + row.screenshot);
    qt::press_keys(status, "Escape");
    ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect Status$"));
    if (std::string(row.state) == "waiting") {
      ASSERT_TRUE(sim.wait_for_request("authorize", 20));
    }
  }
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// The service ends the session: one notice says so and offers Sign In,
// which opens the sign-in window; the tray item shows the agent signed
// out. Without a notification server the window comes up at once.
TEST_F(DesktopTest, ASessionTheServiceEndsGivesOneNoticeOrTheWindow) {
  // The service ends a running session, or refuses the stored sign-in it
  // had left unanswered at the start.
  const struct {
    const char* how;
    bool refused;
    const char* body;
  } ends[] = {
      {"expired", false, "The service ended the session."},
      {"stored sign-in refused", true, "The service no longer accepts the stored sign-in."},
  };
  for (const auto& end : ends)
    for (const bool server : {true, false}) {
      SCOPED_TRACE(std::string(end.how) + (server ? ", notification server" : ", none"));
      store_tokens();
      std::unique_ptr<qt::FakeNotifications> notifications;
      if (server) notifications = std::make_unique<qt::FakeNotifications>();
      const std::string notice =
          std::string("You have been signed out of Quorlin Connect\n") + end.body;
      const long long since = sim.last_seq();
      if (end.refused) sim.set_response("authorize", 503, "down for maintenance", "text/plain");
      std::unique_ptr<Agent> agent;
      auto menu = start(agent);
      ASSERT_TRUE(menu);
      if (end.refused) {
        ASSERT_TRUE(menu->wait_for_labels(k_waiting_menu));
        ASSERT_TRUE(sim.wait_for_request("authorize", 20, since));
        sim.set_response("authorize", 401, "", "text/plain");
      } else {
        ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
        ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
        sim.send_session_expired();
        sim.send_close(1000, "expired");
      }
      ASSERT_TRUE(menu->wait_for_labels(k_signed_out_menu));
      if (server) {
        ASSERT_TRUE(notifications->wait_for(notice));
        EXPECT_EQ(notifications->actions(notice), (std::vector<std::string>{"sign-in", "Sign In"}));
        // The window waits for the user's choice.
        EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), "");
        ASSERT_TRUE(notifications->invoke(notice, "sign-in"));
      }
      const std::string window = qt::wait_for_window("^Quorlin Connect$");
      ASSERT_NE(window, "");
      EXPECT_TRUE(wait_for_page(window, k_quorlin_band));
      if (server) {
        if (!end.refused)
          qt::save_screenshot(window, screens_folder() + "signed-out-by-the-service.png");
        // Once per end, not once per attempt or per menu rebuild.
        EXPECT_EQ(notifications->count("You have been signed out"), 1u);
      }
      agent->signal(SIGTERM);
      EXPECT_EQ(agent->wait(), 0) << agent->errors();
      sim.clear_responses("authorize");
    }
}

// A session that drops and whose reconnects are not answered for longer
// than shell.outage_notice_seconds gets one notice, however many attempts
// fail; once it is back, the next outage gets its own.
TEST_F(DesktopTest, ASessionThatStaysDownGivesOneNoticePerOutage) {
  store_tokens_with_quick_outage_notices();
  qt::FakeNotifications notifications;
  const char* const notice = "Quorlin Connect cannot reach the service";
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  for (const size_t outage : {1u, 2u}) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    const long long before = sim.last_seq();
    // Every attempt is answered with an error instead of a session.
    sim.configure(
        R"({"connect_reply": {"command": "Error", "error_code": 1006, "description": "busy"}})");
    sim.drop();
    ASSERT_TRUE(eventually([&] { return notifications.count(notice) == outage; }));
    Poco::JSON::Object::Ptr reconnect = new Poco::JSON::Object;
    reconnect->set("command", "ReconnectNativeApp");
    ASSERT_GE(sim.wait_for("frame", reconnect, 3, 30, before)->size(), 3u);
    EXPECT_EQ(notifications.count(notice), outage);
    const long long back = sim.last_seq();
    sim.configure(R"({"connect_reply": null})");
    ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 90, back, "out"));
  }
  EXPECT_EQ(notifications.count(notice), 2u);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// A stored sign-in the service leaves unanswered for longer than
// shell.outage_notice_seconds gets one notice, not one per retry; its
// action opens the status window.
TEST_F(DesktopTest, AStoredSignInWaitingLongGivesOneNotice) {
  qt::PrivateCups::instance();  // the status lists its printers, never this machine's
  store_tokens_with_quick_outage_notices();
  qt::FakeNotifications notifications;
  const char* const notice = "Quorlin Connect cannot reach the service";
  sim.set_response("authorize", 503, "down for maintenance", "text/plain");
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->wait_for_labels(k_waiting_menu));
  ASSERT_TRUE(notifications.wait_for(notice));
  // Retries go on (2 s, 4 s, ...): still the one notice.
  Poco::JSON::Object::Ptr authorize = new Poco::JSON::Object;
  authorize->set("endpoint", "authorize");
  ASSERT_GE(sim.wait_for("request", authorize, 3, 20, since)->size(), 3u);
  EXPECT_EQ(notifications.count(notice), 1u);
  EXPECT_EQ(notifications.actions(notice), (std::vector<std::string>{"status", "Status\u2026"}));
  ASSERT_TRUE(notifications.invoke(notice, "status"));
  EXPECT_NE(qt::wait_for_window("^Quorlin Connect Status$"), "");
  sim.clear_responses("authorize");
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 90, since, "out"));
  EXPECT_EQ(notifications.count(notice), 1u);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// --status, --sign-out and --quit of a second start reach the running
// desktop agent, which does what they ask; each says what happened and
// ends with status 0. With no agent running, they say so.
TEST_F(DesktopTest, StatusSignOutAndQuitFromTheCommandLineReachTheRunningAgent) {
  qt::PrivateCups::instance();  // the status lists its printers, never this machine's
  store_tokens();
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> output;  // a line that must be there, in order
  };
  const Case cases[] = {
      {{"--status"}, 0, {"Session: Signed in as demo", "Last print: none yet"}},
      {{"--sign-out"}, 0, {"Signed out (demo)."}},
      {{"--status"}, 0, {"Session: Not signed in"}},
      {{"--sign-out"}, 0, {"Not signed in: nothing to sign out."}},
      {{"--quit"}, 0, {"Quorlin Connect is quitting.", "Quorlin Connect has ended."}},
      {{"--quit"}, 0, {"Quorlin Connect is not running."}},
      {{"--status"}, 1, {"Quorlin Connect is not running."}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.arguments[0]);
    Agent second(row.arguments);
    EXPECT_EQ(second.wait(), row.status) << second.errors();
    auto line = second.output().begin();
    for (const std::string& wanted : row.output) {
      line = std::find(line, second.output().end(), wanted);
      EXPECT_NE(line, second.output().end()) << wanted;
    }
    if (row.arguments[0] == "--sign-out" && row.output[0] == "Signed out (demo).") {
      EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
      EXPECT_EQ(stored_session(), "");
      EXPECT_TRUE(sim.wait_for_request("go_offline", 10, since));
    }
    if (row.arguments[0] == "--quit" && row.output.size() == 2) {
      EXPECT_EQ(agent->wait(), 0) << agent->errors();
    }
  }
}

// The same through the application's actions on the session bus.
TEST_F(DesktopTest, TheApplicationsActionsSignOutShowTheStatusAndQuit) {
  qt::PrivateCups::instance();  // the status lists its printers, never this machine's
  store_tokens();
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  const auto activate = [](const std::string& action) {
    return qt::run_command(
        "gdbus call --session --dest com.quorlin.Connect --object-path /com/quorlin/Connect "
        "--method org.gtk.Actions.Activate " +
        action + " '[]' '{}' 2>&1");
  };
  EXPECT_EQ(activate("status"), "()");
  EXPECT_NE(qt::wait_for_window("^Quorlin Connect Status$"), "");
  EXPECT_EQ(activate("sign-out"), "()");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  EXPECT_EQ(stored_session(), "");
  EXPECT_EQ(activate("quit"), "()");
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// A second start on a desktop without a tray opens the status window, from
// which the agent can be signed out and ended.
TEST_F(DesktopTest, WithoutATrayASecondStartOpensTheStatusWindow) {
  qt::PrivateCups::instance();  // the status lists its printers, never this machine's
  store_tokens();
  watcher->set_host(false);
  qt::AccessibilityOn accessibility;
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(sim.wait_for_frame("NativeAppConnected", 20, since, "out"));
  {
    Agent second({});
    EXPECT_EQ(second.wait(), 0) << second.errors();
  }
  const std::string status = qt::wait_for_window("^Quorlin Connect Status$");
  ASSERT_NE(status, "");
  EXPECT_TRUE(
      qt::wait_for_window_text(agent->pid(), "Quorlin Connect Status", "Signed in as demo"));
  // Keyboard only: Alt+O opens the log folder with the open-URL command.
  qt::press_keys(status, "alt+o");
  ASSERT_TRUE(wait_for_opened(1));
  EXPECT_EQ(Poco::URI(qt::read_lines(opened_file()).back()).getPath(),
            Poco::Path(sandbox.home() + "/.local/state/Quorlin/").toString());
  // Alt+S is Sign Out, which asks first as the menu's does
  // (Enter answers Sign Out), then Alt+Q is Quit.
  qt::press_keys(status, "alt+s");
  const std::string question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  EXPECT_TRUE(transient_for(question, status));
  qt::press_keys(question, "Return");
  EXPECT_TRUE(qt::wait_for_window_text(agent->pid(), "Quorlin Connect Status", "Not signed in"));
  EXPECT_TRUE(eventually([&] { return stored_session().empty(); }));
  qt::press_keys(qt::wait_for_window("^Quorlin Connect Status$"), "alt+q");
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// The status window against a session with a printer on a private cupsd
// and the simulated scale: the printer with its default paper, the weight
// changing on screen as the scale's does, the last print's result; the
// same from --status. Screenshots in a dark theme and at double scale too.
TEST_F(DesktopTest, TheStatusWindowShowsPrintersTheLiveWeightAndTheLastPrint) {
  qt::PrivateCups& cups = qt::PrivateCups::instance();
  cups.add_queue("label", qt::test_data("qrl-label.ppd"), "Label Printer");
  cups.set_default("label");
  testing::ScopedEnvironment environment;
  environment.set("SCALE_SIM_CONTROL", sandbox.path("scale.sock"));
  environment.set("SCALE_SIM_SCALES", "");
  store_tokens();
  qt::AccessibilityOn accessibility;
  struct Case {
    const char* look;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {{"plain", nullptr, nullptr},
                        {"dark", "GTK_THEME", "Adwaita:dark"},
                        {"scale-2", "GDK_SCALE", "2"}};
  int weight = 120;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.look);
    testing::ScopedEnvironment look;
    if (row.variable) look.set(row.variable, row.value);
    const long long since = sim.last_seq();
    std::unique_ptr<Agent> agent;
    auto menu = start(agent);
    ASSERT_TRUE(menu);
    ASSERT_TRUE(sim.wait_for_frame("ScaleUpdate", 30, since));
    const int pid = agent->pid();
    // Idle in the tray, with no window shown yet, the agent has mapped
    // neither the toolkit nor the SVG loader of its windows' icon.
    const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
    for (const char* library : {"libgtk-3", "libgdk-3", "librsvg", "quorlin-connect-windows"})
      EXPECT_EQ(qt::read_file(maps).find(library), std::string::npos) << library;
    // Opening the menu loads them, while the user reaches "Status…".
    ASSERT_TRUE(menu->open());
    EXPECT_TRUE(
        eventually([&] { return qt::read_file(maps).find("libgtk-3") != std::string::npos; }));
    ASSERT_TRUE(menu->click("Status\u2026"));
    const std::string status = qt::wait_for_window("^Quorlin Connect Status$");
    ASSERT_NE(status, "");
    if (!qt::wayland_session()) {
      EXPECT_NE(qt::run_command("xprop -id " + status + " _NET_WM_ICON | head -c 200")
                    .find("_NET_WM_ICON(CARDINAL) = "),
                std::string::npos);
    }
    EXPECT_TRUE(qt::wait_for_window_text(pid, "Quorlin Connect Status", "Signed in as demo"));
    EXPECT_TRUE(qt::wait_for_window_text(pid, "Quorlin Connect Status",
                                         "Label Printer (default): 4 x 6 Label"))
        << ::testing::PrintToString(qt::window_texts(pid, "Quorlin Connect Status"));
    for (int step = 0; step < 2; ++step) {
      weight += 7;
      qt::run_command("SCALE_SIM_CONTROL='" + sandbox.path("scale.sock") + "' " + qt::tools_dir() +
                      "/scale-sim-ctl weight " + std::to_string(weight));
      EXPECT_TRUE(qt::wait_for_window_text(pid, "Quorlin Connect Status",
                                           "Quorlin Sim Scale, " + weight_words(weight)))
          << ::testing::PrintToString(qt::window_texts(pid, "Quorlin Connect Status"));
    }
    if (!row.variable) {
      // A label printed by the session: its result and time come up.
      const auto sealed =
          qt::seal_print_command(qt::print_command_text("png-image",
                                                        "!Label Printer!, 203, \"Label Roll\", "
                                                        "\"na_index-4x6_4x6in_borderless\"",
                                                        qt::make_label_png(812, 1218), ""),
                                 qt::development_print_keys());
      Poco::JSON::Object::Ptr payload = new Poco::JSON::Object;
      payload->set("request", "printImage");
      payload->set("request_id", "status-print");
      payload->set("print", sealed.print);
      payload->set("printx", sealed.printx);
      const long long before = sim.last_seq();
      sim.send_request(payload);
      ASSERT_TRUE(sim.wait_for_frame("ResponseFromNativeApp", 60, before));
      EXPECT_TRUE(eventually([&] {
        for (const std::string& text : qt::window_texts(pid, "Quorlin Connect Status"))
          if (text.rfind("succeeded at ", 0) == 0) return true;
        return false;
      })) << ::testing::PrintToString(qt::window_texts(pid, "Quorlin Connect Status"));
    }
    qt::save_screenshot(status, screens_folder() + "status-window-" + row.look + ".png");
    if (!row.variable) {
      const std::string out = qt::run_command(qt::app_root() + "/bin/quorlin-connect --status");
      EXPECT_NE(out.find("  Label Printer (default): 4 x 6 Label\n"), std::string::npos) << out;
      EXPECT_NE(out.find("Scale: Quorlin Sim Scale, " + weight_words(weight)), std::string::npos)
          << out;
    }
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(), 0) << agent->errors();
  }
}

// "Print Test Label…" of the status window, by keyboard: the picker, above
// the window, lists the printers with the default one chosen and the
// printer's default paper first; the paper picked reaches the queue, and
// the window says how it went.
TEST_F(DesktopTest, TheStatusWindowPrintsATestLabelOnThePickedPaper) {
  qt::PrivateCups& cups = qt::PrivateCups::instance();
  cups.add_queue("label", qt::test_data("qrl-label.ppd"), "Label Printer");
  cups.set_default("label");
  store_tokens();
  qt::AccessibilityOn accessibility;
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  ASSERT_TRUE(menu->click("Status\u2026"));
  const std::string status = qt::wait_for_window("^Quorlin Connect Status$");
  ASSERT_NE(status, "");
  const int pid = agent->pid();
  const int before = cups.last_job("label");
  qt::press_keys(status, "alt+p");
  const std::string picker = qt::wait_for_window("^Print Test Label$");
  ASSERT_NE(picker, "");
  EXPECT_TRUE(transient_for(picker, status));
  ASSERT_TRUE(qt::wait_for_window_text(pid, "Print Test Label",
                                       "The label shows rulers and both borders: they must "
                                       "measure true and lie on the label."))
      << ::testing::PrintToString(qt::window_texts(pid, "Print Test Label"));
  // The papers: the printer's default, then "4 x 2 Label", "4 x 6 Label", ...
  qt::press_keys(picker, "alt+a Down");
  qt::save_screenshot(picker, screens_folder() + "test-label-picker.png");
  qt::press_keys(picker, "alt+p");
  const char* const printed =
      "Test label printed on Label Printer (label), paper 4 x 2 Label (4.00 x 2.00 in)";
  EXPECT_TRUE(eventually([&] {
    for (const std::string& text : qt::window_texts(pid, "Quorlin Connect Status"))
      if (text.rfind(printed, 0) == 0) return true;
    return false;
  })) << ::testing::PrintToString(qt::window_texts(pid, "Quorlin Connect Status"));
  const int job = cups.last_job("label");
  ASSERT_NE(job, before);
  EXPECT_TRUE(cups.wait_for_job(job));
  std::map<std::string, std::string> attributes = cups.job_attributes(job);
  EXPECT_TRUE(attributes["media"] == "w288h144" ||
              attributes["media-col"].find("x-dimension=10160") != std::string::npos)
      << attributes["media"] << " " << attributes["media-col"];
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
}

// With message boxes on, Cancel in the start-up summary ends the agent, as
// it says, with status 0; the stored sign-in stays for the next start.
TEST_F(DesktopTest, CancelInTheStartUpSummaryEndsTheAgent) {
  store_tokens();
  configure(nullptr, true);
  const long long since = sim.last_seq();
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  const std::string box = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(box, "");
  qt::press_keys(box, "Escape");
  // "... is exiting" closes by itself; it may be answered before.
  const std::string exiting = qt::wait_for_window("^Quorlin Connect$");
  if (!exiting.empty()) qt::press_keys(exiting, "Return");
  EXPECT_EQ(agent->wait(), 0) << agent->errors();
  EXPECT_FALSE(sim.wait_for_frame("NativeAppConnected", 0, since, "out"));
  EXPECT_NE(stored_session(), "");
}

// A refused sign-in is said on the page, near the form, where a screen
// reader announces it, and in a dialog above the sign-in window (transient
// for it): the dialog's program is the window's. The password is cleared
// and has the focus for the next try. Blank fields are answered by the
// page alone: nothing reaches the service, no dialog comes.
TEST_F(DesktopTest, ARefusalIsSaidOnThePageAndAboveTheWindowAndBlankFieldsOnThePage) {
  qt::AccessibilityOn accessibility;
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  const int program = sign_in_program(agent->pid());
  ASSERT_NE(program, 0);
  qt::press_keys(window, "Return");
  EXPECT_TRUE(qt::wait_for_nodes(program, [](const std::vector<qt::AccessibleNode>& nodes) {
    return has_text(nodes, "Enter your user name and password.");
  }));
  qt::save_screenshot(window, screens_folder() + "sign-in-blank-fields.png");
  EXPECT_EQ(sim.requests("authorize")->size(), 0u);
  EXPECT_EQ(qt::run_command("xdotool search --onlyvisible --name '^Quorlin Connect$'"), window);

  type_credentials(window, "demo", "wrong");
  const std::string error = second_window(window);
  ASSERT_NE(error, "");
  EXPECT_TRUE(transient_for(error, window));
  EXPECT_EQ(
      qt::dialog_texts(program),
      (std::vector<std::string>{"Could not sign in", "The password you entered is invalid."}));
  qt::save_screenshot("root", screens_folder() + "sign-in-refused-above-window.png");
  qt::press_keys(error, "Return");
  ASSERT_TRUE(window_gone(error));
  EXPECT_TRUE(qt::wait_for_nodes(program, [](const std::vector<qt::AccessibleNode>& nodes) {
    const qt::AccessibleNode* password = field(nodes, "Password");
    const qt::AccessibleNode* user = field(nodes, "User name");
    return has_text(nodes, "The password you entered is invalid.") && password &&
           password->focused && password->text.empty() && user && user->text == "demo";
  }));
  qt::save_screenshot(window, screens_folder() + "sign-in-refused-on-page.png");
  // The next try needs only the password.
  qt::run_command("xdotool type --delay 5 demo-password && xdotool key Return");
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// A slow service can be given up: Cancel ends "Signing in…" at once, and
// the answer, when it comes, does nothing (here a refusal, which would have
// left a dialog). The next sign-in works.
TEST_F(DesktopTest, CancelWhileSigningInDropsThatSignIn) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  Poco::JSON::Object::Ptr slow = new Poco::JSON::Object;
  slow->set("endpoint", "authorize");
  slow->set("delay_ms", 3000);
  slow->set("times", 1);
  sim.call("POST", "/responses", slow);
  type_credentials(window, "demo", "wrong");
  ASSERT_TRUE(wait_for_button(window, "#8A94A0"));
  qt::save_screenshot(window, screens_folder() + "sign-in-working-cancel.png");
  // Escape on the page is its Cancel.
  qt::press_keys(window, "Escape");
  EXPECT_TRUE(wait_for_button(window, "#0B5CAD"));
  qt::press_keys(window, "ctrl+a");
  qt::run_command("xdotool type --delay 5 demo-password && xdotool key Return");
  EXPECT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  // Both reached the service, one after the other; the first left nothing.
  EXPECT_EQ(sim.requests("authorize")->size(), 2u);
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  EXPECT_NE(stored_session(), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// After a sign-out the page offers the account's user name again;
// "Forgot ..." links show only where their pages are configured.
TEST_F(DesktopTest, TheLastUserNameComesBackAndForgotLinksNeedTheirPages) {
  adjust = [](Poco::JSON::Object& configuration) {
    configuration.getObject("urls")->set("forgot_username", "");
  };
  configure();
  qt::AccessibilityOn accessibility;
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  const int program = sign_in_program(agent->pid());
  EXPECT_TRUE(qt::wait_for_nodes(program, [](const std::vector<qt::AccessibleNode>& nodes) {
    return has_text(nodes, "Forgot your password?") && !has_text(nodes, "Forgot your user name?");
  }));
  type_credentials(window, "demo", "demo-password");
  ASSERT_TRUE(menu->wait_for_labels(k_signed_in_menu));
  // The sign-in window bears the question's title: gone first, or the keys
  // below could go to it.
  ASSERT_TRUE(window_gone(window));
  ASSERT_TRUE(menu->click("Sign Out"));
  const std::string question = qt::wait_for_window("^Quorlin Connect$");
  ASSERT_NE(question, "");
  qt::press_keys(question, "Return");
  ASSERT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  const int again = sign_in_program(agent->pid(), program);
  ASSERT_NE(again, 0);
  EXPECT_TRUE(qt::wait_for_nodes(again, [](const std::vector<qt::AccessibleNode>& nodes) {
    const qt::AccessibleNode* user = field(nodes, "User name");
    return user && user->text == "demo";
  }));
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// Docks match the window to the menu entry by its class (StartupWMClass) and
// show the entry's icon; the window carries the icon too.
TEST_F(DesktopTest, TheSignInWindowNamesTheMenuEntryAndCarriesItsIcon) {
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu);
  ASSERT_NE(window, "");
  const std::string entry =
      qt::read_file(qt::app_root() + "/share/applications/com.quorlin.Connect.desktop");
  EXPECT_NE(entry.find("\nStartupWMClass=com.quorlin.Connect\n"), std::string::npos) << entry;
  EXPECT_EQ(qt::run_command("xprop -id " + window + " WM_CLASS"),
            "WM_CLASS(STRING) = \"com.quorlin.Connect\", \"com.quorlin.Connect\"");
  EXPECT_NE(qt::run_command("xprop -id " + window + " _NET_WM_ICON | head -c 200")
                .find("_NET_WM_ICON(CARDINAL) = "),
            std::string::npos);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// With the desktop's dark preference (GNOME's color-scheme, here in a
// settings file of the session's own) the page is dark.
TEST_F(DesktopTest, ThePageFollowsTheDesktopsDarkPreference) {
  const std::string settings = std::string(std::getenv("XDG_CONFIG_HOME")) + "/glib-2.0/settings";
  Poco::File(settings).createDirectories();
  qt::write_file(settings + "/keyfile",
                 "[org/gnome/desktop/interface]\ncolor-scheme='prefer-dark'\n");
  setenv("GSETTINGS_BACKEND", "keyfile", 1);
  std::unique_ptr<Agent> agent;
  std::unique_ptr<TrayMenu> menu;
  const std::string window = start_at_login_page(agent, menu, "#0E1823");
  unsetenv("GSETTINGS_BACKEND");
  ASSERT_NE(window, "");
  qt::save_screenshot(window, screens_folder() + "login-page-dark.png");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// Without X: the agent, its sign-in window and its dialogs under Wayland
// (also run under X). The window is found and the dialog answered through
// the accessibility tree; a second start signs in.
TEST_F(DesktopTest, TheAgentItsWindowAndItsDialogsWorkWithoutX) {
  qt::AccessibilityOn accessibility;
  std::unique_ptr<Agent> agent;
  auto menu = start(agent);
  ASSERT_TRUE(menu);
  ASSERT_NE(qt::wait_for_window("^Quorlin Connect$"), "");
  const int program = sign_in_program(agent->pid());
  ASSERT_NE(program, 0);
  EXPECT_TRUE(qt::wait_for_nodes(program, [](const std::vector<qt::AccessibleNode>& nodes) {
    return field(nodes, "User name") != nullptr;
  }));
  qt::save_screenshot("root", screens_folder() + "sign-in-window-screen.png");
  {
    Agent second({"--transfer-auth",
                  "https://web.example/connect?transferAuthenticator=demo-transfer&sso=1"});
    EXPECT_EQ(second.wait(), 0) << second.errors();
  }
  // A transfer names no user.
  ASSERT_TRUE(menu->wait_for_labels(menu_labels("Signed in", "Sign Out")))
      << ::testing::PrintToString(menu->labels());
  EXPECT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
  ASSERT_TRUE(menu->click("Sign Out"));
  // Under Wayland GTK draws the window's title bar itself: its title comes
  // first then.
  std::vector<std::string> texts = qt::dialog_texts(agent->pid());
  if (!texts.empty() && texts.front() == "Quorlin Connect") texts.erase(texts.begin());
  EXPECT_EQ(texts, (std::vector<std::string>{"Sign out of Quorlin Connect?",
                                             "Are you sure you want to log off?"}));
  qt::save_screenshot("root", screens_folder() + "sign-out-question-screen.png");
  ASSERT_TRUE(qt::press_dialog_button(agent->pid(), "Sign Out"));
  EXPECT_TRUE(menu->wait_for_labels(k_signed_out_menu));
  EXPECT_NE(qt::wait_for_window("^Quorlin Connect$"), "");
  EXPECT_EQ(stored_session(), "");
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait(), 0);
}

// The dialogs themselves, in this process: it is their UI thread.
class DialogTest : public qt::SandboxTest {
 protected:
  void SetUp() override {
    if ((!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ||
        !gtk_init_check(nullptr, nullptr))
      GTEST_SKIP() << "needs a display: run under tests/support/desktop-session";
    if (qt::wayland_session())
      GTEST_SKIP() << "answers dialogs with xdotool key presses, which a Wayland session "
                      "without X does not have; the X11 run covers it";
    shell::desktop::mark_ui_thread();
    shell::desktop::set_dialog_drawer(shell::desktop::draw_dialog);
  }
  void TearDown() override { shell::desktop::set_dialog_drawer(nullptr); }

  // Runs show on this thread while another presses keys in the window
  // titled title (none for an empty keys); the answer.
  template <typename Result>
  Result answer(const std::function<void(std::function<void(Result)>)>& show,
                const std::string& title, const std::string& keys,
                const std::string& screenshot = "") {
    std::thread user([&] {
      if (keys.empty()) return;
      const std::string window = qt::wait_for_window(title);
      if (!screenshot.empty()) qt::save_screenshot(window, screens_folder() + screenshot);
      qt::press_keys(window, keys);
    });
    const Result result = shell::desktop::await_on_ui<Result>(show);
    user.join();
    // Let GTK take the dialog off the screen.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gdk_display_sync(gdk_display_get_default());
    return result;
  }
};

// What the dialog shown now holds, read from its widgets.
struct DialogLook {
  std::string icon;                    // the image's icon name; empty: none
  std::vector<std::string> labels;     // their texts (the primary one as markup), in order
  std::vector<std::string> buttons;    // the answer buttons, left to right
  std::string default_button;          // the one Enter presses
  bool selectable = false;             // a text can be selected
  GtkWidget* copy = nullptr;           // the "Copy Address" button
  GtkWindow* transient_for = nullptr;  // the window it belongs to
};

void read_widgets(GtkWidget* widget, DialogLook& look) {
  if (GTK_IS_IMAGE(widget)) {
    const char* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
    if (name) look.icon = name;
  } else if (GTK_IS_LABEL(widget)) {
    look.labels.push_back(gtk_label_get_label(GTK_LABEL(widget)));
    look.selectable = look.selectable || gtk_label_get_selectable(GTK_LABEL(widget));
  } else if (GTK_IS_BUTTON(widget)) {
    // The answer buttons are read from their box.
    if (std::string(gtk_button_get_label(GTK_BUTTON(widget))) == "C_opy Address")
      look.copy = widget;
  } else if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
      read_widgets(GTK_WIDGET(child->data), look);
    g_list_free(children);
  }
}

DialogLook shown_dialog(int any_answer) {
  DialogLook look;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    GtkDialog* dialog = GTK_DIALOG(item->data);
    read_widgets(gtk_dialog_get_content_area(dialog), look);
    look.transient_for = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, any_answer);
    GtkWidget* box = button ? gtk_widget_get_parent(button) : nullptr;
    GtkWidget* preferred = gtk_window_get_default_widget(GTK_WINDOW(dialog));
    if (box) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(box));
      for (GList* child = children; child; child = child->next)
        if (GTK_IS_BUTTON(child->data))
          look.buttons.push_back(gtk_button_get_label(GTK_BUTTON(child->data)));
      g_list_free(children);
    }
    if (preferred && GTK_IS_BUTTON(preferred))
      look.default_button = gtk_button_get_label(GTK_BUTTON(preferred));
  }
  g_list_free(windows);
  return look;
}

// Each kind of dialog: its icon, a bold primary text over the secondary
// one, buttons named by their action in the desktop's order (the default,
// affirmative one rightmost), Enter for the default, Escape for the cancel
// answer, Alt + a letter for each button.
TEST_F(DialogTest, IconsTextsAndButtonsFollowTheDesktopAndKeysAnswer) {
  using shell::desktop::icon_question;
  struct Case {
    int icon;
    std::vector<button_choice> buttons;
    const char* keys;  // empty: nothing is pressed
    int timeout_seconds;
    int answer;
    const char* icon_name;  // the theme's, perhaps with "-symbolic"
    std::vector<std::string> order;
    const char* screenshot;
  };
  const std::vector<button_choice> sign_out = {{"Sign Out", answer_ok}, {"Cancel", answer_cancel}};
  const Case cases[] = {
      {icon_question,
       sign_out,
       "Return",
       0,
       answer_ok,
       "dialog-question",
       {"_Cancel", "_Sign Out"},
       "dialog-sign-out.png"},
      {icon_question,
       sign_out,
       "Escape",
       0,
       answer_cancel,
       "dialog-question",
       {"_Cancel", "_Sign Out"},
       ""},
      {icon_question,
       sign_out,
       "alt+c",
       0,
       answer_cancel,
       "dialog-question",
       {"_Cancel", "_Sign Out"},
       ""},
      {icon_plain, button_set(buttons_ok), "Return", 0, answer_ok, "", {"_OK"}, "message-ok.png"},
      {icon_plain,
       button_set(buttons_ok_cancel),
       "Return",
       0,
       answer_ok,
       "",
       {"_Cancel", "_OK"},
       "message-ok-cancel.png"},
      {icon_caution,
       button_set(buttons_ok_cancel),
       "Escape",
       0,
       answer_cancel,
       "dialog-warning",
       {"_Cancel", "_OK"},
       ""},
      {icon_stop,
       button_set(buttons_yes_no),
       "Return",
       0,
       answer_yes,
       "dialog-error",
       {"_No", "_Yes"},
       "message-yes-no.png"},
      {icon_stop,
       button_set(buttons_yes_no),
       "alt+n",
       0,
       answer_no,
       "dialog-error",
       {"_No", "_Yes"},
       ""},
      {icon_caution,
       button_set(buttons_yes_no_cancel),
       "alt+c",
       0,
       answer_cancel,
       "dialog-warning",
       {"_Cancel", "_No", "_Yes"},
       "message-yes-no-cancel.png"},
      {icon_caution,
       button_set(buttons_yes_no_cancel),
       "alt+n",
       0,
       answer_no,
       "dialog-warning",
       {"_Cancel", "_No", "_Yes"},
       ""},
      {icon_plain, button_set(buttons_ok), "", 1, answer_cancel, "", {"_OK"}, ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.order.back() + " " + row.keys);
    shell::desktop::DialogRequest request{"Sign out of Quorlin Connect?",
                                          "Line one\n\nLine three",
                                          row.icon,
                                          row.buttons,
                                          answer_cancel,
                                          row.timeout_seconds,
                                          "Quorlin Connect"};
    DialogLook look;
    const int result = answer<int>(
        [&](std::function<void(int)> done) {
          shell::desktop::show_dialog(request, done);
          look = shown_dialog(row.buttons.front().answer);
        },
        "^Quorlin Connect$", row.keys, row.screenshot);
    EXPECT_EQ(result, row.answer);
    ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
    EXPECT_EQ(look.icon.substr(0, std::strlen(row.icon_name)), row.icon_name);
    ASSERT_EQ(look.labels.size(), 2u);
    EXPECT_NE(look.labels[0].find("weight=\"bold\""), std::string::npos) << look.labels[0];
    EXPECT_NE(look.labels[0].find(">Sign out of Quorlin Connect?<"), std::string::npos);
    EXPECT_EQ(look.labels[1], "Line one\n\nLine three");
    EXPECT_EQ(look.buttons, row.order);
    EXPECT_EQ(look.default_button, row.order.back());
    EXPECT_FALSE(look.selectable);
    EXPECT_EQ(look.copy, nullptr);
    EXPECT_EQ(look.transient_for, nullptr);
  }
}

// A dialog giving a web address lets the user select it or copy it whole;
// with a window of the agent shown, a dialog is transient for it.
TEST_F(DialogTest, AnAddressCanBeCopiedAndADialogBelongsToTheWindowShown) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parent), "Status of the agent");
  gtk_widget_show(parent);
  shell::desktop::set_dialog_parent(GTK_WINDOW(parent));
  const std::string url = "https://web.example.test/postage?x=1";
  shell::desktop::DialogRequest request{"The page was not opened",
                                        "The browser could not be opened. The page is " + url,
                                        icon_caution,
                                        button_set(buttons_ok),
                                        answer_cancel,
                                        0,
                                        "Quorlin Connect"};
  request.address = url;
  DialogLook look;
  std::string copied;
  EXPECT_EQ(
      answer<int>(
          [&](std::function<void(int)> done) {
            shell::desktop::show_dialog(request, done);
            look = shown_dialog(answer_ok);
            ASSERT_NE(look.copy, nullptr);
            EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(look.copy))), "C_opy Address");
            gtk_button_clicked(GTK_BUTTON(look.copy));
            GtkClipboard* clipboard = gtk_widget_get_clipboard(look.copy, GDK_SELECTION_CLIPBOARD);
            if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
              copied = text;
              g_free(text);
            }
          },
          "^Quorlin Connect$", "Return", "dialog-address.png"),
      answer_ok);
  shell::desktop::set_dialog_parent(nullptr);
  EXPECT_EQ(look.transient_for, GTK_WINDOW(parent));
  gtk_widget_destroy(parent);
  EXPECT_EQ(copied, url);
  EXPECT_TRUE(look.selectable);
  EXPECT_EQ(look.icon.substr(0, 14), "dialog-warning");
}

TEST_F(DialogTest, TextThatIsNotUtf8IsLeftOut) {
  shell::desktop::DialogRequest request{"Quorlin \xff Connect", "bad \xc3\x28 text", icon_plain,
                                        button_set(buttons_ok)};
  request.window_title = "Invalid text";
  EXPECT_EQ(answer<int>(
                [&](std::function<void(int)> done) { shell::desktop::show_dialog(request, done); },
                "^Invalid text$", "Return"),
            answer_ok);
}

TEST_F(DialogTest, TheTermsAreAcceptedOnlyWithAccept) {
  std::string banner;
  for (int i = 1; i <= 60; ++i)
    banner += "Term " + std::to_string(i) + ": this system is for authorized use only.\n";
  const std::pair<const char*, bool> cases[] = {
      {"Return", true}, {"alt+a", true}, {"Escape", false}, {"alt+d", false}};
  for (auto [keys, accepted] : cases) {
    SCOPED_TRACE(keys);
    DialogLook look;
    const bool result = answer<bool>(
        [&](std::function<void(bool)> done) {
          shell::desktop::show_banner_dialog(
              "Quorlin Connect", "Terms of access",
              "Please review and accept the terms under which you are authorized to access this "
              "account:",
              banner, done);
          look = shown_dialog(answer_ok);
        },
        "^Quorlin Connect$", keys, accepted ? "banner.png" : "");
    EXPECT_EQ(result, accepted);
    ASSERT_TRUE(qt::wait_until_gone("^Quorlin Connect$"));
    EXPECT_EQ(look.buttons, (std::vector<std::string>{"_Decline", "_Accept"}));
    EXPECT_EQ(look.default_button, "_Accept");
    EXPECT_EQ(look.icon.substr(0, 12), "dialog-error");
  }
}

using AutostartTest = qt::SandboxTest;

TEST_F(AutostartTest, OurEntryStaysOrIsAddedAndOtherCopiesAndOldProgramsGo) {
  const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/";
  const std::string own = folder + "com.quorlin.Connect.desktop";
  const std::string agent = "/opt/quorlin/bin/quorlin-connect";
  const std::string ours =
      shell::desktop::autostart_entry(agent, "Quorlin", "Quorlin Connect", "icon");
  EXPECT_NE(ours.find("\nExec=env BRAND=Quorlin \"" + agent + "\"\n"), std::string::npos) << ours;
  EXPECT_NE(ours.find("\nTryExec=" + agent + "\n"), std::string::npos) << ours;
  struct Entry {
    const char* file;
    const char* exec;
    bool stays;
  };
  const Entry entries[] = {
      {"other-copy.desktop", "\"/home/u/old/bin/quorlin-connect\" --x", false},
      {"other-copy-quorlin.desktop", "env BRAND=quorlin /home/u/old/bin/quorlin-connect", false},
      {"plugin.desktop", "\"/Applications/Quorlin Plug-in.app\"", false},
      {"debug.desktop", "\"/x/QUORLIN CONNECT (DEBUG).APP\"", false},
      {"QuorlinLocalStateUpdate.desktop", "/usr/bin/true", false},
      {"mail.desktop", "/usr/bin/thunderbird", true},
      {"notes.txt", "/home/u/quorlin-connect", true},
      // The other brand's login item starts the same program: it is its own.
      {"com.belvane.Connect.desktop", "env BRAND=Belvane \"/opt/quorlin/bin/quorlin-connect\"",
       true},
  };
  for (const bool own_exists : {false, true}) {
    SCOPED_TRACE(own_exists);
    for (const Entry& entry : entries)
      qt::write_file(folder + entry.file,
                     "[Desktop Entry]\nType=Application\nExec=" + std::string(entry.exec) + "\n");
    if (own_exists)
      qt::write_file(own, "[Desktop Entry]\nExec=env BRAND=Quorlin " + agent + "\nName=Kept\n");
    shell::desktop::update_login_items("com.quorlin.Connect", agent, "Quorlin", "Quorlin Connect",
                                       "icon");
    for (const Entry& entry : entries)
      EXPECT_EQ(Poco::File(folder + entry.file).exists(), entry.stays) << entry.file;
    if (own_exists)
      EXPECT_NE(qt::read_file(own).find("Name=Kept"), std::string::npos);
    else
      EXPECT_EQ(qt::read_file(own), ours);
  }
  // Our file pointing at another copy, or at ours without the brand (as
  // earlier versions wrote it), is replaced by ours.
  for (const std::string& exec : {std::string("/elsewhere/quorlin-connect"), agent}) {
    qt::write_file(own, "[Desktop Entry]\nExec=" + exec + "\n");
    shell::desktop::update_login_items("com.quorlin.Connect", agent, "Quorlin", "Quorlin Connect",
                                       "icon");
    EXPECT_EQ(qt::read_file(own), ours) << exec;
  }
}

// A Belvane user's login item starts Belvane, and that start leaves the
// Quorlin entry of the same program alone. The program here says which brand
// it was started as.
TEST_F(AutostartTest, EachBrandKeepsItsOwnEntryThatStartsThatBrand) {
  const std::string folder = std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/";
  const std::string agent = sandbox.path("bin/quorlin-connect");
  qt::write_file(agent, "#!/bin/sh\necho \"$BRAND\"\n");
  Poco::File(agent).setExecutable(true);
  shell::desktop::update_login_items("com.quorlin.Connect", agent, "Quorlin", "Quorlin", "icon");
  shell::desktop::update_login_items("com.belvane.Connect", agent, "Belvane", "Belvane", "icon");
  shell::desktop::update_login_items("com.quorlin.Connect", agent, "Quorlin", "Quorlin", "icon");
  for (const char* brand : {"Quorlin", "Belvane"}) {
    SCOPED_TRACE(brand);
    const std::string entry =
        qt::read_file(folder + "com." + Poco::toLower(std::string(brand)) + ".Connect.desktop");
    const size_t exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    const std::string command = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
    // As a session starts it: a clean environment without BRAND.
    EXPECT_EQ(qt::run_command("env -u BRAND " + command), brand);
  }
}

}  // namespace
}  // namespace qrl
