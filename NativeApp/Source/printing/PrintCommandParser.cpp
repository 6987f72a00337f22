/*
 * Parses a print command by recursive descent over a Cursor, which walks a buffer of known length
 * that need not end in a null. parse_command follows the grammar from "print-image" through the
 * from clause and printer arguments to three colon-separated Base64 items. Each step returns false
 * at the first mismatch. Only after a complete match are the items decoded and the caller's
 * command replaced, so a failed parse leaves it as it was.
 */
#include "printing/PrintCommandParser.h"
#include "base/Encoding.h"

#include "logging/NativeAppLogging.h"

#include <charconv>
#include <stdexcept>

namespace qrl {
namespace {

struct keyword_value {
  const char* keyword;
  int32_t value;
};

// The command's keywords, matched as whole runs of keyword characters.
const keyword_value source_keywords[] = {
    {"image-url", source_image_url},
    {"png-image", source_png_image},
    {"gif-image", source_gif_image},
    {"jpg-image", source_jpg_image},
};

const keyword_value orientation_keywords[] = {
    {"portrait", orientation_portrait},
    {"landscape", orientation_landscape},
    {"default", orientation_default},
};

// Byte classes of the POSIX locale; bytes from 0x80 belong to none.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_printable(char c) {
  return c >= 0x20 && c <= 0x7E;
}
bool is_keyword_char(char c) {
  return is_letter(c) || is_digit(c) || c == '-';
}
bool is_name_char(char c) {
  return is_printable(c) && c != ',' && c != '!';
}
bool is_quoted_char(char c) {
  return is_printable(c) && c != '"';
}
bool is_base64_char(char c) {
  return is_letter(c) || is_digit(c) || c == '+' || c == '/';
}
bool is_integer_char(char c) {
  return is_digit(c) || c == '-';
}
bool is_number_char(char c) {
  return is_integer_char(c) || c == '.';
}

class Cursor {
 public:
  Cursor(const char* text, size_t length) : _text(text), _end(length) {}

  size_t position() const { return _at; }
  bool at_end() const { return _at >= _end; }
  char peek() const { return at_end() ? '\0' : _text[_at]; }

  void skip_spaces() {
    while (!at_end() && is_space(peek())) ++_at;
  }
  // Words of the from clause must be split by white space, while separators and brackets may stand
  // without any.
  bool spaces_required() {
    size_t start = _at;
    skip_spaces();
    return _at > start;
  }
  bool literal(char c) {
    if (peek() != c || at_end()) return false;
    ++_at;
    return true;
  }
  // A punctuation mark with any white space around it.
  bool separator(char c) {
    skip_spaces();
    if (!literal(c)) return false;
    skip_spaces();
    return true;
  }

  template <typename Predicate>
  std::string run(Predicate accepts) {
    size_t start = _at;
    while (!at_end() && accepts(peek())) ++_at;
    return std::string(_text + start, _at - start);
  }

  // Compares the whole run of keyword characters; on a mismatch the position stays.
  bool keyword(const char* word) {
    size_t start = _at;
    // The whole run is compared, so "printers" does not match "printer". The position is restored
    // so that the next table entry can be tried.
    if (run(is_keyword_char) == word) return true;
    _at = start;
    return false;
  }
  template <size_t N>
  bool keyword_of(const keyword_value (&table)[N], int32_t& value) {
    for (const keyword_value& entry : table) {
      if (keyword(entry.keyword)) {
        value = entry.value;
        return true;
      }
    }
    return false;
  }

  // A maximal Base64 run, padded with "=" to a multiple of 4; may be empty.
  bool base64_token(std::string& token) {
    // The padding must be written out: a run of 6 characters needs "==" after it. An empty run is
    // a valid empty token, which lets the postback items be empty.
    token = run(is_base64_char);
    while (token.size() % 4 != 0) {
      if (!literal('=')) return false;
      token += '=';
    }
    return true;
  }

  template <typename Number, typename Predicate>
  bool number(Predicate accepts, Number& value) {
    // from_chars must consume the whole run: "1-2" fails where parsing stops at the second "-". An
    // out-of-range value fails on its error code.
    std::string digits = run(accepts);
    if (digits.empty()) return false;
    const char* last = digits.data() + digits.size();
    auto result = std::from_chars(digits.data(), last, value);
    return result.ec == std::errc() && result.ptr == last;
  }

  // [ '"' quoted-characters* [ '"' ] ]
  std::string quoted() {
    // Without an opening quote the item is empty and nothing is consumed. The closing quote is
    // optional, so an unclosed item runs to the first non-printable byte.
    if (!literal('"')) return {};
    std::string text = run(is_quoted_char);
    literal('"');
    return text;
  }

 private:
  const char* _text;
  size_t _end;
  size_t _at = 0;
};

// "!P!" names printer P with index 0, and "!P!2!" adds index 2. An index must begin with 1 to 9,
// so in "!P!0!" the "0!" is left over and a later step fails.
bool parse_printer_name(Cursor& in, QRLPrintCommand& command) {
  if (!in.literal('!')) return false;
  command.printer_id = in.run(is_name_char);
  if (command.printer_id.empty() || !in.literal('!')) return false;
  command.printer_index = 0;
  char next = in.peek();
  if (next < '1' || next > '9') return true;
  return in.number(is_integer_char, command.printer_index) && in.literal('!');
}

bool parse_size(Cursor& in, QRLPrintCommand& command) {
  if (!in.number(is_number_char, command.paper_width) || !in.separator(',')) return false;
  if (!in.number(is_number_char, command.paper_height)) return false;
  in.skip_spaces();
  return true;
}

// printer-name [ , dpi [ , tray [ , paper [ , size [ , orientation ] ] ] ] ]
bool parse_printer_args(Cursor& in, QRLPrintCommand& command) {
  if (!parse_printer_name(in, command)) return false;
  // Each optional argument needs its comma, and the first missing comma ends the list
  // successfully. Later fields keep the values a fresh QRLPrintCommand has.
  if (!in.separator(',')) return true;
  if (!in.number(is_integer_char, command.dpi)) return false;
  if (!in.separator(',')) return true;
  command.tray_id = in.quoted();
  if (!in.separator(',')) return true;
  command.paper_id = in.quoted();
  if (!in.separator(',')) return true;
  if (!parse_size(in, command)) return false;
  if (!in.separator(',')) return true;
  return in.keyword_of(orientation_keywords, command.orientation);
}

bool parse_from_clause(Cursor& in, QRLPrintCommand& command) {
  if (!in.keyword("from") || !in.spaces_required()) return false;
  if (!in.keyword_of(source_keywords, command.print_source) || !in.spaces_required()) return false;
  if (!in.keyword("to") || !in.spaces_required()) return false;
  if (!in.keyword("printer")) return false;
  in.skip_spaces();
  if (!in.literal('(')) return false;
  in.skip_spaces();
  if (!parse_printer_args(in, command)) return false;
  in.skip_spaces();
  return in.literal(')');
}

bool parse_command(Cursor& in, QRLPrintCommand& command) {
  in.skip_spaces();
  if (!in.keyword("print-image") || !in.spaces_required()) return false;
  if (!parse_from_clause(in, command) || !in.separator(':')) return false;
  if (!in.base64_token(command.postback_url) || !in.separator(':')) return false;
  if (!in.base64_token(command.postback_body) || !in.separator(':')) return false;
  // The postback items may be empty but the content may not, and only white space may follow it.
  if (!in.base64_token(command.print_content) || command.print_content.empty()) return false;
  in.skip_spaces();
  return in.at_end();
}

}  // namespace

// Looks the value up in the source table: the keyword as commands write it, or "none" or
// "unknown".
std::string print_source_name(int32_t source) {
  if (source == source_none) return "none";
  for (const keyword_value& entry : source_keywords) {
    if (entry.value == source) return entry.keyword;
  }
  return "unknown";
}

bool PrintCommandParser::parse(const char* text, size_t length, QRLPrintCommand& command,
                               size_t& stop) {
  // Only the length bounds the reading, but a null pointer throws instead of returning false.
  if (text == nullptr) throw std::invalid_argument("null print command");
  if (app_logger().information()) {
    // The image (the last item, after the last ":") is megabytes of Base64
    // and a customer's label: only its start reaches the log.
    const std::string whole(text, length);
    // The limit keeps 16 characters past the last colon, the start of the image; with no colon it
    // is 256.
    const size_t content = whole.rfind(':');
    QRL_INFO(
        "PrintCommandParser::parse(%s)",
        shortened_for_log(whole, content == std::string::npos ? 256 : content + 1 + 16).c_str());
  }

  QRLPrintCommand parsed;
  Cursor in(text, length);
  bool ok = parse_command(in, parsed);
  // stop is set on failure too, at the point where matching ended.
  stop = in.position();
  if (!ok) return false;

  // postback_url is decoded in place and content from print_content, while postback_body stays
  // Base64.
  parsed.postback_url = base64_decode_bytes(parsed.postback_url);
  parsed.content = base64_decode_bytes(parsed.print_content);
  command = std::move(parsed);
  return true;
}

}  // namespace qrl
