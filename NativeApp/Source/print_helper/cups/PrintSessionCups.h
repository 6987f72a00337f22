#pragma once

#include "base/QrlError.h"
#include "platform/PrintBackend.h"

#include <memory>
#include <string>

namespace qrl {

// The printer catalogue and print sessions of the CUPS scheduler the
// environment names (CUPS_SERVER, client.conf).
std::unique_ptr<platform::PrintBackend> create_cups_backend();

// A print session on the CUPS queue `queue`: the page is rendered as one PDF
// page with cairo and submitted with cupsCreateDestJob. Null with `error`
// set when the queue is unknown (own domain, "Printer not found") or CUPS
// cannot be reached.
std::unique_ptr<platform::PrintSession> create_cups_session(const std::string& queue,
                                                            QrlError& error);

}  // namespace qrl
