/*
 * Finds hidraw devices by scanning a sysfs-style folder and reading each node's report descriptor
 * and uevent, then opens one device for report input and output that blocks but can be woken.
 * list_devices scans the folders chosen by roots_from_environment, and each listed path is what
 * HidNode opens. HidNode pairs the device descriptor with an eventfd: read() polls both, so wake()
 * from another thread ends a blocked read. The eventfd is never drained, so once woken, every
 * later read answers woken at once.
 */
#include "HidDevices.h"

#include "HidScaleReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace scale_hid {

namespace {

// An empty variable counts as unset, so setting it to "" keeps the system default.
std::string environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// At most `most` bytes of the file: sysfs hands over a page at the most, a
// test's folder or a broken driver could hand over anything.
bool read_start(const std::string& path, size_t most, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.resize(most);
  in.read(content.data(), static_cast<std::streamsize>(most));
  // Shrinks to what was really read, so a file shorter than `most` keeps its true length; reaching
  // end of file sets failbit, not badbit, so it still counts as success.
  content.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

// The cap on the uevent bytes kept from one node.
constexpr size_t k_longest_uevent = 65536;

// Skips the six letters of "hidraw"; callers pass only names with that prefix, and a tail that is
// not a number gives 0.
long node_number(const std::string& node) {
  return std::strtol(node.c_str() + 6, nullptr, 10);
}

int connect_packet_socket(const std::string& path) {
  sockaddr_un address{};
  // The path needs room for its terminating NUL; errno is set because HidNode reads the failure
  // from errno.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, so connect's error is saved and restored for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

HidRoots roots_from_environment() {
  HidRoots roots;
  roots.sysfs = environment("QRL_SCALE_HIDRAW_SYSFS", roots.sysfs);
  roots.dev = environment("QRL_SCALE_HIDRAW_DEV", roots.dev);
  return roots;
}

std::vector<HidDeviceInfo> list_devices(const HidRoots& roots) {
  std::vector<HidDeviceInfo> devices;
  DIR* folder = opendir(roots.sysfs.c_str());
  if (folder == nullptr) return devices;
  while (const dirent* entry = readdir(folder)) {
    const std::string node = entry->d_name;
    // Skips ".", ".." and a bare "hidraw" with no number.
    if (node.compare(0, 6, "hidraw") != 0 || node.size() == 6) continue;
    const std::string device = roots.sysfs + "/" + node + "/device/";
    std::string descriptor, uevent;
    // One byte past the longest descriptor, so that a longer one is refused.
    if (!read_start(device + "report_descriptor", k_longest_descriptor + 1, descriptor) ||
        !read_start(device + "uevent", k_longest_uevent, uevent))
      continue;
    HidDeviceInfo info;
    info.node = node;
    info.path = roots.dev + "/" + node;
    info.descriptor.assign(descriptor.begin(), descriptor.end());
    std::istringstream lines(uevent);
    std::string line;
    // Each uevent line is KEY=VALUE, split at the first '='; a repeated key overwrites the earlier
    // value, and unknown keys are ignored.
    while (std::getline(lines, line)) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      if (key == "HID_NAME") info.name = value;
      if (key == "HID_ID") info.id = value;
      if (key == "HID_UNIQ") info.uniq = value;
      if (key == "HID_PHYS") info.phys = value;
    }
    devices.push_back(std::move(info));
  }
  closedir(folder);
  // readdir gives no order, and a numeric sort puts hidraw10 after hidraw9 where a text sort would
  // not.
  std::sort(devices.begin(), devices.end(), [](const HidDeviceInfo& a, const HidDeviceInfo& b) {
    return node_number(a.node) < node_number(b.node);
  });
  return devices;
}

HidNode::HidNode(const std::string& path) {
  struct stat facts {};
  // On any failure _fd stays -1, so valid() is false and error() holds the errno of the failing
  // call.
  if (stat(path.c_str(), &facts) != 0) {
    _error = errno;
    return;
  }
  // A test's stand-in for the device is a packet socket: one report a packet.
  _fd = S_ISSOCK(facts.st_mode) ? connect_packet_socket(path)
                                : open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (_fd < 0) {
    _error = errno;
    return;
  }
  // If this fails, the device fd stays open but valid() is false; the destructor closes it either
  // way.
  _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (_wake < 0) _error = errno;
}

HidNode::~HidNode() {
  if (_fd >= 0) ::close(_fd);
  if (_wake >= 0) ::close(_wake);
}

HidNode::Read HidNode::read(std::vector<uint8_t>& buffer, size_t& size) {
  for (;;) {
    // Rebuilt on each pass because poll overwrites revents.
    pollfd waits[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Read::gone;
    }
    // The wake is checked first, so a pending wake wins over a pending report.
    if (waits[1].revents != 0) return Read::woken;
    if (waits[0].revents & POLLIN) {
      const ssize_t n = ::read(_fd, buffer.data(), buffer.size());
      if (n > 0) {
        size = static_cast<size_t>(n);
        return Read::report;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return Read::gone;  // end of file, or EIO/ENODEV once unplugged
    }
    // A hang-up or error with no readable data ends the device.
    if (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Read::gone;
  }
}

void HidNode::wake() {
  const uint64_t one = 1;
  if (::write(_wake, &one, sizeof one) < 0) {
    // The counter cannot overflow from single wakes; nothing else can fail.
  }
}

bool HidNode::write_output(const std::vector<uint8_t>& report) {
  // A partial write counts as a failure.
  return ::write(_fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
}

bool HidNode::send_feature(std::vector<uint8_t> report) {
  // HIDIOCSFEATURE takes the whole buffer length, report number byte included, as zero_report
  // builds it.
  return ioctl(_fd, HIDIOCSFEATURE(report.size()), report.data()) >= 0;
}

}  // namespace scale_hid
