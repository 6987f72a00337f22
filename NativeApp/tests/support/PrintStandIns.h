#pragma once

// What a print command needs beside the print manager, for tests that print
// through the whole road: a postback that succeeds, and no downloads.

#include "printing/PrintTransfers.h"

#include <stdexcept>
#include <string>

namespace qrl::testing {

inline PrintTransfers offline_transfers() {
  PrintTransfers transfers;
  transfers.download_image = [](const std::string&) -> bytes {
    throw std::runtime_error("no downloads here");
  };
  transfers.post_back = [](const std::string&, const std::string&) { return true; };
  return transfers;
}

}  // namespace qrl::testing
