/*
 * Records, under one mutex, every request the sign-in controller makes of its front end: pages
 * shown, alerts and banners (answered with the scripted values), URLs opened, window closes, menu
 * updates and background jobs. Each background job runs on its own thread, which is kept until
 * join_threads or the destructor joins it. Tests read copies of the records through the getters
 * and empty them between steps with clear_records. The rest of the file holds the test
 * application's run and the helpers that start a controller and change sign-in addresses.
 */
#include "FakeLoginPlatform.h"

#include "TestEnvironment.h"

#include <chrono>

namespace qrl::testing {

// Joining here means no kept std::thread is destroyed while still joinable, which would end the
// process through std::terminate.
FakeLoginPlatform::~FakeLoginPlatform() {
  join_threads();
}

void FakeLoginPlatform::join_threads() {
  // The threads are swapped out under the lock and joined outside it, so a job that calls back
  // into a recording method can still take the mutex; jobs started during the join land in the
  // emptied _threads and wait for the next call.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    threads.swap(_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

std::vector<FakeLoginPlatform::alert> FakeLoginPlatform::alerts() const {
  std::lock_guard<std::mutex> lock(_mutex);
  // A copy is returned so the caller can walk it while background jobs keep appending.
  return _alerts;
}

std::vector<std::string> FakeLoginPlatform::alert_messages() const {
  std::vector<std::string> messages;
  // alerts() takes and releases the lock itself, so no lock is held while the messages are
  // gathered.
  for (const alert& a : alerts()) messages.push_back(a.message);
  return messages;
}

std::vector<FakeLoginPlatform::banner> FakeLoginPlatform::banners() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _banners;
}

std::vector<std::string> FakeLoginPlatform::pages() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _pages;
}

std::vector<std::string> FakeLoginPlatform::opened() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _opened;
}

int FakeLoginPlatform::closes() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _closes;
}

int FakeLoginPlatform::menu_updates() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _menu_updates;
}

size_t FakeLoginPlatform::threads_started() const {
  std::lock_guard<std::mutex> lock(_mutex);
  return _threads_started;
}

// _threads_started is left as it is, so it keeps counting across clears.
void FakeLoginPlatform::clear_records() {
  std::lock_guard<std::mutex> lock(_mutex);
  _alerts.clear();
  _banners.clear();
  _pages.clear();
  _opened.clear();
  _closes = 0;
  _menu_updates = 0;
}

void FakeLoginPlatform::show_page(const std::string& url) {
  std::lock_guard<std::mutex> lock(_mutex);
  _pages.push_back(url);
}

int FakeLoginPlatform::show_alert(alert_style style, const std::string& heading,
                                  const std::string& message,
                                  const std::vector<std::string>& buttons) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Fields go in the order of alert (style, message, buttons, heading), which puts the heading
  // last although it comes first in the call.
  _alerts.push_back({style, message, buttons, heading});
  return _alert_answer;
}

bool FakeLoginPlatform::show_banner(const std::string& message, const std::string& text) {
  std::lock_guard<std::mutex> lock(_mutex);
  _banners.push_back({message, text});
  return _accept_banner;
}

void FakeLoginPlatform::open_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(_mutex);
  _opened.push_back(url);
}

void FakeLoginPlatform::close_window() {
  std::lock_guard<std::mutex> lock(_mutex);
  ++_closes;
}

void FakeLoginPlatform::update_menu() {
  std::lock_guard<std::mutex> lock(_mutex);
  ++_menu_updates;
}

// The thread starts as soon as it is constructed, while the mutex is still held, so a job that at
// once calls a recording method waits until this returns.
void FakeLoginPlatform::run_in_background(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(_mutex);
  ++_threads_started;
  _threads.emplace_back(std::move(job));
}

int TestNativeApp::main(const std::vector<std::string>&) {
  // Counted before the wait, so a test can see the run begin while hold keeps it going.
  ++runs;
  // Polls as the session loop does: the flags have no notification.
  while (hold && agent().is_running() && !agent().is_stop_requested())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

void start_listener(LoginPlatform& platform, Agent& agent, std::unique_ptr<TestNativeApp>& app,
                    std::unique_ptr<WebEventListener>& listener) {
  // The listener goes first, since it was built over the old app; the app goes before its
  // replacement is made.
  listener.reset();
  app.reset();  // before the next one: it lets go of the configuration
  app = std::make_unique<TestNativeApp>(agent);
  load_application(*app, app_root() + "/bin/quorlin-connect");
  listener = std::make_unique<WebEventListener>(platform, agent, *app);
  listener->initialize();
}

void set_sign_in_addresses(Agent& agent, const std::function<void(SignInOptions&)>& change) {
  // The options are copied, changed and set back whole, so every other option keeps its value.
  AgentOptions options = agent.options();
  change(options.sign_in);
  agent.set_options(std::move(options));
}

}  // namespace qrl::testing
