// The printer catalogue from CUPS: destinations, their media lists, and the
// PPD facts of driver-based queues.

#include "base/QrlError.h"
#include "platform/PrintBackend.h"
#include "print_helper/cups/CupsConnection.h"
#include "print_helper/cups/PrintSessionCups.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qrl {
namespace cups {

Http connect_scheduler(QrlError& error) {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              30000, nullptr);
  if (!http) error = server_unreachable();
  return Http(http);
}

QrlError server_unreachable() {
  const char* server = cupsServer();
  std::string where = server;
  if (server[0] != '/') where += ":" + std::to_string(ippPort());
  return QrlError{PrintServerErrorDomain, 1,
                  "The print server (CUPS) at " + where +
                      " cannot be reached. Start it with \"sudo systemctl start cups\" (install "
                      "the package cups first if it is missing), then try again."};
}

QrlError last_error() {
  const char* text = cupsLastErrorString();
  return QrlError{CupsErrorDomain, long(cupsLastError()), text ? text : ""};
}

}  // namespace cups

namespace {

bool borderless(const cups_size_t& size) {
  return size.top == 0 && size.left == 0 && size.bottom == 0 && size.right == 0;
}

// Named by CUPS' localization of the media ("4 x 6 \"", "102 x 152 mm",
// "US Letter"), which says "(Borderless)" after a size without margins: said
// only where the printer also has the size with margins, as an edge-to-edge
// label printer's sizes are all borderless.
Paper paper_from(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, const cups_size_t& size,
                 bool also_with_margins) {
  Paper paper = cups::paper_of(size);
  cups_size_t named = size;
  if (borderless(size) && !also_with_margins)
    named.top = named.left = named.bottom = named.right = 1;
  const char* localized = cupsLocalizeDestMedia(http, dest, info, CUPS_MEDIA_FLAGS_DEFAULT, &named);
  if (localized) paper.name = localized;
  paper.is_custom = std::strncmp(size.media, "custom_", 7) == 0;
  return paper;
}

// The resolution the queue prints at by default ("printer-resolution-default":
// a PPD's DefaultResolution, a driverless printer's own), in dots per inch
// across the page (a label is drawn with square dots); 0 when it gives none.
uint32_t default_dpi(http_t* http, cups_dest_t* dest, cups_dinfo_t* info) {
  ipp_attribute_t* found = cupsFindDestDefault(http, dest, info, "printer-resolution");
  if (!found || ippGetValueTag(found) != IPP_TAG_RESOLUTION) return 0;
  int vertical = 0;
  ipp_res_t units = IPP_RES_PER_INCH;
  const int horizontal = ippGetResolution(found, 0, &vertical, &units);
  const double per_inch = units == IPP_RES_PER_CM ? horizontal * 2.54 : horizontal;
  return per_inch >= 1 && per_inch <= 100000 ? uint32_t(std::lround(per_inch)) : 0;
}

void read_papers(http_t* http, cups_dest_t* dest, Printer& printer) {
  cups::DestInfo info(cupsCopyDestInfo(http, dest));
  if (!info) return;
  printer.dpi = default_dpi(http, dest, info.get());
  int count = cupsGetDestMediaCount(http, dest, info.get(), CUPS_MEDIA_FLAGS_DEFAULT);
  std::vector<cups_size_t> sizes;
  for (int i = 0; i < count; ++i) {
    cups_size_t size;
    if (cupsGetDestMediaByIndex(http, dest, info.get(), i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
      sizes.push_back(size);
  }
  for (const cups_size_t& size : sizes) {
    const bool also_with_margins =
        std::any_of(sizes.begin(), sizes.end(), [&size](const cups_size_t& other) {
          return other.width == size.width && other.length == size.length && !borderless(other);
        });
    printer.papers.push_back(paper_from(http, dest, info.get(), size, also_with_margins));
  }
}

Printer printer_from(http_t* http, cups_dest_t* dest) {
  Printer printer;
  printer.id = dest->name;
  const char* info = cupsGetOption("printer-info", dest->num_options, dest->options);
  printer.name = info && *info ? info : dest->name;
  printer.is_default = dest->is_default != 0;
  read_papers(http, dest, printer);
  std::vector<std::string> ppd_texts;
  cups::read_ppd_facts(http, printer.id, printer, ppd_texts);
  // Print commands choose papers by these names too.
  name_papers_for_commands(printer.papers, ppd_texts);
  return printer;
}

class PrintBackendCups : public platform::PrintBackend {
 public:
  bool list_printers(PrinterList& printers, QrlError& error) override {
    cups::Http http = cups::connect_scheduler(error);
    if (!http) return false;
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(http.get(), &dests);
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      error = cups::last_error();
      return false;
    }
    PrinterList fresh;
    for (int i = 0; i < count; ++i) {
      // Instances are the user's option sets on the same queue, not printers.
      if (!dests[i].instance) fresh.push_back(printer_from(http.get(), &dests[i]));
    }
    cupsFreeDests(count, dests);
    printers = std::move(fresh);
    return true;
  }

  bool print_page(const platform::PageRequest& page, const platform::DecodedImage& image,
                  platform::PagePrinted& printed, QrlError& error) override {
    return print_cups_page(page, image, printed, error);
  }

  bool default_paper(const std::string& printer_id, Paper& paper, QrlError& error) override {
    return cups_default_paper(printer_id, paper, error);
  }
};

}  // namespace

std::unique_ptr<platform::PrintBackend> create_cups_backend() {
  return std::make_unique<PrintBackendCups>();
}

}  // namespace qrl
