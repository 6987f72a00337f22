/*
 * Turns print options and a decoded image into one page request for the print backend, and runs
 * the print manager's job around it. run_print_job calls begin_print_job, then load_image when it
 * is given raw bytes, then PrintJob::print, and always ends with end_print_job. That last step
 * posts back on success and records the outcome. PrintJob::print looks up the printer, tray and
 * paper in the catalogue it holds, sizes the page from pixels and dpi, and hands the page to the
 * backend. The helpers in the anonymous namespace above it only log or fill in the page.
 */
#include "printing/PrintJob.h"
#include "base/QrlError.h"

#include "logging/NativeAppLogging.h"
#include "platform/PrintBackend.h"
#include "printing/ImageFormat.h"
#include "printing/PrintManager.h"

namespace qrl {
namespace {

const char job_name[] = "Quorlin Print Job";

// "t=%.2f l=%.2f b=%.2f r=%.2f w=%.2f h=%.2f" of a rectangle given by its edges.
std::string rect_text(double top, double left, double bottom, double right) {
  // Width and height come from the edges: top 1, left 0, bottom 7, right 4 gives w=4.00 h=6.00.
  return format_text("t=%.2f l=%.2f b=%.2f r=%.2f w=%.2f h=%.2f", top, left, bottom, right,
                     right - left, bottom - top);
}

std::string size_text(double width, double height) {
  return format_text("w=%.2f h=%.2f", width, height);
}

// The options, with the tray and paper the printer has for their names (the
// names as given when it has none).
void log_options(const PrintOptions& o, const Tray* tray, const Paper* paper) {
  QRL_INFO("PrintOptions.printer_id = %s", o.printer_id.c_str());
  // When the lookup found a tray or paper, the log shows the catalogue's id rather than the name
  // the options gave.
  QRL_INFO("PrintOptions.tray_id = %s", (tray ? tray->id : o.tray_id).c_str());
  QRL_INFO("PrintOptions.paper_id = %s", (paper ? paper->id : o.paper_id).c_str());
  QRL_INFO("PrintOptions.paper_width = %s", format_text("%lf", o.paper_width).c_str());
  QRL_INFO("PrintOptions.paper_height = %s", format_text("%lf", o.paper_height).c_str());
  const Margins& m = o.margins;
  QRL_INFO("PrintOptions.margins = %s", rect_text(m.top, m.left, m.bottom, m.right).c_str());
  QRL_INFO("PrintOptions.margin_override = %s", format_text("%d", o.margin_override).c_str());
  QRL_INFO("PrintOptions.dpi = %s", format_text("%d", int(o.dpi)).c_str());
  // Any value other than landscape is logged as Portrait, orientation_default included.
  QRL_INFO("Orientation: %s", o.orientation == orientation_landscape ? "Landscape" : "Portrait");
}

// The paper's edges seen from the page: in landscape the page's top is the
// paper's left edge.
Margins page_margins(const Paper& paper, bool landscape) {
  const Margins& m = paper.margins;
  if (!landscape) return m;
  return Margins{m.left, m.bottom, m.right, m.top, m.valid};
}

void log_geometry(const platform::DecodedImage& image, uint32_t dpi, const Paper& paper,
                  bool landscape) {
  QRL_INFO("Image pixels: %s", size_text(image.width, image.height).c_str());
  QRL_INFO("Image size @ %s dpi: %s", format_text("%d", int(dpi)).c_str(),
           size_text(double(image.width) / dpi, double(image.height) / dpi).c_str());
  QRL_INFO("Paper size:    %s", size_text(paper.width, paper.height).c_str());
  // In landscape the page's width is the paper's height: a 4 by 6 paper gives a page 6 wide and 4
  // high.
  double width = landscape ? paper.height : paper.width;
  double height = landscape ? paper.width : paper.height;
  Margins m = page_margins(paper, landscape);
  // Paper rect places the whole paper in page coordinates, whose origin is the printable corner,
  // so its top and left are the negated margins. Page rect is the printable area: the page size
  // less both margins on each axis.
  QRL_INFO("Paper rect:    %s", rect_text(-m.top, -m.left, height - m.top, width - m.left).c_str());
  QRL_INFO("Page rect:     %s",
           rect_text(0, 0, height - m.top - m.bottom, width - m.left - m.right).c_str());
}

void choose_paper(const Printer& printer, const Paper* listed, const PrintOptions& options,
                  platform::PageRequest& page) {
  using PaperChoice = platform::PageRequest::PaperChoice;
  // Only when both sides are positive does the command have a size of its own; a single side falls
  // back to the listed paper.
  if (options.paper_width > 0 && options.paper_height > 0) {
    // A nonzero margin_override uses the options' margins; otherwise the printer's margins are
    // used.
    const Margins* margins = options.margin_override != 0 ? &options.margins : &printer.margins;
    page.paper = make_custom_paper(printer, margins, "", options.paper_width, options.paper_height);
    page.paper_choice = PaperChoice::own_size;
    return;
  }
  // With neither an own size nor a found listed paper, page.paper and paper_choice keep their
  // PageRequest defaults.
  if (!listed) return;
  page.paper = *listed;
  page.paper_choice = PaperChoice::listed;
}

// Failed when a paper size of the command's own cannot be printed; ok when it
// can (or when the command names no size of its own).
PrintStatus custom_size_status(const PrintOptions& options) {
  const double width = options.paper_width, height = options.paper_height;
  // Written as a negation, so a NaN side counts as no custom size, just like zero or a negative
  // side.
  if (!(width > 0 && height > 0)) return {};
  auto printable = [](double side) {
    return side >= k_min_custom_paper_inches && side <= k_max_custom_paper_inches;
  };
  // Both bounds are inclusive. One side out of range fails the whole job, before the backend is
  // prepared.
  if (printable(width) && printable(height)) return {};
  return PrintStatus::failed(format_text(
      "Custom paper size %g x %g inches cannot be printed: each side must be from %g to %g "
      "inches. Choose a paper size within that range.",
      width, height, k_min_custom_paper_inches, k_max_custom_paper_inches));
}

}  // namespace

uint64_t image_extent_points(uint32_t pixels, uint32_t dpi) {
  // The 64-bit multiply keeps pixels x 72 from overflowing 32 bits. The division truncates, so 2
  // pixels at 300 dpi give 144 / 300 = 0 points.
  return uint64_t(pixels) * uint64_t(k_points_per_inch) / dpi;
}

PrintStatus PrintJob::print(const PrintOptions& options, const platform::DecodedImage& image) {
  // Printer, tray and paper are looked up here once, into the page.
  const Printer* printer = find_printer(_printers, options.printer_id);
  // A tray or paper is looked up only when the printer was found and its id is nonempty; otherwise
  // it stays null.
  const Tray* tray =
      printer && !options.tray_id.empty() ? find_tray(*printer, options.tray_id) : nullptr;
  const Paper* paper =
      printer && !options.paper_id.empty() ? find_paper(*printer, options.paper_id) : nullptr;
  // Options are logged before the printer check, so a failed lookup still leaves them in the log.
  log_options(options, tray, paper);
  if (!printer) return PrintStatus::failed(QrlError::own(qrl_printer_not_found));
  // This guards the division in image_extent_points. begin_print_job replaces a 0 dpi with
  // k_default_print_dpi before the jobs here call print.
  if (options.dpi == 0) return PrintStatus::failed(QrlError::own(qrl_internal_error));

  // A tray that was named but not found is only logged. input_slot then stays unset and the job
  // goes on.
  platform::PageRequest page;
  page.printer_id = printer->id;
  if (tray)
    page.input_slot = tray->id;
  else if (!options.tray_id.empty())
    QRL_INFO("Tray '%s' not found", options.tray_id.c_str());
  page.job_name = job_name;
  choose_paper(*printer, paper, options, page);
  page.landscape = options.orientation == orientation_landscape;
  // At 200 dpi an 800 by 1200 pixel image becomes 288 by 432 points, which is 4 by 6 inches.
  page.width_points = double(image_extent_points(image.width, options.dpi));
  page.height_points = double(image_extent_points(image.height, options.dpi));
  QRL_INFO("Dest rect:     %s %s", format_text("x=%.2f y=%.2f", 0.0, 0.0).c_str(),
           size_text(page.width_points / k_points_per_inch, page.height_points / k_points_per_inch)
               .c_str());
  // If either side truncates to 0 points, the job fails instead of sending an empty page.
  if (page.width_points == 0 || page.height_points == 0) {
    QRL_ERROR("Image smaller than one point at %u dpi", options.dpi);
    return PrintStatus::failed(QrlError::own(qrl_internal_error));
  }

  platform::PagePrinted printed;
  QrlError error;
  if (!_backend.print_page(page, image, printed, error)) return PrintStatus::failed(error);
  // A page format that fails validation is logged, but the page still counts as printed.
  if (!printed.format_supported) QRL_INFO("Page Format failed validation");
  // Geometry is logged from the paper the backend reports in printed, not from the paper
  // requested.
  log_geometry(image, options.dpi, printed.paper, page.landscape);
  return {};
}

// --- the job as the print manager runs it ----------------------------------------------

PrintStatus PrintManager::load_image(PrintOptions& options, const bytes& data,
                                     platform::DecodedImage& image) {
  // The size is checked before format detection, so oversized data is refused unread.
  if (data.size() > k_max_image_bytes)
    return PrintStatus::failed(
        format_text("Image data too large (%zu bytes, limit 64 MiB)", data.size()));
  const int32_t format = detect_image_format(data);
  // The detected format fills options.format only when none was set. The size reader and the
  // decoder always get the detected format.
  if (options.format == image_format_none) options.format = format;
  const PrintStatus undecodable = PrintStatus::failed(QrlError::own(qrl_unknown_image_format));
  uint32_t width = 0, height = 0;
  // The header's dimensions are read first, so the pixel limit can refuse an image before it is
  // decoded.
  if (!read_image_size(data, format, width, height)) return undecodable;
  // The product is taken in 64 bits: 70000 x 70000 is 4.9 billion, which is past 32 bits.
  if (uint64_t(width) * height > k_max_image_pixels)
    return PrintStatus::failed(format_text("Image too large (%u x %u pixels, limit %llu)", width,
                                           height,
                                           static_cast<unsigned long long>(k_max_image_pixels)));
  std::string reason;
  // A decoder failure logs its reason, but the caller sees the same unknown-format status as a
  // failed size read.
  if (platform::decode_image(data, format, k_max_image_pixels, image, reason)) return {};
  QRL_INFO("Image not decoded: %s", reason.c_str());
  return undecodable;
}

void PrintManager::run_print_job(PrintOptions& options, const bytes& data) {
  // end_print_job runs with whatever status the earlier steps leave, so every job records an
  // outcome.
  PrintStatus status = begin_print_job(options);
  platform::DecodedImage image;
  if (status.ok()) status = load_image(options, data, image);
  if (status.ok()) status = PrintJob(*_backend, _printers).print(options, image);
  end_print_job(options, status);
}

void PrintManager::run_print_job(PrintOptions& options, const platform::DecodedImage& image) {
  PrintStatus status = begin_print_job(options);
  // The image is already decoded, so load_image and its size limits are skipped.
  if (status.ok()) status = PrintJob(*_backend, _printers).print(options, image);
  end_print_job(options, status);
}

PrintStatus PrintManager::begin_print_job(PrintOptions& options) {
  set_status("printing");
  if (options.dpi == 0) options.dpi = k_default_print_dpi;
  const PrintStatus status = custom_size_status(options);
  // The backend is prepared only for a job that passed the custom size check.
  if (status.ok() && _backend) _backend->prepare();
  return status;
}

void PrintManager::end_print_job(const PrintOptions& options, PrintStatus status) {
  // A post back happens only after a successful print whose options ask for it. A failed post
  // turns success into "Post-print NPError: 0x0001".
  if (status.ok() && options.post_back) {
    if (options.postback_url.empty()) {
      // Nothing to tell: the label printed, which is all that counts.
      QRL_INFO("No postback URL; nothing to post back");
    } else if (!_transfers.post_back(options.postback_url, options.postback_body)) {
      // The code the plug-in's postback has always answered with.
      status = PrintStatus::failed(format_text("Post-print NPError: 0x%04x", 1u));
    }
  } else if (!status.ok()) {
    QRL_ERROR("Print error: %s", status.reason().c_str());
  }
  // finish records "succeeded", or "failed: " plus the reason, as both the status and the outcome.
  finish(status);
}

}  // namespace qrl
