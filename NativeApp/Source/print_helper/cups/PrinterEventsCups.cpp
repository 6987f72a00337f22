// The printing helper's watch of the printers: a subscription to the
// scheduler's printer events, pulled with Get-Notifications ("ippget"), and
// the catalogue read again once a burst of events has passed.

#include "print_helper/cups/PrinterEventsCups.h"

#include "logging/NativeAppLogging.h"
#include "print_helper/cups/CupsConnection.h"
#include "print_helper/cups/PrintSessionCups.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace qrl::cups {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const k_events[] = {"printer-added", "printer-deleted", "printer-modified",
                                "printer-media-changed", "printer-config-changed"};

// A subscription outlives a helper that was killed by at most this long, and
// is renewed well before it runs out.
constexpr int k_lease_seconds = 600;
constexpr auto k_renew_every = std::chrono::seconds(240);

struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

class Subscription {
 public:
  explicit Subscription(const EventTimes& times) : _times(times) {}
  ~Subscription() { cancel(); }

  bool active() const { return _id > 0; }

  // Subscribes; false (and logged once per outage) when the scheduler cannot be asked.
  bool create() {
    QrlError error;
    if (!_http) _http = connect_scheduler(error);
    if (!_http) return unreachable(error_text(&error));
    ipp_t* request = new_request(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                  int(std::size(k_events)), nullptr, k_events);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr,
                 "ippget");
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  k_lease_seconds);
    Ipp answer(cupsDoRequest(_http.get(), request, "/"));
    ipp_attribute_t* id = ippFindAttribute(answer.get(), "notify-subscription-id", IPP_TAG_INTEGER);
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || !id) {
      const QrlError failure = last_error();
      const std::string reason = error_text(&failure);
      _http.reset();  // a scheduler that went away leaves a dead connection
      return unreachable(reason);
    }
    _id = ippGetInteger(id, 0);
    _next_sequence = 1;
    _renewed = clock::now();
    if (_unreachable) QRL_NOTICE("Printer changes are watched again");
    _unreachable = false;
    QRL_DEBUG("Watching printer changes (CUPS subscription %d)", _id);
    return true;
  }

  // New events since the last pull: their number, -1 when the subscription
  // is gone (the scheduler restarted or cannot be reached).
  int pull() {
    if (clock::now() - _renewed >= k_renew_every) renew();
    ipp_t* request = new_request(IPP_OP_GET_NOTIFICATIONS);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", _id);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  _next_sequence);
    Ipp answer(cupsDoRequest(_http.get(), request, "/"));
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
      QRL_INFO("Printer events unavailable (%s); subscribing again", cupsLastErrorString());
      _id = 0;
      _http.reset();
      return -1;
    }
    int events = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(answer.get()); a;
         a = ippNextAttribute(answer.get())) {
      const char* name = ippGetName(a);
      if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION || !name) continue;
      if (std::string(name) == "notify-sequence-number") {
        const int sequence = ippGetInteger(a, 0);
        if (sequence < _next_sequence) continue;  // seen before
        _next_sequence = sequence + 1;
        ++events;
      } else if (std::string(name) == "notify-subscribed-event") {
        QRL_DEBUG("Printer event: %s", ippGetString(a, 0, nullptr));
      }
    }
    return events;
  }

 private:
  ipp_t* new_request(ipp_op_t operation) const {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
  }

  void renew() {
    ipp_t* request = new_request(IPP_OP_RENEW_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", _id);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  k_lease_seconds);
    Ipp answer(cupsDoRequest(_http.get(), request, "/"));
    _renewed = clock::now();  // a failed renewal shows in the next pull
  }

  void cancel() {
    if (_id <= 0 || !_http) return;
    ipp_t* request = new_request(IPP_OP_CANCEL_SUBSCRIPTION);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", _id);
    Ipp answer(cupsDoRequest(_http.get(), request, "/"));
    _id = 0;
  }

  bool unreachable(const std::string& reason) {
    if (!_unreachable)
      QRL_WARNING(
          "Printer changes are not watched: the print server (CUPS) cannot be reached (%s). "
          "Trying again every %lld s.",
          reason.c_str(), static_cast<long long>(_times.resubscribe.count() / 1000));
    _unreachable = true;
    return false;
  }

  const EventTimes& _times;
  Http _http;
  int _id = 0;
  int _next_sequence = 1;
  clock::time_point _renewed;
  bool _unreachable = false;
};

// Waits until `until` or until the agent's end of the socket has something
// (it sends nothing: that is its end, closed); false when the watch ends.
bool wait_for(int socket, clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - clock::now()).count();
    if (left <= 0) return true;
    pollfd fd{socket, POLLIN, 0};
    const int ready = poll(&fd, 1, int(std::min<long long>(left, 60000)));
    if (ready < 0 && errno == EINTR) continue;
    return ready == 0;
  }
}

bool has_printer_without_papers(const PrinterList& printers) {
  return std::any_of(printers.begin(), printers.end(),
                     [](const Printer& printer) { return printer.papers.empty(); });
}

}  // namespace

int watch_printer_events(int socket, const EventTimes& times,
                         const std::function<bool(const PrinterList*)>& report) {
  std::unique_ptr<platform::PrintBackend> backend = create_cups_backend();
  Subscription subscription(times);
  // The catalogue is read once a burst of events has passed; `read_at` is
  // the next read, max() for none. A queue CUPS has not finished setting up
  // yet (listed without papers) is read again a few times, later each time.
  const auto never = clock::time_point::max();
  auto read_at = never;
  auto next_pull = clock::now();
  int unfinished_reads = 0;
  for (;;) {
    if (clock::now() >= next_pull) {
      if (!subscription.active()) {
        // What changed while nobody watched is read at once.
        if (subscription.create()) read_at = clock::now();
      } else if (const int events = subscription.pull(); events > 0) {
        read_at = clock::now() + times.quiet;
        unfinished_reads = 0;
      }
      next_pull = clock::now() + (subscription.active() ? times.poll : times.resubscribe);
    }
    if (clock::now() >= read_at) {
      read_at = never;
      PrinterList printers;
      QrlError error;
      if (backend->list_printers(printers, error)) {
        if (has_printer_without_papers(printers) && unfinished_reads < times.unfinished_reads)
          read_at = clock::now() + times.quiet * (1 << unfinished_reads++);
        if (!report(&printers)) return EXIT_FAILURE;
      } else {
        QRL_INFO("Printer list unavailable after a change: %s", error_text(&error).c_str());
      }
    }
    if (!report(nullptr)) return EXIT_FAILURE;
    if (!wait_for(socket, std::min(next_pull, read_at))) return EXIT_SUCCESS;
  }
}

}  // namespace qrl::cups
