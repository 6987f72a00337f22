#pragma once

#include "base/QrlError.h"
#include "platform/PrintBackend.h"

#include <memory>
#include <string>

namespace qrl {

// The printer catalogue and the pages of the CUPS scheduler the
// environment names (CUPS_SERVER, client.conf).
std::unique_ptr<platform::PrintBackend> create_cups_backend();

// One page on the CUPS queue the request names: rendered as one PDF page
// with cairo and submitted with cupsCreateDestJob. False with `error` set
// when the queue is unknown (own domain, "Printer not found"), CUPS cannot be
// reached or refuses the job.
bool print_cups_page(const platform::PageRequest& page, const platform::DecodedImage& image,
                     platform::PagePrinted& printed, QrlError& error);

// The paper a job on `queue` that names none is printed on, as `lp` chooses it.
bool cups_default_paper(const std::string& queue, Paper& paper, QrlError& error);

}  // namespace qrl
