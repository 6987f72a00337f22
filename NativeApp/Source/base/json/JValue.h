#pragma once

// The program's own write-only JSON model, used for printer information.
// Objects keep their members in ascending byte order of the keys; containers
// own their values. A tree is built, written and destroyed by one thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qrl {

class JStream {
 public:
  virtual ~JStream() = default;
  virtual void write_indent() {}
  virtual void write_newline() {}
  virtual void write_blank_line();
  virtual void write_line(const std::string& text);
  virtual void append(const std::string& text) { _text += text; }
  virtual void increase_level() { ++_level; }
  virtual void decrease_level() { --_level; }
  virtual std::string text() const { return _text; }

 protected:
  int32_t _level = 0;
  std::string _text;
};

class JFormattingStream : public JStream {
 public:
  explicit JFormattingStream(int32_t indent_width) : _indent_width(indent_width) {}
  void write_indent() override;
  void write_newline() override { append("\n"); }

 private:
  int32_t _indent_width;
};

class JValue {
 public:
  virtual ~JValue() = default;
  virtual std::string to_text() const = 0;
  virtual void write(JStream& stream) const = 0;
};

class JObject : public JValue {
 public:
  // Stores value under key (a JNull when value is null), replacing any value
  // held there; takes ownership.
  JObject& add(const std::string& key, JValue* value);
  JObject& add(const std::string& key, std::unique_ptr<JValue> value) {
    return add(key, value.release());
  }
  std::string to_text() const override;
  void write(JStream& stream) const override;
  size_t size() const { return _members.size(); }

 private:
  std::map<std::string, std::unique_ptr<JValue>> _members;
};

class JArray : public JValue {
 public:
  JArray& add(JValue* value);
  JArray& add(std::unique_ptr<JValue> value) { return add(value.release()); }
  std::string to_text() const override;
  void write(JStream& stream) const override;
  size_t size() const { return _values.size(); }

 private:
  std::vector<std::unique_ptr<JValue>> _values;
};

class JSimple : public JValue {
 public:
  void write(JStream& stream) const override { stream.append(to_text()); }
};

// A text read as UTF-8 and written with its characters beyond printable ASCII
// as \u escapes; an ill-formed sequence is written as U+FFFD.
class JString : public JSimple {
 public:
  explicit JString(std::string text) : _text(std::move(text)) {}
  std::string to_text() const override;

 private:
  std::string _text;
};

class JNumber : public JSimple {};

class JInteger : public JNumber {
 public:
  explicit JInteger(int64_t value) : _value(value) {}
  std::string to_text() const override;

 private:
  int64_t _value;
};

class JDouble : public JNumber {
 public:
  JDouble(double value, int32_t precision) : _value(value), _precision(precision) {}
  std::string to_text() const override;

 private:
  double _value;
  int32_t _precision;
};

class JBoolean : public JSimple {
 public:
  explicit JBoolean(bool value) : _value(value) {}
  std::string to_text() const override { return _value ? "true" : "false"; }

 private:
  bool _value;
};

class JNull : public JSimple {
 public:
  std::string to_text() const override { return "null"; }
};

// The JSON text of a value: indented by 4 when formatted, compact otherwise.
std::string json_text(const JValue& value, bool formatted);

}  // namespace qrl
