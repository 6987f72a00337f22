// The print command grammar: the deciphered text of a "print" argument.

#include "FuzzSupport.h"
#include "printing/PrintCommandParser.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qrl::QRLPrintCommand command;
  size_t stop = 0;
  // Not NUL-terminated: a read past the length is an overflow ASan sees.
  qrl::PrintCommandParser::parse(reinterpret_cast<const char*>(data), size, command, stop);
  if (stop > size) qrl::fuzz::fail("stopped at %zu of %zu bytes", stop, size);
  return 0;
}
