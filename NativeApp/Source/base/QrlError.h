#pragma once

// The program's error objects: its own error domain and codes, and errors of
// other domains (CUPS) carried with their description.

#include <string>

namespace qrl {

extern const char* const QrlCFErrorDomains;
extern const char* const CupsErrorDomain;
// The print server cannot be reached at all; the description says what to do.
extern const char* const PrintServerErrorDomain;

enum qrl_error_code {
  qrl_printer_not_found = -1,
  qrl_label_cannot_fit = -2,
  qrl_unknown_image_format = -3,
  qrl_internal_error = -4,
};

// An error object: a domain, a code and (for foreign domains) a description.
struct QrlError {
  std::string domain;
  long code = 0;
  std::string description;

  static QrlError own(long code) { return QrlError{QrlCFErrorDomains, code, {}}; }
};

// "Printer not found (Error Code -1)", a foreign error's description, or
// "Unknown Error" with the code when there is one.
std::string error_text(const QrlError* error);

}  // namespace qrl
