// What only a queue's PPD tells: its "InputSlot" choices, custom-size margins,
// landscape rotation, and its page sizes' names and texts. CUPS marks the PPD
// interface deprecated, yet it is still the only way to read these facts from
// a driver-based queue.
//
// The texts come in UTF-8 whatever the PPD is written in: ppdOpenFile converts
// them from its *LanguageEncoding (ISO Latin-1 when it declares none).

#include "print_helper/cups/CupsConnection.h"
#include "printing/PrinterCatalogue.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qrl::cups {
namespace {

ppd_option_t* find_option_in(ppd_group_t* groups, int count, const char* keyword) {
  for (int g = 0; g < count; ++g) {
    ppd_group_t& group = groups[g];
    for (int o = 0; o < group.num_options; ++o) {
      if (strcasecmp(group.options[o].keyword, keyword) == 0) return &group.options[o];
    }
    if (ppd_option_t* found = find_option_in(group.subgroups, group.num_subgroups, keyword))
      return found;
  }
  return nullptr;
}

void read_trays(ppd_file_t* ppd, Printer& printer) {
  ppd_option_t* slots = find_option_in(ppd->groups, ppd->num_groups, "InputSlot");
  if (!slots) return;
  for (int c = 0; c < slots->num_choices; ++c) {
    const ppd_choice_t& choice = slots->choices[c];
    Tray tray{choice.choice, choice.text, std::string(choice.choice) == slots->defchoice};
    if (tray.is_default) printer.default_tray = int32_t(printer.trays.size());
    printer.trays.push_back(tray);
  }
}

bool near(double points, double other_points) {
  return std::fabs(points - other_points) < 0.5;
}

bool same_size(const ppd_size_t& size, const Paper& paper) {
  return near(size.width, paper.width * 72) && near(size.length, paper.height * 72);
}

bool same_margins(const ppd_size_t& size, const Paper& paper) {
  const Margins& m = paper.margins;
  return near(size.left, m.left * 72) && near(size.bottom, m.bottom * 72) &&
         near(size.width - size.right, m.right * 72) && near(size.length - size.top, m.top * 72);
}

// The PPD's page size of a paper: of those of the same dimensions, the one
// whose imageable area also matches (a PPD may offer a size both with
// margins and borderless).
const ppd_size_t* ppd_size_of(ppd_file_t* ppd, const Paper& paper) {
  const ppd_size_t* same = nullptr;
  for (int s = 0; s < ppd->num_sizes; ++s) {
    const ppd_size_t& size = ppd->sizes[s];
    if (!same_size(size, paper)) continue;
    if (same_margins(size, paper)) return &size;
    if (!same) same = &size;
  }
  return same;
}

// The PPD's own name of each paper, and the printer's own words for it (the
// page size's translation text). A PPD CUPS made from a driverless printer's
// attributes has none: its texts are the size names ("4x6.Borderless").
void name_papers(ppd_file_t* ppd, Printer& printer, std::vector<std::string>& texts) {
  texts.assign(printer.papers.size(), std::string());
  const bool made_by_cups = ppd->pcfilename && std::strcmp(ppd->pcfilename, "ippeve.ppd") == 0;
  ppd_option_t* page_size = made_by_cups ? nullptr : ppdFindOption(ppd, "PageSize");
  for (size_t p = 0; p < printer.papers.size(); ++p) {
    Paper& paper = printer.papers[p];
    const ppd_size_t* size = ppd_size_of(ppd, paper);
    if (!size) continue;
    paper.ppd_name = size->name;
    if (ppd_choice_t* choice = page_size ? ppdFindChoice(page_size, size->name) : nullptr)
      texts[p] = choice->text;
  }
}

// The PPD's custom-size margins (stored left, bottom, right, top in points).
// A value no printer has (1e39 reads as infinity) leaves the printer without
// margins rather than with ones nobody can use.
Margins custom_margins(const ppd_file_t* ppd) {
  const float* m = ppd->custom_margins;
  Margins margins{m[3] / 72.0, m[0] / 72.0, m[1] / 72.0, m[2] / 72.0, true};
  for (double side : {margins.top, margins.left, margins.bottom, margins.right}) {
    if (!std::isfinite(side) || side < 0) return Margins{};
  }
  return margins;
}

// The resolution the PPD prints at by default, in dots per inch across the
// page: its "Resolution" option's default ("203dpi", "300x600dpi"), else its
// *DefaultResolution; 0 when it names none, as CUPS then reports 300 dpi of
// its own for the queue.
uint32_t default_resolution(ppd_file_t* ppd) {
  const char* values[2] = {nullptr, nullptr};
  if (ppd_option_t* option = ppdFindOption(ppd, "Resolution")) values[0] = option->defchoice;
  if (ppd_attr_t* attr = ppdFindAttr(ppd, "DefaultResolution", nullptr)) values[1] = attr->value;
  for (const char* value : values) {
    if (!value) continue;
    char* end = nullptr;
    const long across = std::strtol(value, &end, 10);
    if (end == value) continue;  // a named choice ("Draft")
    if (*end == 'x') std::strtol(end + 1, &end, 10);
    const double per_inch = std::strcmp(end, "dpi") == 0    ? double(across)
                            : std::strcmp(end, "dpcm") == 0 ? across * 2.54
                                                            : 0;
    if (per_inch >= 1 && per_inch <= 100000) return uint32_t(std::lround(per_inch));
  }
  return 0;
}

}  // namespace

namespace {

struct PpdCloser {
  void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};

// The queue's PPD, opened; null when it has none.
std::unique_ptr<ppd_file_t, PpdCloser> open_ppd(http_t* http, const std::string& queue) {
  const char* file = cupsGetPPD2(http, queue.c_str());
  if (!file) return nullptr;
  std::string path = file;
  ppd_file_t* ppd = ppdOpenFile(path.c_str());
  unlink(path.c_str());
  return std::unique_ptr<ppd_file_t, PpdCloser>(ppd);
}

}  // namespace

bool ppd_page_size(http_t* http, const std::string& queue, const std::string& name,
                   double& width_points, double& length_points) {
  auto ppd = open_ppd(http, queue);
  const ppd_size_t* size = ppd ? ppdPageSize(ppd.get(), name.c_str()) : nullptr;
  if (!size || !(size->width > 0 && size->length > 0)) return false;
  width_points = size->width;
  length_points = size->length;
  return true;
}

std::string ppd_default_page_size(http_t* http, const std::string& queue) {
  auto ppd = open_ppd(http, queue);
  const ppd_option_t* option = ppd ? ppdFindOption(ppd.get(), "PageSize") : nullptr;
  return option ? option->defchoice : "";
}

bool read_ppd_facts(http_t* http, const std::string& queue, Printer& printer,
                    std::vector<std::string>& paper_texts) {
  auto opened = open_ppd(http, queue);
  if (!opened) return false;
  ppd_file_t* ppd = opened.get();
  printer.margins = custom_margins(ppd);
  read_trays(ppd, printer);
  printer.orientation = normalized_rotation(ppd->landscape);
  printer.dpi = default_resolution(ppd);
  name_papers(ppd, printer, paper_texts);
  return true;
}

}  // namespace qrl::cups
