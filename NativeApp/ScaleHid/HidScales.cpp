/*
 * Serves the scale library's calls from USB HID scales found through sysfs. search lists the
 * hidraw devices, parses each one's descriptor, and maps each scale to a Slot whose index is the
 * handle the agent holds; slots are kept for the library's life and only marked retired. open
 * attaches a HidNode and starts one reader thread per slot, which decodes reports and calls the
 * agent's callback with weight and button events. When a reader finds its device gone, it drops
 * the node and starts a watcher thread that waits on inotify and an eventfd, searches again and
 * reattaches. Every slot field and the watcher state are guarded by _mutex. Threads that take that
 * lock are joined only after it is released.
 */
#include "HidScales.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scale_hid {

namespace {

using scale_library::EventCallback;
using scale_library::k_command_event;
using scale_library::k_longest_name;
using scale_library::k_not_a_weight;
using scale_library::k_weight_event;

// Bit flags that capabilities ORs together into its result.
constexpr int32_t k_can_zero = 1, k_can_read_on_demand = 2;

bool same_port(const HidDeviceInfo& device, const std::string& uniq, const std::string& phys) {
  // When a device reports a serial number (uniq), it is matched by that serial. Otherwise it is
  // matched by its physical port path.
  return device.uniq.empty() ? device.phys == phys : device.uniq == uniq;
}

std::string base_name_of(const HidDeviceInfo& device) {
  std::string name = device.name.empty() ? "USB scale " + device.id : device.name;
  return name.substr(0, k_longest_name);
}

// Reads until read returns 0 or -1. The eventfd and inotify descriptors passed in are nonblocking,
// so the loop ends with EAGAIN once they are empty, and the next poll blocks again.
void drain(int fd) {
  char buffer[4096];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

HidScales::HidScales(Roots roots, Log log, std::string rule_path)
    : _roots(std::move(roots)), _log(std::move(log)), _rule_path(std::move(rule_path)) {}

// Under the lock, the destructor sets _stopping, closes every slot, wakes each reader's node and
// takes ownership of the readers. It then waits for the watcher to report that it ended. All joins
// happen after unlocking, because reader_gone and watch both take _mutex; joining while holding it
// would deadlock.
HidScales::~HidScales() {
  std::vector<std::unique_ptr<Reader>> readers;
  Lock lock(_mutex);
  _stopping = true;
  for (auto& slot : _slots) {
    slot->open = false;
    if (slot->reader && slot->reader->node) slot->reader->node->wake();
    if (slot->reader) readers.push_back(std::move(slot->reader));
  }
  wake_watcher();
  _watcher_ended.wait(lock, [this] { return !_watching; });
  std::thread watcher = std::move(_watcher);
  lock.unlock();
  if (watcher.joinable()) watcher.join();
  for (auto& reader : readers) join(std::move(reader));
}

void HidScales::join(std::unique_ptr<Reader> reader) {
  if (!reader || !reader->thread.joinable()) return;
  // A thread cannot join itself. When close runs from the reader's own callback, the thread is
  // detached instead, and its Reader is leaked because that thread still dereferences it.
  if (reader->thread.get_id() == std::this_thread::get_id()) {
    reader->thread.detach();  // closed from the callback: the thread ends by itself
    reader.release();         // it still uses its reader; a few bytes, once
    return;
  }
  reader->thread.join();
}

void HidScales::tell_once(const std::string& key, const std::string& text) {
  // A key is logged at most once for the life of the object, so repeated searches do not repeat
  // the same advice.
  if (_told.insert(key).second) _log(text);
}

// --- finding scales ------------------------------------------------------------

void HidScales::search() {
  // Presence is rebuilt from scratch on every search, and _present lists slot indexes in the order
  // the devices are listed.
  for (auto& slot : _slots) slot->present = false;
  _present.clear();
  for (const HidDeviceInfo& device : list_devices(_roots())) {
    // Every hidraw device's descriptor is read, a keyboard's as a scale's:
    // one that is beyond the caps, or cannot be read at all, is left out and
    // the others are looked at still.
    DescriptorFacts facts;
    try {
      facts = read_descriptor(device.descriptor);
    } catch (const std::exception& e) {
      facts.refused = std::string("could not be read (") + e.what() + ")";
    }
    if (!facts.refused.empty()) {
      tell_once("descriptor " + device.id + " " + device.phys,
                "Device \"" + device.name + "\" (" + device.id + ", " + device.path +
                    ") is not used: its report descriptor " + facts.refused +
                    "; if it is a scale, use one that sends the standard scale data report");
      continue;
    }
    // Devices without the Scales page, such as keyboards, are skipped without a message.
    if (!facts.scales_page) continue;
    if (!facts.layout) {
      tell_once("layout " + device.id + " " + device.phys,
                "Scale \"" + device.name + "\" (" + device.id + ", " + device.path +
                    ") does not send the standard scale data report; it is not used");
      continue;
    }
    Slot* slot = match(device);
    slot->present = true;
    slot->path = device.path;
    slot->layout = *facts.layout;
    slot->uniq = device.uniq;
    slot->phys = device.phys;
    _present.push_back(slot->index);
  }
  for (auto& slot : _slots) {
    // A slot that is neither found nor open is retired. slot_at then refuses its index, and
    // unique_name no longer counts its name as taken.
    if (!slot->present && !slot->open) slot->retired = true;
  }
}

// Matching tries, in order: the same device id on the same serial or port; then an open, detached
// slot with the same id and base name, meaning the scale was moved to another port; otherwise a
// new slot is appended.
HidScales::Slot* HidScales::match(const HidDeviceInfo& device) {
  const std::string base = base_name_of(device);
  // The same scale on the same port (or with the same serial number).
  for (auto& slot : _slots) {
    if (!slot->retired && !slot->present && slot->id == device.id &&
        same_port(device, slot->uniq, slot->phys)) {
      return slot.get();
    }
  }
  // An open scale of the same kind that is away: plugged into another port.
  for (auto& slot : _slots) {
    // Requiring the slot to be detached keeps a second identical scale from taking over a slot
    // that is still reading.
    if (!slot->retired && !slot->present && slot->open && !attached(*slot) &&
        slot->id == device.id && slot->base_name == base) {
      return slot.get();
    }
  }
  auto slot = std::make_unique<Slot>();
  // The index equals the slot's position in _slots, and slots are never removed, so slot_at can
  // index directly.
  slot->index = static_cast<int32_t>(_slots.size());
  slot->base_name = base;
  slot->id = device.id;
  slot->name = unique_name(base);
  _slots.push_back(std::move(slot));
  return _slots.back().get();
}

// Identical scales get " (2)", " (3)", ... in the order they were found.
std::string HidScales::unique_name(const std::string& base) const {
  auto taken = [this](const std::string& name) {
    return std::any_of(_slots.begin(), _slots.end(),
                       [&](const auto& slot) { return !slot->retired && slot->name == name; });
  };
  if (!taken(base)) return base;
  // The base name is cut so that base plus suffix stays within k_longest_name. For example, with k
  // = 2 the suffix " (2)" takes 4 characters.
  for (int k = 2;; ++k) {
    const std::string suffix = " (" + std::to_string(k) + ")";
    const std::string name = base.substr(0, k_longest_name - suffix.size()) + suffix;
    if (!taken(name)) return name;
  }
}

HidScales::Slot* HidScales::slot_at(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(_slots.size())) return nullptr;
  Slot* slot = _slots[static_cast<size_t>(index)].get();
  // Out-of-range and retired indexes both give nullptr, which callers turn into
  // status_no_such_scale.
  return slot->retired ? nullptr : slot;
}

HidScales::Slot* HidScales::open_slot(int32_t index, int32_t& status) {
  Slot* slot = slot_at(index);
  // A missing slot is reported before a closed one, so a retired index always answers
  // status_no_such_scale.
  status = slot == nullptr ? scale_library::status_no_such_scale
           : !slot->open   ? scale_library::status_not_open
                           : scale_library::status_ok;
  return status == scale_library::status_ok ? slot : nullptr;
}

int32_t HidScales::count(int32_t* count) {
  Lock lock(_mutex);
  // Every count call searches again, so the number reflects the devices plugged in right now.
  search();
  *count = static_cast<int32_t>(_present.size());
  return scale_library::status_ok;
}

int32_t HidScales::name(int32_t n, char* buffer, int32_t size) {
  Lock lock(_mutex);
  search();
  // n is a position in _present, not a slot index. It is translated into a slot index through
  // _present.
  if (n < 0 || n >= static_cast<int32_t>(_present.size()))
    return scale_library::status_no_such_scale;
  return scale_library::copy_name(_slots[static_cast<size_t>(_present[n])]->name, buffer, size);
}

int32_t HidScales::find(const char* name, int32_t* index) {
  Lock lock(_mutex);
  search();
  // Only present scales are compared, by exact name. The handle returned is the slot index, not
  // the position in _present.
  for (int32_t present : _present) {
    if (_slots[static_cast<size_t>(present)]->name == name) {
      *index = present;
      return scale_library::status_ok;
    }
  }
  return scale_library::status_no_such_scale;
}

// --- reading ---------------------------------------------------------------------

int32_t HidScales::open(int32_t index, EventCallback callback) {
  Lock lock(_mutex);
  Slot* slot = slot_at(index);
  if (slot == nullptr) return scale_library::status_no_such_scale;
  if (callback == nullptr) return scale_library::status_bad_argument;
  if (slot->open) return scale_library::status_already_open;
  // A slot that was not present at the last search gets one fresh search before open gives up.
  if (!slot->present) search();
  if (!slot->present) return scale_library::status_no_such_scale;
  slot->callback = callback;
  const int32_t status = attach(*slot, false);
  if (status != scale_library::status_ok) return status;
  slot->open = true;
  // The weight reported before the first reading after an open is 0.
  slot->last_weight = 0;
  return status;
}

// Opens the device node. On failure it returns status_device_unavailable, logging the reason once
// per path unless quiet is set, as it is for the watcher's retries. On success it starts the
// reader with copies of the layout, name and callback, so the thread reads none of these slot
// fields without the lock.
int32_t HidScales::attach(Slot& slot, bool quiet) {
  auto node = std::make_unique<HidNode>(slot.path);
  if (!node->valid()) {
    const int error = node->error();
    if (quiet) return scale_library::status_device_unavailable;
    if (error == EACCES || error == EPERM) {
      tell_once("access " + slot.path,
                "Scale \"" + slot.name + "\": " + slot.path +
                    " cannot be opened (permission denied). Install the udev rule: sudo install "
                    "-m 644 " +
                    _rule_path +
                    " /etc/udev/rules.d/ ; then unplug the scale and plug it in again");
    } else {
      tell_once("open " + slot.path, "Scale \"" + slot.name + "\": " + slot.path +
                                         " cannot be opened: " + std::strerror(error));
    }
    return scale_library::status_device_unavailable;
  }
  auto reader = std::make_unique<Reader>();
  reader->node = std::move(node);
  Reader* raw = reader.get();
  // The thread keeps raw pointers to its slot and reader. The slot owns the Reader, and slots are
  // never freed while the object lives.
  reader->thread = std::thread(&HidScales::read_reports, this, &slot, raw, slot.layout, slot.name,
                               slot.callback);
  slot.reader = std::move(reader);
  return scale_library::status_ok;
}

int32_t HidScales::close(int32_t index) {
  Lock lock(_mutex);
  int32_t status = 0;
  Slot* slot = open_slot(index, status);
  if (slot == nullptr) return status;
  slot->open = false;
  slot->callback = nullptr;
  // Taking the reader out of the slot means reader_gone, which compares slot.reader against its
  // own reader, will ignore this one.
  std::unique_ptr<Reader> reader = std::move(slot->reader);
  if (reader && reader->node) reader->node->wake();
  // The watcher ends when no open scale is away (unless another one goes
  // away meanwhile); nothing stays behind a close.
  std::thread watcher;
  // If no other open scale is away, the watcher is woken and awaited until it ends, or until some
  // scale goes away meanwhile, in which case it keeps running. Only a watcher that has ended is
  // taken out to be joined.
  if (!any_detached()) {
    wake_watcher();
    _watcher_ended.wait(lock, [this] { return !_watching || any_detached(); });
    if (!_watching) watcher = std::move(_watcher);
  }
  lock.unlock();
  if (watcher.joinable()) watcher.join();
  // The reader is joined after unlocking, because its thread may be waiting for _mutex in
  // reader_gone.
  join(std::move(reader));
  return scale_library::status_ok;
}

void HidScales::read_reports(Slot* slot, Reader* reader, ScaleLayout layout, std::string name,
                             EventCallback callback) {
  pthread_setname_np(pthread_self(), "scale-reader");  // for top -H and the benchmark
  // Nothing above this thread would catch an exception: the process would end.
  try {
    // The buffer is at least 64 bytes, even when the layout's report is shorter.
    std::vector<uint8_t> buffer(std::max<size_t>(layout.length, 64));
    bool first = true, failing = false;
    // previous starts as stable, so the first non-weight status is always logged and sent.
    ScaleStatus previous = ScaleStatus::stable;
    uint32_t buttons = 0;
    for (;;) {
      size_t size = 0;
      const HidNode::Read result = reader->node->read(buffer, size);
      // woken means close or the destructor asked the thread to end. gone means the device was
      // removed.
      if (result == HidNode::Read::woken) return;
      if (result == HidNode::Read::gone) {
        reader_gone(*slot, reader);
        return;
      }
      // A report that cannot be handed over is lost; the next one is read.
      try {
        const std::optional<Reading> reading = decode_report(layout, buffer.data(), size);
        if (!reading) continue;
        // The device's buffer held its last reading from before the open.
        if (first) {
          first = false;
          buttons = reading->buttons;
          continue;
        }
        // Only newly pressed buttons raise events: bits set now but not in the previous report.
        // Bit b is sent as button b + 1; for example, going from 0b00 to 0b10 sends command event
        // 2.
        for (uint32_t b = 0; b < 32; ++b) {
          if ((reading->buttons & ~buttons) & (1u << b)) callback(k_command_event, int32_t(b + 1));
        }
        buttons = reading->buttons;

        ScaleStatus status = reading->status;
        std::optional<int32_t> tenths = reading->tenths;
        if (status == ScaleStatus::stable_at_zero) tenths = 0;
        // A stable status without a usable weight becomes unknown. It is then reported as
        // k_not_a_weight instead of being stored.
        if ((status == ScaleStatus::stable || status == ScaleStatus::stable_at_zero) &&
            (!tenths || *tenths == k_not_a_weight)) {
          status = ScaleStatus::unknown;  // a unit or range we cannot read
        }
        // A negative stable weight becomes under_zero, which is sent as k_not_a_weight.
        if (status == ScaleStatus::stable && *tenths < 0) status = ScaleStatus::under_zero;
        if (status == ScaleStatus::stable || status == ScaleStatus::stable_at_zero) {
          slot->last_weight = *tenths;
          callback(k_weight_event, *tenths);
        } else if (status != ScaleStatus::in_motion && status != previous) {
          _log("Scale \"" + name + "\" " + status_text(status));
          callback(k_weight_event, k_not_a_weight);
        }
        previous = status;
        // failing keeps a run of failures to a single log line until a report is handled again.
        failing = false;
      } catch (const std::exception& e) {
        if (!failing) tell_failure("Scale", name, "a reading was lost", e);
        failing = true;
      }
    }
  } catch (const std::exception& e) {
    tell_failure("Scale", name, "no longer read; unplug it and plug it in again", e);
  }
}

void HidScales::tell_failure(const char* subject, const std::string& name, const char* what,
                             const std::exception& cause) noexcept {
  // Building the string allocates and may throw. The catch keeps the noexcept promise.
  try {
    _log(std::string(subject) + (name.empty() ? "" : " \"" + name + "\"") + ": " + what + " (" +
         cause.what() + ")");
  } catch (...) {
    // Not even the line could be made: there is nowhere else to say it.
  }
}

void HidScales::reader_gone(Slot& slot, Reader* reader) {
  Lock lock(_mutex);
  // Resetting the node under the lock makes attached() false, which is how any_detached and the
  // watcher find this slot.
  reader->node.reset();  // nothing of the device stays open
  // Nothing is reported or watched when the reader was already replaced or closed, or when the
  // object is stopping.
  if (slot.reader.get() != reader || !slot.open || _stopping) return;
  _log("Scale \"" + slot.name + "\" was disconnected; it is read again once it is back");
  start_watcher();
  // A close waiting on _watcher_ended rechecks any_detached, now true, and returns without waiting
  // for the watcher to end.
  _watcher_ended.notify_all();  // a close waiting for the watcher to end need not
}

// --- coming back -------------------------------------------------------------------

bool HidScales::any_detached() const {
  // A scale is away when it is open but has no device node.
  return std::any_of(_slots.begin(), _slots.end(),
                     [this](const auto& slot) { return slot->open && !attached(*slot); });
}

void HidScales::wake_watcher() {
  // The write adds 1 to the eventfd counter, which makes poll in watch return.
  if (!_watching) return;
  const uint64_t one = 1;
  if (::write(_watch_wake, &one, sizeof one) < 0) {
    // An eventfd counter does not overflow from single wakes.
  }
}

void HidScales::start_watcher() {
  // A watcher that is already running is only woken, so it searches again.
  if (_watching) {
    wake_watcher();
    return;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    _log(std::string("Cannot watch for scales coming back: ") + std::strerror(errno));
    return;
  }
  // A watcher that has said it ended needs no lock to finish.
  if (_watcher.joinable()) _watcher.join();
  _watching = true;
  _watch_wake = wake;
  _watcher = std::thread(&HidScales::watch, this, wake);
}

void HidScales::watch(int wake) {
  pthread_setname_np(pthread_self(), "scale-watcher");
  // Nothing above this thread would catch an exception, and a close waits
  // for the watcher to say it ended: what may throw is caught here.
  int changes = -1;
  // If inotify cannot be set up, changes stays below zero and the loop polls the eventfd alone.
  // Rechecks then happen only when woken.
  try {
    const std::string folder = _roots().dev;
    changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (changes < 0 ||
        inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
      _log("Cannot watch " + folder + " for scales coming back: " + std::strerror(errno));
    }
  } catch (const std::exception& e) {
    tell_failure("Scales that are away", "", "the device folder is not watched", e);
  }
  for (;;) {
    std::vector<std::unique_ptr<Reader>> ended;
    {
      Lock lock(_mutex);
      if (!_stopping) {
        try {
          // The search may add slots (a scale plugged in meanwhile), so it
          // runs before the walk over them, never inside it.
          if (any_detached()) search();
          for (auto& slot : _slots) {
            // Only open, detached slots that are present again are reattached. The old reader is
            // moved out so it can be joined outside the lock.
            if (!slot->open || attached(*slot) || !slot->present) continue;
            ended.push_back(std::move(slot->reader));
            // quiet keeps failed retries out of the log; the next device change retries.
            if (attach(*slot, true) == scale_library::status_ok) {
              _log("Scale \"" + slot->name + "\" is back");
            }
          }
        } catch (const std::exception& e) {
          tell_failure("Scales that are away", "",
                       "not looked for this time; looked for again at the next device change", e);
        }
      }
      // The watcher ends on stopping or when nothing is away. _watching is cleared under the lock,
      // so start_watcher and close see a consistent state.
      if (_stopping || !any_detached()) {
        // Closed before saying so: whoever waits for the end finds nothing open.
        if (changes >= 0) ::close(changes);
        ::close(wake);
        _watching = false;
        _watch_wake = -1;
        _watcher_ended.notify_all();
        lock.unlock();
        for (auto& reader : ended) join(std::move(reader));
        return;
      }
    }
    for (auto& reader : ended) join(std::move(reader));
    pollfd waits[2] = {{wake, POLLIN, 0}, {changes, POLLIN, 0}};
    // An infinite timeout: the loop runs again only after a wake or a device-folder change.
    poll(waits, changes >= 0 ? 2 : 1, -1);  // EINTR: look again
    drain(wake);
    if (changes >= 0) drain(changes);
  }
}

// --- the rest of the calls -----------------------------------------------------------

int32_t HidScales::weight(int32_t index, int32_t* weight) {
  Lock lock(_mutex);
  int32_t status = 0;
  // last_weight is atomic, written by the reader thread and read here.
  Slot* slot = open_slot(index, status);
  if (slot == nullptr) return status;
  if (weight == nullptr) return scale_library::status_bad_argument;
  *weight = slot->last_weight;
  return status;
}

int32_t HidScales::calibrate(int32_t index) {
  Lock lock(_mutex);
  int32_t status = 0;
  Slot* slot = open_slot(index, status);
  if (slot == nullptr) return status;
  // Without a zero control in the descriptor, calibrate is not supported.
  if (!slot->layout.zero) return scale_library::status_not_supported;
  if (!attached(*slot)) return scale_library::status_device_unavailable;
  const std::vector<uint8_t> report = zero_report(*slot->layout.zero);
  // attached() was checked just above, so reader and node are non-null here while the lock is
  // held.
  HidNode& node = *slot->reader->node;
  const bool sent =
      slot->layout.zero->feature ? node.send_feature(report) : node.write_output(report);
  return sent ? scale_library::status_ok : scale_library::status_device_unavailable;
}

int32_t HidScales::capabilities(int32_t index, int32_t* capabilities) {
  Lock lock(_mutex);
  // Only a slot index is needed, so capabilities also answers for a scale that is not open.
  Slot* slot = slot_at(index);
  if (slot == nullptr) return scale_library::status_no_such_scale;
  *capabilities = k_can_read_on_demand | (slot->layout.zero ? k_can_zero : 0);
  return scale_library::status_ok;
}

int32_t HidScales::button_count(int32_t* count) {
  Lock lock(_mutex);
  // The call names no scale: the first open one answers.
  *count = 0;
  for (const auto& slot : _slots) {
    if (slot->open) {
      *count = static_cast<int32_t>(std::min<size_t>(slot->layout.buttons.size(), 32));
      break;
    }
  }
  return scale_library::status_ok;
}

int32_t HidScales::activate_button(int32_t index, int32_t button) {
  Lock lock(_mutex);
  int32_t status = 0;
  Slot* slot = open_slot(index, status);
  if (slot == nullptr) return status;
  if (button < 1 ||
      button > static_cast<int32_t>(std::min<size_t>(slot->layout.buttons.size(), 32)))
    return scale_library::status_bad_argument;
  // Button n sets bit n - 1; for example, button 3 sets the value 4.
  slot->active_buttons |= 1u << (button - 1);
  return status;
}

int32_t HidScales::deactivate_buttons(int32_t index) {
  Lock lock(_mutex);
  int32_t status = 0;
  Slot* slot = open_slot(index, status);
  if (slot != nullptr) slot->active_buttons = 0;
  return status;
}

int32_t HidScales::set_error(int32_t index, int32_t level, int32_t* out) {
  Lock lock(_mutex);
  Slot* slot = slot_at(index);
  if (slot == nullptr) return scale_library::status_no_such_scale;
  if (level < 0) return scale_library::status_bad_argument;
  slot->error_level = level;
  *out = level;
  return scale_library::status_ok;
}

int32_t HidScales::uninstall(int32_t index) {
  Lock lock(_mutex);
  // Only checks that the index names a slot that is not retired.
  return slot_at(index) == nullptr ? scale_library::status_no_such_scale : scale_library::status_ok;
}

}  // namespace scale_hid
