#pragma once

// The printer catalogue: the local printers with their papers, trays and
// margins as the printing system describes them, the rule that says whether a
// new reading differs from the last one, the catalogue log and the printer
// information JSON. All lengths are in inches.

#include "base/PrintTypes.h"
#include "printing/PrintOptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrl {

class JObject;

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
