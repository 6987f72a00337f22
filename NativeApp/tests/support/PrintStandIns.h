#pragma once

// What a print command needs beside the print manager, for tests that print
// through the whole road: a postback that succeeds, and no downloads.

#include "printing/PrintTransfers.h"

#include <string>

namespace qrl::testing {

inline PrintTransfers offline_transfers() {
  PrintTransfers transfers;
  transfers.download_image = [](const std::string&, bytes&) {
    return PrintStatus::failed("no downloads here");
  };
  transfers.post_back = [](const std::string&, const std::string&) { return true; };
  return transfers;
}

}  // namespace qrl::testing
