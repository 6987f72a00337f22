#pragma once

// The printer catalogue: the local printers with their papers, trays and
// margins as the printing system describes them, the rule that says whether a
// new reading differs from the last one, the catalogue log and the printer
// information JSON. All lengths are in inches.

#include "printing/PrintOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrl {

class JObject;

struct Paper {
  std::string ppd_name;  // the PPD's name of the paper; may be empty
  std::string name;      // localized display name
  std::string id;        // the printing system's id of the paper
  double width = 0;
  double height = 0;
  Margins margins;  // imageable-area margins
  bool is_custom = false;

  bool operator==(const Paper& other) const;
  bool operator!=(const Paper& other) const { return !(*this == other); }
};

// One choice of the PPD option "InputSlot".
struct Tray {
  std::string id;  // the choice keyword
  std::string name;
  bool is_default = false;

  bool operator==(const Tray& other) const {
    return id == other.id && name == other.name && is_default == other.is_default;
  }
  bool operator!=(const Tray& other) const { return !(*this == other); }
};

struct Printer {
  std::string id;
  std::string name;
  bool is_default = false;
  int32_t default_tray = -1;  // index of the last tray marked default, -1 for none
  int32_t orientation = 0;    // landscape rotation in degrees, 0..359 when negative in the PPD
  Margins margins;            // the PPD's custom-size margins
  std::vector<Tray> trays;    // PPD order
  std::vector<Paper> papers;  // printing-system order

  // Printers compare equal when id, name, default flag, default tray, trays and
  // papers are equal; orientation and margins take no part.
  bool same_as(const Printer& other) const;
};

using PrinterList = std::vector<Printer>;

bool same_printers(const PrinterList& a, const PrinterList& b);

// A PPD landscape rotation brought into 0..359 when negative (-90 gives 270).
int32_t normalized_rotation(int32_t degrees);

// --- lookups: byte-wise, case-sensitive, first match in list order ----------------

const Printer* find_printer(const PrinterList& printers, const std::string& id_or_name);
// The print command's lookup: by name first, then by id, skipping `instance`
// matches (0 = the first).
const Printer* find_printer_instance(const PrinterList& printers, const std::string& name_or_id,
                                     uint32_t instance);
const Tray* find_tray(const Printer& printer, const std::string& id_or_name);
const Paper* find_paper(const Printer& printer, const std::string& id_or_name);

// A paper of its own size for one print: a fresh UUID as id, the name
// "Custom %5.2lf x %5.2lf" when `name` is empty, the given margins when valid,
// else the printer's.
Paper make_custom_paper(const Printer& printer, const Margins* margins, const std::string& name,
                        double width, double height);

// --- paper names a print command can carry -------------------------------------------

// `text` as the quoted paper of a print command can hold it: printable ASCII
// without a double quote. An inch mark (the double quote, or its typographic
// forms) becomes "in" ("4 x 6 \"" gives "4 x 6 in"), a multiplication sign
// "x", a no-break space or tab a space; leading and trailing blanks go.
// Empty when anything else is in it (letters beyond ASCII, control
// characters) or nothing is left.
std::string carryable_paper_name(const std::string& text);

// Names every paper by the first of its candidates that a print command can
// carry (as above) and that neither names an earlier paper nor is another
// paper's id: the printer's own words for it (`own_words[i]`, may be empty or
// missing), then its present name, then its id.
void name_papers_for_commands(std::vector<Paper>& papers,
                              const std::vector<std::string>& own_words);

// --- JSON and log -------------------------------------------------------------------

std::unique_ptr<JObject> printer_json(const Printer& printer);
std::unique_ptr<JObject> margin_json_object(const Margins& margins);  // {"margin": ...}
std::string printer_info_json(const PrinterList& printers, bool formatted);

// Writes the catalogue log lines at information level.
void log_catalogue(const PrinterList& printers);

}  // namespace qrl
