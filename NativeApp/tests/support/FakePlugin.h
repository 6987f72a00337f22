/*
 * Stands in for the plug-in interface with fixed answers and a few records. print_image counts
 * prints, keeps its two arguments joined by "|" and sets the status to "succeeded"; initialize
 * records each put_id; update_printers bumps a counter that printer_info echoes in the printer id;
 * self_update keeps its arguments. Scale update receivers live in a set guarded by the mutex, and
 * push_weight calls on_weight on each from a copy taken under it. FakePluginAgent builds an Agent
 * whose factory hands over the same shared FakePlugin, so a test can script and inspect the object
 * the agent uses.
 */
#pragma once

// A plug-in interface that records what the commands asked of it, for tests
// of the dispatcher and the session.

#include "agent/Agent.h"
#include "commands/PluginCommands.h"
#include "commands/plugin_interface.h"
#include "scale/scale_update_receiver.h"

#include <Poco/Exception.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qrl::testing {

class FakePlugin : public npapi::plugin_interface {
 public:
  bool is_initialized() override { return initialized; }
  std::string scale_name() override { return "Fake Scale"; }
  int32_t scale_capabilities() override { return 3; }
  // weight is atomic, so a test can change it while another thread reads it; it starts at 42.
  int32_t tenths_of_ounces() override { return weight; }
  int32_t button_count() override { return 2; }
  int32_t error_level() override { return 0; }
  bool set_error_level(int32_t) override { return true; }
  int32_t scale_command() override { return -1; }
  int32_t printer_count() override { return 2; }
  std::string print_status() override { return status; }
  void print_image(const std::string& print, const std::string& printx) override {
    ++prints;
    last_print = print + "|" + printx;
    status = "succeeded";
  }
  bool zero_the_scale() override { return true; }
  bool initialize(bool put_id) override {
    initialized = true;
    initialize_arguments.push_back(put_id);
    return true;
  }
  bool activate_button(int32_t) override { return true; }
  bool deactivate_buttons() override { return true; }
  std::string security_asset(int32_t which, const std::string& format) override {
    // which 3 with format "pem" gives "asset3:pem"; any which above 5 gives an empty string.
    return which > 5 ? "" : "asset" + std::to_string(which) + ":" + format;
  }
  int32_t add_scale_update_receiver(scale_update_receiver* receiver) override {
    std::lock_guard<std::mutex> lock(mutex);
    receivers.insert(receiver);
    return 0;
  }
  int32_t remove_scale_update_receiver(scale_update_receiver* receiver) override {
    std::lock_guard<std::mutex> lock(mutex);
    receivers.erase(receiver);
    return 0;
  }
  bool update_printers() override {
    ++printer_updates;
    return true;
  }
  std::string printer_info(bool) override {
    // After two update_printers calls this returns {"printers":[{"id":"p2"}]}, so a test can tell
    // whether the printer list was fetched again.
    return R"({"printers":[{"id":"p)" + std::to_string(printer_updates) + R"("}]})";
  }
  std::string printer_details(int32_t which, bool formatted) override {
    return "details " + std::to_string(which) + (formatted ? " formatted" : "");
  }
  std::string margin_info(const std::string& printer, const std::string& paper) override {
    return "margins " + printer + "/" + paper;
  }
  bool self_update(const std::string& url, const std::string& file) override {
    last_update = url + "|" + file;
    return true;
  }
  std::string printer_name(int32_t which) override {
    // Index 4660 is the one printer that throws, a Poco::Exception whose code is also 4660.
    if (which == 4660) throw Poco::Exception("no such printer", 4660);
    return "printer " + std::to_string(which);
  }
  int32_t printer_tray_count(int32_t) override { return 3; }
  std::string printer_tray_name(int32_t p, int32_t t) override {
    return "tray " + std::to_string(p) + "." + std::to_string(t);
  }
  int32_t default_printer() override { return 1; }
  int32_t printer_default_tray(int32_t) override { return 1; }
  void set_log_callback(npapi::log_function) override {}

  // Pushes a weight to every receiver, as the scale library's thread would.
  void push_weight(int32_t value) {
    // Receivers are called from a copy, outside the lock, so one that adds or removes a receiver
    // during on_weight does not wait on the non-recursive mutex.
    std::set<scale_update_receiver*> copy;
    {
      std::lock_guard<std::mutex> lock(mutex);
      copy = receivers;
    }
    for (auto* receiver : copy) receiver->on_weight(value);
  }
  size_t receiver_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return receivers.size();
  }

  std::mutex mutex;
  std::set<scale_update_receiver*> receivers;
  std::atomic<int32_t> weight{42};
  bool initialized = false;
  std::vector<bool> initialize_arguments;
  int prints = 0;
  int printer_updates = 0;
  std::string last_print, last_update, status;
};

// An agent whose plug-in interface is a FakePlugin, with every plug-in found.
struct FakePluginAgent {
  std::shared_ptr<FakePlugin> plugin = std::make_shared<FakePlugin>();
  // plugin is declared before agent, so it is built first and the lambda can copy it; the copy
  // keeps the fake alive as long as the factory, and the factory writes 7 into found before
  // returning it.
  Agent agent{[shared = plugin](int32_t* found) {
    *found = 7;
    return shared;
  }};
};

}  // namespace qrl::testing
