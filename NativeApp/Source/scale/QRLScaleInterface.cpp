/*
 * Wraps the plug-in scale interface held in iScale. The constructor picks the folder to load the
 * scale library from and opens it. Each later call is forwarded to iScale with a log line of its
 * argument or result. The outcome of the open is kept only in _initialized, and later calls reach
 * iScale whether or not it opened.
 */
#include "scale/QRLScaleInterface.h"

#include "logging/NativeAppLogging.h"
#include "platform/MachineFacts.h"

#include <vector>

namespace qrl {

namespace {

constexpr int k_information = Poco::Message::PRIO_INFORMATION;

// The folder of the program's own executable image, ending with "/".
std::string executable_image_folder() {
  const std::string path = platform::executable_path();
  const size_t slash = path.rfind('/');
  // Keeps everything up to and including the last slash, so "a/b/run" gives "a/b/"; a path with no
  // slash gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

QRLScaleInterface::QRLScaleInterface(std::string folder) {
  log_message(k_information, "QRLScaleInterface::QRLScaleInterface()");
  if (folder.empty()) {
    folder = executable_image_folder();
    log_message(k_information, "Scale dylib location: %s", folder.c_str());
  } else if (folder.back() != '/') {
    folder += '/';
  }
  // This is the only place _initialized is set, so a library that opens later through a weight
  // query leaves it false.
  _initialized = iScale.open_scale(folder);
  if (!_initialized) log_message(k_information, "  Scale not initialized!");
}

QRLScaleInterface::~QRLScaleInterface() {
  log_message(k_information, "QRLScaleInterface::~QRLScaleInterface()");
  // Also when only a later weight query opened it.
  iScale.close_scale();
}

int32_t QRLScaleInterface::get_button_count() {
  const int32_t count = iScale.get_button_count();
  log_message(k_information, "  iScale.get_button_count() = %d", count);
  return count;
}

int32_t QRLScaleInterface::activateButton(int32_t button) {
  log_message(k_information, "  iScale.activateButton(%d)", button);
  return iScale.activateButton(button);
}

int32_t QRLScaleInterface::deactivateButtons() {
  log_message(k_information, "  iScale.deactivateButtons");
  return iScale.deactivateButtons();
}

int32_t QRLScaleInterface::get_tenths_of_ounces() {
  const int32_t weight = iScale.get_tenths_of_ounces();
  log_message(k_information, "  iScale.get_tenths_of_ounces() = %d", weight);
  return weight;
}

bool QRLScaleInterface::zero_the_scale() {
  log_message(k_information, "  iScale.zero_the_scale()");
  // The library's answer is dropped, so callers cannot tell whether the zeroing happened.
  iScale.zero_the_scale();
  return true;
}

std::string QRLScaleInterface::scale_name() {
  // The first call passes no buffer and only asks for the length.
  const size_t length = iScale.scale_name(nullptr, 0);
  // Leaves room for one character more than the reported length.
  std::vector<char> buffer(length + 1);
  const size_t copied = iScale.scale_name(buffer.data(), buffer.size());
  // Built from the count the second call reports, so nothing after that count ends up in the name.
  std::string name(buffer.data(), copied);
  log_message(k_information, "  iScale.scale_name = %s", name.c_str());
  return name;
}

}  // namespace qrl
