#pragma once

// What a print command needs beside the print manager, for tests that print
// through the whole road: a postback that succeeds, and no downloads.

#include "printing/PrintOptions.h"

#include <stdexcept>
#include <string>

namespace qrl::testing {

class NoPostback : public IPrintJobNotification {
 public:
  uint16_t print_completed(const PrintOptions&) override { return 0; }
};

class NoDownloads : public BrowserUtil {
 public:
  void geturlnotify(const std::string&, PrintDownloadJob*) override {
    throw std::runtime_error("no downloads here");
  }
};

}  // namespace qrl::testing
