/*
 * Turns an error object into display text: the program's own domain gets a fixed phrase plus its
 * code, and other domains give their description.
 */
#include "base/QrlError.h"

#include "base/Text.h"

namespace qrl {

const char* const QrlCFErrorDomains = "QrlCFErrorDomains";
const char* const CupsErrorDomain = "CUPS";
const char* const PrintServerErrorDomain = "PrintServer";

std::string error_text(const QrlError* error) {
  static const char* const own_texts[] = {"Printer not found", "Label cannot fit",
                                          "Unknown Image Format", "Internal error"};
  std::string text;
  if (error != nullptr) {
    // Compares the std::string domain with the C string by content.
    if (error->domain == QrlCFErrorDomains) {
      // Codes -1 to -4 index the table by -code-1, so -2 gives "Label cannot fit". Other codes in
      // the own domain get only the code suffix.
      if (error->code <= -1 && error->code >= -4) text = own_texts[-error->code - 1];
      text += format_text(" (Error Code %ld)", error->code);
    } else {
      text = error->description;
    }
  }
  // Reached for a null error or an empty foreign description.
  if (text.empty()) {
    text = "Unknown Error";
    if (error != nullptr && error->code != 0) text += format_text(" (Error Code %ld)", error->code);
  }
  return text;
}

}  // namespace qrl
