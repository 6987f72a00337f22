/*
 * Builds, searches and reports the printer catalogue. Private helpers turn margins, trays and
 * papers into JValue trees. printer_json assembles them, and printer_info_json wraps them in a
 * "printer" array before json_text renders it. Lookups scan lists in order, trying one key field
 * and then the other, and return pointers into the caller's list, so a pointer stays valid only
 * while that list is unchanged. Paper naming first cleans candidate text to printable ASCII, then
 * gives each paper the first cleaned candidate no earlier paper has taken.
 */
#include "printing/PrinterCatalogue.h"
#include "base/Uuid.h"

#include "base/json/JValue.h"
#include "logging/NativeAppLogging.h"

#include <algorithm>

namespace qrl {
namespace {

// Digits after the point for every JSON length: 0.25 is written as 0.250.
constexpr int32_t k_json_precision = 3;

JValue* margin_value(const Margins& margins) {
  // Invalid margins become JSON null rather than an object of zeros, so unknown margins stay apart
  // from zero margins.
  if (!margins.valid) return new JNull;
  auto* object = new JObject;
  object->add("top", new JDouble(margins.top, k_json_precision))
      .add("left", new JDouble(margins.left, k_json_precision))
      .add("bottom", new JDouble(margins.bottom, k_json_precision))
      .add("right", new JDouble(margins.right, k_json_precision));
  return object;
}

JValue* tray_value(const Tray& tray) {
  auto* object = new JObject;
  object->add("id", new JString(tray.id))
      .add("name", new JString(tray.name))
      .add("isDefault", new JBoolean(tray.is_default));
  return object;
}

JValue* paper_value(const Paper& paper) {
  auto* object = new JObject;
  object->add("id", new JString(paper.id))
      .add("name", new JString(paper.name))
      .add("isCustom", new JBoolean(paper.is_custom))
      .add("width", new JDouble(paper.width, k_json_precision))
      .add("height", new JDouble(paper.height, k_json_precision))
      .add("margin", margin_value(paper.margins));
  return object;
}

// Points at the first item whose key(item) equals wanted, or null. key returns by value, so each
// comparison builds a copy of the field.
template <typename T, typename Key>
const T* first_where(const std::vector<T>& items, Key key, const std::string& wanted) {
  auto found =
      std::find_if(items.begin(), items.end(), [&](const T& item) { return key(item) == wanted; });
  return found == items.end() ? nullptr : &*found;
}

// Walks the list once, comparing the member that field points to. instance counts down on each
// match, so instance 2 returns the third match; null when there are fewer matches.
const Printer* nth_where(const PrinterList& printers, const std::string Printer::*field,
                         const std::string& wanted, uint32_t instance) {
  for (const Printer& printer : printers) {
    if (printer.*field != wanted) continue;
    if (instance == 0) return &printer;
    --instance;
  }
  return nullptr;
}

void log_printer(const Printer& printer) {
  const std::string rule(49, '=');
  QRL_INFO("%s", rule.c_str());
  QRL_INFO("Printer: %s%s", printer.name.c_str(), printer.is_default ? " (default)" : "");
  QRL_INFO("%s", rule.c_str());
  QRL_INFO("  Orientation: %d", printer.orientation);
  const Margins& m = printer.margins;
  QRL_INFO("  Margins: T=%6.3f L=%6.3f B=%6.3f R=%6.3f", m.top, m.left, m.bottom, m.right);
  for (const Paper& p : printer.papers) {
    QRL_INFO("  Paper: W=%6.3f H=%6.3f T=%6.3f L=%6.3f B=%6.3f R=%6.3f Name = %s", p.width,
             p.height, p.margins.top, p.margins.left, p.margins.bottom, p.margins.right,
             p.name.c_str());
  }
  for (const Tray& t : printer.trays) {
    QRL_INFO("   Tray: ID=%s Name=%s%s", t.id.c_str(), t.name.c_str(),
             t.is_default ? " (default)" : "");
  }
}

}  // namespace

// True only when both lists have the same length and each pair in order passes Printer::same_as,
// so a reordering counts as a change.
bool same_printers(const PrinterList& a, const PrinterList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Printer& x, const Printer& y) { return x.same_as(y); });
}

// Nonnegative values come back unchanged, even 360 or more (450 stays 450). For negative ones %
// keeps the dividend's sign: -450 % 360 is -90, plus 360 gives 270. For -360 the remainder is 0,
// so the result is 0, not 360.
int32_t normalized_rotation(int32_t degrees) {
  if (degrees >= 0) return degrees;
  int32_t rest = degrees % 360;
  return rest == 0 ? 0 : rest + 360;
}

// An id match anywhere beats a name match: a printer whose id is X wins over an earlier printer
// named X.
const Printer* find_printer(const PrinterList& printers, const std::string& id_or_name) {
  if (const Printer* p = nth_where(printers, &Printer::id, id_or_name, 0)) return p;
  return nth_where(printers, &Printer::name, id_or_name, 0);
}

// The order is reversed here, name before id. The id pass runs only when fewer than instance + 1
// printers carry the name, and it restarts the instance count over ids.
const Printer* find_printer_instance(const PrinterList& printers, const std::string& name_or_id,
                                     uint32_t instance) {
  if (const Printer* p = nth_where(printers, &Printer::name, name_or_id, instance)) return p;
  return nth_where(printers, &Printer::id, name_or_id, instance);
}

const Tray* find_tray(const Printer& printer, const std::string& id_or_name) {
  if (const Tray* t = first_where(
          printer.trays, [](const Tray& x) { return x.id; }, id_or_name))
    return t;
  return first_where(
      printer.trays, [](const Tray& x) { return x.name; }, id_or_name);
}

const Paper* find_paper(const Printer& printer, const std::string& id_or_name) {
  if (const Paper* p = first_where(
          printer.papers, [](const Paper& x) { return x.id; }, id_or_name))
    return p;
  return first_where(
      printer.papers, [](const Paper& x) { return x.name; }, id_or_name);
}

// The random UUID makes each call's id different, even for identical sizes. Null or invalid
// margins fall back to the printer's, which are copied as they are even when invalid.
Paper make_custom_paper(const Printer& printer, const Margins* margins, const std::string& name,
                        double width, double height) {
  Paper paper;
  paper.id = Uuid::create_random().text();
  // %5.2lf pads to five characters: 4 gives " 4.00", so 4 by 6 reads "Custom  4.00 x  6.00".
  paper.name = name.empty() ? format_text("Custom %5.2lf x %5.2lf", width, height) : name;
  paper.width = width;
  paper.height = height;
  paper.margins = margins && margins->valid ? *margins : printer.margins;
  paper.is_custom = true;
  return paper;
}

std::string carryable_paper_name(const std::string& text) {
  // UTF-8 forms of the marks size names are written with.
  static const struct {
    const char* mark;
    const char* ascii;
  } marks[] = {
      {"\"", "in"},
      {"\xE2\x80\xB3", "in"} /* double prime */,
      {"\xE2\x80\x9D", "in"} /* right double quotation mark */,
      {"\xC3\x97", "x"} /* multiplication sign */,
      {"\xC2\xA0", " "} /* no-break space */,
      {"\t", " "},
  };
  std::string name;
  // At each position the marks are tried first, and a matched mark consumes all its bytes; this is
  // how the straight double quote, which would pass the range check, is replaced. Any other byte
  // outside 0x20..0x7E rejects the whole text, including the lead byte of an unlisted UTF-8
  // character.
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& m : marks) {
      const size_t length = std::char_traits<char>::length(m.mark);
      if (text.compare(at, length, m.mark) == 0) {
        name += m.ascii;
        at += length;
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    if (c < 0x20 || c > 0x7E) return {};
    name += char(c);
  }
  // Only spaces are trimmed, but tabs and no-break spaces were already turned into spaces, so they
  // go too; all blanks gives empty.
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

void name_papers_for_commands(std::vector<Paper>& papers,
                              const std::vector<std::string>& own_words) {
  // Names already given, in list order; a later paper cannot reuse one.
  std::vector<std::string> taken;
  for (size_t p = 0; p < papers.size(); ++p) {
    Paper& paper = papers[p];
    const std::string candidates[] = {p < own_words.size() ? own_words[p] : std::string(),
                                      paper.name, paper.id};
    for (const std::string& candidate : candidates) {
      std::string name = carryable_paper_name(candidate);
      // A candidate is free when it is non-empty, not yet taken, and not the id of any other
      // paper. The address comparison skips the paper's own id, so a paper may be named by its id.
      const bool free =
          !name.empty() && std::find(taken.begin(), taken.end(), name) == taken.end() &&
          std::none_of(papers.begin(), papers.end(),
                       [&](const Paper& other) { return &other != &paper && other.id == name; });
      if (free) {
        paper.name = std::move(name);
        break;
      }
    }
    // When no candidate is free, the paper keeps its name unchanged, and that name is still
    // recorded as taken.
    taken.push_back(paper.name);
  }
}

// The tests expect keys in alphabetical order, so the order of the add calls does not decide the
// output order.
std::unique_ptr<JObject> printer_json(const Printer& printer) {
  auto trays = std::make_unique<JArray>();
  for (const Tray& tray : printer.trays) trays->add(tray_value(tray));
  auto papers = std::make_unique<JArray>();
  for (const Paper& paper : printer.papers) papers->add(paper_value(paper));

  auto object = std::make_unique<JObject>();
  object->add("id", new JString(printer.id))
      .add("name", new JString(printer.name))
      .add("isDefault", new JBoolean(printer.is_default))
      .add("orientation", new JInteger(printer.orientation))
      .add("margin", margin_value(printer.margins))
      .add("tray", std::move(trays))
      .add("paper", std::move(papers));
  return object;
}

std::unique_ptr<JObject> margin_json_object(const Margins& margins) {
  auto object = std::make_unique<JObject>();
  object->add("margin", margin_value(margins));
  return object;
}

// An empty list yields {"printer":[]}.
std::string printer_info_json(const PrinterList& printers, bool formatted) {
  auto list = std::make_unique<JArray>();
  for (const Printer& printer : printers) list->add(printer_json(printer));
  JObject root;
  root.add("printer", std::move(list));
  return json_text(root, formatted);
}

void log_catalogue(const PrinterList& printers) {
  // Returns before building any line when information logging is off.
  if (!app_logger().information()) return;
  // Holding the shared log lock across all printers keeps one catalogue's lines from mixing with
  // lines of other code that takes the same lock.
  std::lock_guard<std::recursive_mutex> lock(global_log_lock());
  for (const Printer& printer : printers) log_printer(printer);
}

}  // namespace qrl
