#pragma once

// The printing helper's watch mode (quorlin-connect-print --watch-printers):
// follows the scheduler's printer events for as long as the agent keeps its
// end of the socket open, and reports the printers after each burst.

#include "printing/PrinterCatalogue.h"

#include <chrono>
#include <functional>

namespace qrl::cups {

struct EventTimes {
  std::chrono::milliseconds poll{500};          // between two pulls of events
  std::chrono::milliseconds quiet{1000};        // after the last event of a burst
  std::chrono::milliseconds resubscribe{5000};  // between tries while CUPS is away
  int unfinished_reads = 4;                     // reads again of a queue listed without papers
};

// Runs until the agent closes `socket` (EXIT_SUCCESS) or `report` fails
// (EXIT_FAILURE). `report` gets the printers after each burst of events and
// once at the start, or null to pass on this helper's log records alone.
int watch_printer_events(int socket, const EventTimes& times,
                         const std::function<bool(const PrinterList*)>& report);

}  // namespace qrl::cups
