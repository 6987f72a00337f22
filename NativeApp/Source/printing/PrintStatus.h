#pragma once

// How a print, or one step of it, went: ok, or the reason it failed, which
// the print status shows as "failed: <reason>". A reason that comes from an
// error object (a printer not found, CUPS' answer) keeps that error's domain
// and code beside its text.

#include "base/QrlError.h"

#include <string>
#include <utility>

namespace qrl {

class PrintStatus {
 public:
  PrintStatus() = default;  // ok

  static PrintStatus failed(std::string reason) {
    PrintStatus status;
    status._ok = false;
    status._reason = std::move(reason);
    return status;
  }
  static PrintStatus failed(const QrlError& error) {
    PrintStatus status = failed(error_text(&error));
    status._error = error;
    return status;
  }

  bool ok() const { return _ok; }
  const std::string& reason() const { return _reason; }
  // The error the reason came from; an empty domain when it is a reason of
  // the print path's own.
  const QrlError& error() const { return _error; }

 private:
  bool _ok = true;
  std::string _reason;
  QrlError _error;
};

}  // namespace qrl
