#pragma once

// The USB HID scales behind the library's exports. Scales are found in sysfs
// on every count, name or search call; each open scale has one thread that
// blocks on its device and hands each reading to the agent's callback. An
// unplugged scale's thread ends; while an open scale is away, one watcher
// thread blocks on the device folder (inotify) and opens the scale again
// when it is back. See docs/scale-library.md.

#include "HidDevices.h"
#include "HidScaleReport.h"
#include "ScaleBackend.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace scale_hid {

class HidScales : public scale_library::ScaleBackend {
 public:
  using Roots = std::function<HidRoots()>;
  using Log = std::function<void(const std::string& line)>;

  // roots is asked at every search, so tests may move the folders; rule_path
  // is the udev rule named in the advice for a device that cannot be opened.
  HidScales(Roots roots, Log log, std::string rule_path);
  // Stops every scale's thread and the watcher.
  ~HidScales() override;
  HidScales(const HidScales&) = delete;
  HidScales& operator=(const HidScales&) = delete;

  int32_t count(int32_t* count) override;
  int32_t name(int32_t n, char* buffer, int32_t size) override;
  int32_t find(const char* name, int32_t* index) override;
  int32_t open(int32_t index, scale_library::EventCallback callback) override;
  int32_t close(int32_t index) override;
  int32_t weight(int32_t index, int32_t* weight) override;
  int32_t calibrate(int32_t index) override;
  int32_t capabilities(int32_t index, int32_t* capabilities) override;
  int32_t button_count(int32_t* count) override;
  int32_t activate_button(int32_t index, int32_t button) override;
  int32_t deactivate_buttons(int32_t index) override;
  int32_t set_error(int32_t index, int32_t level, int32_t* out) override;
  int32_t uninstall(int32_t index) override;

 private:
  struct Reader {
    std::unique_ptr<HidNode> node;  // reset by the thread once the device is gone
    std::thread thread;
  };
  // A scale seen since the library was loaded. Its index (the handle the
  // agent uses) and its name stay while it is open or attached.
  struct Slot {
    int32_t index = 0;
    std::string name;
    std::string base_name, id, uniq, phys, path;
    ScaleLayout layout;
    bool present = false;  // found by the last search
    bool retired = false;  // gone and closed: its index answers "no such scale"
    bool open = false;
    scale_library::EventCallback callback = nullptr;
    std::unique_ptr<Reader> reader;
    std::atomic<int32_t> last_weight{0};
    int32_t error_level = 0;
    uint32_t active_buttons = 0;
  };
  using Lock = std::unique_lock<std::mutex>;

  void search();
  Slot* match(const HidDeviceInfo& device);
  std::string unique_name(const std::string& base) const;
  Slot* slot_at(int32_t index);
  Slot* open_slot(int32_t index, int32_t& status);
  int32_t attach(Slot& slot, bool quiet);
  bool attached(const Slot& slot) const { return slot.reader && slot.reader->node; }
  bool any_detached() const;
  void start_watcher();
  void watch(int wake);
  void wake_watcher();
  // Slots are never removed while the library is loaded, so a thread may
  // keep its slot's address.
  void read_reports(Slot* slot, Reader* reader, ScaleLayout layout, std::string name,
                    scale_library::EventCallback callback);
  void reader_gone(Slot& slot, Reader* reader);
  // For the library's own threads, which end the process if an exception
  // leaves them: "<subject> "<name>": <what> (<cause>)", never throwing.
  void tell_failure(const char* subject, const std::string& name, const char* what,
                    const std::exception& cause) noexcept;
  void tell_once(const std::string& key, const std::string& text);
  static void join(std::unique_ptr<Reader> reader);

  const Roots _roots;
  const Log _log;
  const std::string _rule_path;

  std::mutex _mutex;  // everything below
  std::condition_variable _watcher_ended;
  std::vector<std::unique_ptr<Slot>> _slots;
  std::vector<int32_t> _present;  // indexes of the scales found, in device order
  std::set<std::string> _told;
  std::thread _watcher;  // joined once it has said it ended (_watching false)
  bool _watching = false;
  int _watch_wake = -1;  // eventfd of the running watcher
  bool _stopping = false;
};

}  // namespace scale_hid
