// One page to one CUPS queue. The page is a PDF page of the paper's size
// (swapped in landscape) drawn with cairo, whose PDF surface already has its
// origin at the top-left corner with y growing downward, so the image is drawn
// upright without the page flip a bottom-left coordinate system needs.

#include "print_helper/cups/PrintSessionCups.h"
#include "base/QrlError.h"

#include "logging/NativeAppLogging.h"
#include "print_helper/cups/CupsConnection.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace qrl {
namespace {

constexpr int k_cairo_max_side = 32767;  // the largest image surface cairo makes

cairo_status_t append_to(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

QrlError cairo_error(cairo_status_t status) {
  QRL_ERROR("cairo: %s", cairo_status_to_string(status));
  return QrlError::own(qrl_internal_error);
}

// The part of the image that can fall on the page: drawing only that keeps
// large images within cairo's limits and the PDF small.
uint32_t visible_pixels(uint32_t pixels, double extent_points, double page_points) {
  double per_pixel = extent_points / pixels;
  double fits = std::ceil(page_points / per_pixel);
  return fits >= pixels ? pixels : uint32_t(fits);
}

// One PDF page of page_w x page_h points with the image in (0, 0, w, h).
bool render_page(const platform::DecodedImage& image, double page_w, double page_h, double w,
                 double h, std::string& pdf, QrlError& error) {
  uint32_t columns = visible_pixels(image.width, w, page_w);
  uint32_t rows = visible_pixels(image.height, h, page_h);
  if (columns > k_cairo_max_side || rows > k_cairo_max_side) {
    QRL_ERROR("Image part on the page too large to draw: %u x %u pixels", columns, rows);
    error = QrlError::own(qrl_internal_error);
    return false;
  }
  cairo_surface_t* page = cairo_pdf_surface_create_for_stream(append_to, &pdf, page_w, page_h);
  // cairo copies the pixels when this surface goes, as it keeps a snapshot
  // of every surface drawn. A raster source pattern would spare the copy,
  // but cairo 1.16's PDF surface leaks a pattern per page drawn from one.
  cairo_surface_t* picture = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels.data())),
      image.has_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, int(columns), int(rows),
      int(image.width * 4));
  cairo_t* cr = cairo_create(page);
  cairo_scale(cr, w / image.width, h / image.height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(page);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(page);
  cairo_surface_destroy(page);
  cairo_surface_destroy(picture);
  if (status != CAIRO_STATUS_SUCCESS) error = cairo_error(status);
  return status == CAIRO_STATUS_SUCCESS;
}

Paper letter_paper() {
  Paper paper;
  paper.id = "na_letter_8.5x11in";
  paper.name = paper.id;
  paper.width = 8.5;
  paper.height = 11;
  return paper;
}

// One page to one queue: its options are gathered as the request is taken
// in, then the page is drawn and submitted.
class PrintSessionCups {
 public:
  PrintSessionCups(cups::Http http, cups::Dest dest, cups::DestInfo info)
      : _http(std::move(http)), _dest(std::move(dest)), _info(std::move(info)) {}

  ~PrintSessionCups() { cupsFreeOptions(_option_count, _options); }

  void set_input_slot(const std::string& tray_id) { add_option("InputSlot", tray_id); }
  void set_job_name(const std::string& name) { _title = name; }

  void set_paper(const Paper& paper) {
    _paper = paper;
    _paper_set = true;
    _custom_media.clear();
  }

  void set_custom_paper(const Paper& paper) {
    _paper = paper;
    _paper_set = true;
    char keyword[128];
    pwgFormatSizeName(keyword, sizeof keyword, "custom", nullptr,
                      cups::hundredths_of_mm(paper.width), cups::hundredths_of_mm(paper.height),
                      nullptr);
    _custom_media = keyword;
  }

  Paper paper() const { return _paper_set ? _paper : default_paper(); }
  void set_landscape(bool landscape) { _landscape = landscape; }

  bool page_format_supported() {
    bool media_ok = _custom_media.empty() || supports("media", _custom_media.c_str());
    return media_ok && supports("orientation-requested", orientation_value());
  }

  bool print_page(const platform::DecodedImage& image, double width_points, double height_points,
                  QrlError& error) {
    Paper sheet = paper();
    double page_w = (_landscape ? sheet.height : sheet.width) * 72.0;
    double page_h = (_landscape ? sheet.width : sheet.height) * 72.0;
    std::string pdf;
    if (!render_page(image, page_w, page_h, width_points, height_points, pdf, error)) return false;
    add_page_options();
    return submit(pdf, error);
  }

 private:
  void add_option(const char* name, const std::string& value) {
    _option_count = cupsAddOption(name, value.c_str(), _option_count, &_options);
  }

  bool supports(const char* option, const char* value) {
    return cupsCheckDestSupported(_http.get(), _dest.get(), _info.get(), option, value) != 0;
  }

  const char* orientation_value() const { return _landscape ? "4" : "3"; }

  Paper default_paper() const {
    cups_size_t size;
    if (!default_media(size)) return letter_paper();  // a queue without a media list (raw queue)
    return cups::paper_of(size);
  }

  // The paper a job that names none prints on, as `lp` chooses it: the
  // user's own default ("lpoptions -o media=..."), else the queue's
  // ("media-default": the PPD's default or "lpadmin -o media=..."). CUPS 2.4
  // gives a driverless queue of an edge-to-edge printer none ("unknown", as
  // it names every size "....Borderless"): then the printer's own, else the
  // PPD's default page size. cupsGetDestMediaDefault reads none of these and
  // falls back to the smallest size of the media list, so it is the last
  // resort, and logged.
  bool default_media(cups_size_t& size) const {
    if (!_default_looked_up) {  // once a session: the printer may be asked over the network
      _default_looked_up = true;
      _default_found = look_up_default_media(_default);
    }
    size = _default;
    return _default_found;
  }

  bool look_up_default_media(cups_size_t& size) const {
    const char* own = cupsGetOption("media", _dest->num_options, _dest->options);
    if (own && find_media_named(own, size)) return true;
    if (find_media_in(cupsFindDestDefault(_http.get(), _dest.get(), _info.get(), "media"), size))
      return true;
    std::string source;
    if (printers_own_default(size, source)) {
      QRL_INFO(
          "Queue %s names no default paper: printing on %s, the printer's own default (its %s)",
          _dest->name, size.media, source.c_str());
      return true;
    }
    // CUPS names no "media-default" when the PPD's default has the size of
    // another of its sizes (DYMO's "w68h252.2" Address Label and "w68h252").
    const std::string ppd_default = cups::ppd_default_page_size(_http.get(), _dest->name);
    if (!ppd_default.empty() && find_media_named(ppd_default, size)) return true;
    if (!cupsGetDestMediaDefault(_http.get(), _dest.get(), _info.get(), CUPS_MEDIA_FLAGS_DEFAULT,
                                 &size))
      return false;
    QRL_WARNING(
        "Neither queue %s nor its printer names a default paper: printing on %s "
        "(%.2f x %.2f in), the one CUPS chooses. Name a paper in the print command, or "
        "set the queue's default: lpadmin -p %s -o media=<size>",
        _dest->name, size.media, cups::inches(size.width), cups::inches(size.length), _dest->name);
    return true;
  }

  // A media of this queue that one of the keywords or size collections of
  // `attribute` (media-default, media-col-ready, ...) names.
  bool find_media_in(ipp_attribute_t* attribute, cups_size_t& size) const {
    for (int i = 0; attribute && i < ippGetCount(attribute); ++i) {
      if (ippGetValueTag(attribute) == IPP_TAG_BEGIN_COLLECTION) {
        ipp_t* col = ippGetCollection(attribute, i);
        ipp_attribute_t* media_size = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
        ipp_t* dimensions = media_size ? ippGetCollection(media_size, 0) : nullptr;
        ipp_attribute_t* x = ippFindAttribute(dimensions, "x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t* y = ippFindAttribute(dimensions, "y-dimension", IPP_TAG_INTEGER);
        if (x && y &&
            cupsGetDestMediaBySize(_http.get(), _dest.get(), _info.get(), ippGetInteger(x, 0),
                                   ippGetInteger(y, 0), CUPS_MEDIA_FLAGS_DEFAULT, &size))
          return true;
      } else {
        const char* name = ippGetString(attribute, i, nullptr);
        if (name && find_media_named(name, size)) return true;
      }
    }
    return false;
  }

  // The default the printer itself reports, asked of the queue's device
  // (a driverless queue's printer, resolved through DNS-SD when need be).
  bool printers_own_default(cups_size_t& size, std::string& source) const {
    const char* device = cupsGetOption("device-uri", _dest->num_options, _dest->options);
    if (!device || std::strncmp(device, "ipp", 3) != 0) return false;  // ipp: and ipps: only
    char resource[1024];
    cups::Http http(cupsConnectDest(_dest.get(), CUPS_DEST_FLAGS_DEVICE, 10000, nullptr, resource,
                                    sizeof resource, nullptr, nullptr));
    if (!http) {
      QRL_INFO("The printer of queue %s cannot be asked for its default paper: %s", _dest->name,
               cupsLastErrorString());
      return false;
    }
    char host[256], uri[1024];
    httpGetHostname(http.get(), host, sizeof host);
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri,
                    httpIsEncrypted(http.get()) ? "ipps" : "ipp", nullptr, host,
                    httpAddrPort(httpGetAddress(http.get())), resource);
    static const char* const wanted[] = {"media-default", "media-col-default", "media-ready",
                                         "media-col-ready"};
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  int(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(http.get(), request, resource);
    bool found = false;
    for (const char* name : wanted) {
      if (response && find_media_in(ippFindAttribute(response, name, IPP_TAG_ZERO), size)) {
        source = name;
        found = true;
        break;
      }
    }
    ippDelete(response);
    return found;
  }

  // The size a paper name stands for, in hundredths of a millimetre: a PWG
  // name says it itself, a PPD name ("62mm", "w167h288") is looked up in the
  // queue's PPD, a legacy one ("Letter") in CUPS' table.
  bool size_of_name(const std::string& name, int& width, int& length) const {
    const pwg_media_t* known = pwgMediaForPWG(name.c_str());
    double width_points = 0, length_points = 0;
    if (!known &&
        cups::ppd_page_size(_http.get(), _dest->name, name, width_points, length_points)) {
      width = cups::hundredths_of_mm(width_points / 72);
      length = cups::hundredths_of_mm(length_points / 72);
      return width > 0 && length > 0;
    }
    if (!known) known = pwgMediaForPPD(name.c_str());
    if (!known) known = pwgMediaForLegacy(name.c_str());
    if (!known || known->width <= 0 || known->length <= 0) return false;
    width = known->width;
    length = known->length;
    return true;
  }

  // The queue's media nearest to this size, when one is within CUPS' own
  // tolerance of it. CUPS' lookups take the first such media, and label
  // drivers list sizes closer than that: a Brother QL's "62mm" roll and its
  // "62x100mm" label differ by a point.
  bool nearest_media(int width, int length, cups_size_t& size) const {
    constexpr int tolerance = 176;  // as cupsGetDestMediaBySize's
    const int count =
        cupsGetDestMediaCount(_http.get(), _dest.get(), _info.get(), CUPS_MEDIA_FLAGS_DEFAULT);
    int best = -1;
    for (int i = 0; i < count; ++i) {
      cups_size_t candidate;
      if (!cupsGetDestMediaByIndex(_http.get(), _dest.get(), _info.get(), i,
                                   CUPS_MEDIA_FLAGS_DEFAULT, &candidate))
        continue;
      const int dw = std::abs(candidate.width - width), dl = std::abs(candidate.length - length);
      if (dw > tolerance || dl > tolerance || (best >= 0 && dw + dl >= best)) continue;
      best = dw + dl;
      size = candidate;
    }
    return best >= 0;
  }

  // A media of this queue named as a "media" option may name it: its PWG or
  // legacy name, or the PPD's ("w288h432", "Letter", "62mm"). A value may
  // also list a source or type after a comma. CUPS' own choice for the name
  // stands when it has the size the name stands for: among media of one
  // size it knows which fits the queue best.
  bool find_media_named(const std::string& value, cups_size_t& size) const {
    constexpr int same = 5;  // hundredths of a mm: what rounding points gives
    std::string::size_type start = 0;
    for (;;) {
      const std::string::size_type comma = value.find(',', start);
      const std::string name = value.substr(start, comma - start);
      int width = 0, length = 0;
      const bool sized = !name.empty() && size_of_name(name, width, length);
      if (!name.empty() &&
          cupsGetDestMediaByName(_http.get(), _dest.get(), _info.get(), name.c_str(),
                                 CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
          (!sized ||
           (std::abs(size.width - width) <= same && std::abs(size.length - length) <= same)))
        return true;
      if (sized && nearest_media(width, length, size)) return true;
      if (comma == std::string::npos) return false;
      start = comma + 1;
    }
  }

  // Paper and orientation as job options, and the options that keep CUPS'
  // filters from scaling or centring the page onto the media.
  void add_page_options() {
    cups_size_t size;
    if (!_custom_media.empty()) {
      add_option("media", _custom_media);
    } else if (_paper_set ? find_media(_paper.id, size) : default_media(size)) {
      // The default too: the page was drawn for it, and a job without media
      // gets no user default.
      _option_count =
          cupsAddDestMediaOptions(_http.get(), _dest.get(), _info.get(), CUPS_MEDIA_FLAGS_DEFAULT,
                                  &size, _option_count, &_options);
    }
    add_option("orientation-requested", orientation_value());
    add_option("print-scaling", "none");
    add_option("fit-to-page", "false");
  }

  bool find_media(const std::string& id, cups_size_t& size) {
    int count =
        cupsGetDestMediaCount(_http.get(), _dest.get(), _info.get(), CUPS_MEDIA_FLAGS_DEFAULT);
    for (int i = 0; i < count; ++i) {
      if (cupsGetDestMediaByIndex(_http.get(), _dest.get(), _info.get(), i,
                                  CUPS_MEDIA_FLAGS_DEFAULT, &size) &&
          id == size.media)
        return true;
    }
    return false;
  }

  bool submit(const std::string& pdf, QrlError& error) {
    int job = 0;
    http_t* http = _http.get();
    if (cupsCreateDestJob(http, _dest.get(), _info.get(), &job, _title.c_str(), _option_count,
                          _options) > IPP_STATUS_OK_EVENTS_COMPLETE) {
      error = cups::last_error();
      return false;
    }
    bool sent = cupsStartDestDocument(http, _dest.get(), _info.get(), job, _title.c_str(),
                                      CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE &&
                cupsWriteRequestData(http, pdf.data(), pdf.size()) == HTTP_STATUS_CONTINUE;
    ipp_status_t finished = cupsFinishDestDocument(http, _dest.get(), _info.get());
    if (!sent || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
      error = cups::last_error();
      cupsCancelDestJob(http, _dest.get(), job);
      return false;
    }
    QRL_INFO("Print job %d sent to %s (%zu bytes of PDF)", job, _dest->name, pdf.size());
    return true;
  }

  cups::Http _http;
  cups::Dest _dest;
  cups::DestInfo _info;
  int _option_count = 0;
  cups_option_t* _options = nullptr;
  std::string _title;
  Paper _paper;
  bool _paper_set = false;
  std::string _custom_media;  // the PWG name of a paper of its own size
  bool _landscape = false;
  mutable bool _default_looked_up = false;
  mutable bool _default_found = false;
  mutable cups_size_t _default{};
};

// The session's queue as CUPS knows it; null with `error` set.
std::unique_ptr<PrintSessionCups> open_queue(const std::string& queue, QrlError& error) {
  cups::Http http = cups::connect_scheduler(error);
  if (!http) return nullptr;
  cups::Dest dest(cupsGetNamedDest(http.get(), queue.c_str(), nullptr));
  if (!dest) {
    error = QrlError::own(qrl_printer_not_found);
    return nullptr;
  }
  cups::DestInfo info(cupsCopyDestInfo(http.get(), dest.get()));
  if (!info) {
    error = cups::last_error();
    return nullptr;
  }
  return std::make_unique<PrintSessionCups>(std::move(http), std::move(dest), std::move(info));
}

}  // namespace

bool print_cups_page(const platform::PageRequest& page, const platform::DecodedImage& image,
                     platform::PagePrinted& printed, QrlError& error) {
  std::unique_ptr<PrintSessionCups> session = open_queue(page.printer_id, error);
  if (!session) return false;
  if (!page.input_slot.empty()) session->set_input_slot(page.input_slot);
  session->set_job_name(page.job_name);
  using PaperChoice = platform::PageRequest::PaperChoice;
  if (page.paper_choice == PaperChoice::listed) session->set_paper(page.paper);
  if (page.paper_choice == PaperChoice::own_size) session->set_custom_paper(page.paper);
  session->set_landscape(page.landscape);
  printed.format_supported = session->page_format_supported();
  printed.paper = session->paper();
  return session->print_page(image, page.width_points, page.height_points, error);
}

bool cups_default_paper(const std::string& queue, Paper& paper, QrlError& error) {
  std::unique_ptr<PrintSessionCups> session = open_queue(queue, error);
  if (!session) return false;
  paper = session->paper();
  return true;
}

}  // namespace qrl
