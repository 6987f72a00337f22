#pragma once

// Small owners of CUPS objects shared by the CUPS print backend's files.

#include "base/QrlError.h"
#include "printing/PrinterCatalogue.h"

#include <cups/cups.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qrl::cups {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct DestInfoFreer {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfo = std::unique_ptr<cups_dinfo_t, DestInfoFreer>;

struct DestFreer {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, DestFreer>;

// A connection to the scheduler CUPS is configured for (CUPS_SERVER,
// client.conf); null with `error` set when it cannot be reached.
Http connect_scheduler(QrlError& error);

// That the scheduler cannot be reached, and what to do.
QrlError server_unreachable();

// The last CUPS error as an error of the "CUPS" domain.
QrlError last_error();

// Hundredths of millimetres, as CUPS gives sizes, in inches.
inline double inches(int hundredths_of_mm) {
  return hundredths_of_mm / 2540.0;
}
// Saturated to the sizes a paper of its own may have, so that no length off
// the wire makes an int of something out of its range.
inline int hundredths_of_mm(double inches) {
  const double value = std::floor(inches * 2540.0 + 0.5);
  if (!(value > 0)) return 0;  // NaN too
  return value < k_max_custom_paper_inches * 2540.0 ? int(value)
                                                    : int(k_max_custom_paper_inches * 2540.0);
}

// A paper record of a CUPS media size, named by its media name.
inline Paper paper_of(const cups_size_t& size) {
  Paper paper;
  paper.id = paper.name = size.media;
  paper.width = inches(size.width);
  paper.height = inches(size.length);
  paper.margins =
      Margins{inches(size.top), inches(size.left), inches(size.bottom), inches(size.right), true};
  return paper;
}

// Facts from the queue's PPD: trays ("InputSlot"), custom-size margins,
// landscape rotation, the PPD names of `printer`'s papers and, in
// `paper_texts` (one per paper, empty where the PPD has none), the PPD's
// display text of each. False (printer unchanged) when the queue has no PPD.
bool read_ppd_facts(http_t* http, const std::string& queue, Printer& printer,
                    std::vector<std::string>& paper_texts);

// The dimensions of the queue's PPD page size `name` ("w288h432", "Letter",
// "Custom.4x6in"), in points; false when the queue has no PPD or no such size.
bool ppd_page_size(http_t* http, const std::string& queue, const std::string& name,
                   double& width_points, double& length_points);

// The name of the queue's PPD default page size ("w68h252.2"); empty when
// the queue has no PPD.
std::string ppd_default_page_size(http_t* http, const std::string& queue);

}  // namespace qrl::cups
