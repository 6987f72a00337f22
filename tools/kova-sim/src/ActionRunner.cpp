/*
 * Maps each action "type" to a function that builds a scripted server message or a raw WebSocket
 * frame from the action's members and writes it through the Link, tagging each write with the
 * action's "id". Message actions go through send_message with a frame-size limit. The raw kinds
 * call send_frame directly, so a test controls the opcodes, FIN bits and payload bytes. Only
 * "drop" reports an ended connection and only "pause" asks the caller to hold later actions.
 */
#include "ActionRunner.h"

#include "Base64.h"

#include <algorithm>
#include <functional>
#include <map>

namespace kovasim {
namespace {

using Poco::Net::WebSocket;
using Runner = std::function<ActionOutcome(Link&, const JObject&, const Behaviour&)>;

// The action's "members" object with "command" set; what scripted server
// messages are built from.
JObject message_object(const JObject& action, const std::string& command) {
  // Members are copied first and "command" is set last, so a "command" inside "members" is always
  // replaced by the action's own command.
  JObject message = new_object();
  if (has(action, "members")) {
    JObject members = action->getObject("members");
    if (!members) throw Poco::InvalidArgumentException("\"members\" must be an object");
    for (const auto& member : *members) message->set(member.first, member.second);
  }
  message->set("command", command);
  return message;
}

std::string required_text(const JObject& action) {
  std::string text = text_or_json(action);
  // An empty "text" counts as missing, so actions that need a payload refuse it instead of sending
  // an empty message.
  if (text.empty()) throw Poco::InvalidArgumentException("the action needs \"text\" or \"json\"");
  return text;
}

int frame_size(const JObject& action, const Behaviour& behaviour) {
  // The action's "frame_size" overrides the configured maximum frame payload for this one message
  // only.
  return static_cast<int>(int_of(action, "frame_size", behaviour.max_frame_payload));
}

ActionOutcome send_text(Link& link, const JObject& action, const std::string& text,
                        const Behaviour& behaviour) {
  link.send_message(text, frame_size(action, behaviour), action->get("id"));
  return {};
}

ActionOutcome send_command(Link& link, const JObject& action, const Behaviour& behaviour,
                           const JObject& message) {
  return send_text(link, action, to_text(message), behaviour);
}

ActionOutcome run_request(Link& link, const JObject& action, const Behaviour& behaviour) {
  JObject message = message_object(action, "RequestForNativeApp");
  if (has(action, "payload")) message->set("payload", action->get("payload"));
  return send_command(link, action, behaviour, message);
}

ActionOutcome run_error(Link& link, const JObject& action, const Behaviour& behaviour) {
  JObject message = message_object(action, "Error");
  // Error code 1003 is used when the action names none; a given code is passed on unchanged,
  // whatever its JSON type.
  message->set("error_code",
               has(action, "error_code") ? action->get("error_code") : Poco::Dynamic::Var(1003));
  message->set("description", text_of(action, "description", "kova-sim error"));
  return send_command(link, action, behaviour, message);
}

ActionOutcome run_control(Link& link, const JObject& action, int opcode) {
  link.send_frame(text_of(action, "payload"), WebSocket::FRAME_FLAG_FIN | opcode,
                  action->get("id"));
  return {};
}

// Splits the text into "parts" pieces (or pieces of "size" bytes), with a
// ping frame between pieces when "ping_between" is true.
ActionOutcome run_fragmented(Link& link, const JObject& action, const Behaviour&) {
  std::string text = required_text(action);
  std::size_t parts = static_cast<std::size_t>(int_of(action, "parts", 3));
  // Without "size", the piece length is the text length divided by "parts", rounded up. For
  // example, 10 bytes in 3 parts gives 4, so the pieces are 4, 4 and 2 bytes.
  std::size_t size = static_cast<std::size_t>(
      int_of(action, "size",
             static_cast<long long>((text.size() + parts - 1) / std::max<std::size_t>(parts, 1))));
  size = std::max<std::size_t>(size, 1);
  for (std::size_t offset = 0; offset < text.size(); offset += size) {
    // Only the final piece carries FIN and the whole text. The first piece is a text frame and the
    // rest are continuations, so three pieces go out as TEXT, CONT, CONT|FIN.
    bool last = offset + size >= text.size();
    int opcode = offset == 0 ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_CONT;
    link.send_frame(text.substr(offset, size), opcode | (last ? WebSocket::FRAME_FLAG_FIN : 0),
                    action->get("id"), last ? text : "");
    if (!last && bool_of(action, "ping_between", false))
      link.send_frame(text_of(action, "ping_payload", "kova"),
                      WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING, action->get("id"));
  }
  return {};
}

// A request padded to "size" bytes (default 100 KiB), or the given text,
// in one frame whatever its length.
ActionOutcome run_large(Link& link, const JObject& action, const Behaviour&) {
  std::string text = text_or_json(action);
  if (text.empty()) {
    JObject payload = new_object();
    payload->set("request", "noOperation");
    payload->set("request_id", "large");
    payload->set("padding", "");
    JObject message = message_object(action, "RequestForNativeApp");
    message->set("payload", payload);
    std::size_t size = static_cast<std::size_t>(int_of(action, "size", 100 * 1024));
    // The message is measured with empty padding, and the padding then makes up the difference.
    // With size 102400 and a bare text of 120 bytes, 102280 'x' bytes bring the total to exactly
    // 102400. A size at or below the bare length adds nothing.
    std::size_t bare = to_text(message).size();
    payload->set("padding", std::string(size > bare ? size - bare : 0, 'x'));
    text = to_text(message);
  }
  // FRAME_TEXT already includes FIN, so the whole text goes in one frame and the frame-size limit
  // does not apply.
  link.send_frame(text, WebSocket::FRAME_TEXT, action->get("id"), text);
  return {};
}

ActionOutcome run_nul_trailing(Link& link, const JObject& action, const Behaviour&) {
  std::string text = required_text(action);
  // Appends "count" NUL bytes (default 2) after the text, which is sent as one final text frame.
  text.append(static_cast<std::size_t>(int_of(action, "count", 2)), '\0');
  link.send_frame(text, WebSocket::FRAME_TEXT, action->get("id"), text);
  return {};
}

std::string frame_payload(const JObject& action) {
  // "base64" lets a test send arbitrary bytes; without it, the action's text or JSON is sent.
  return has(action, "base64") ? base64_decode(text_of(action, "base64")) : text_or_json(action);
}

ActionOutcome run_frame(Link& link, const JObject& action, const Behaviour&) {
  // Only the low four bits of "opcode" are kept, so 0x81 becomes 0x1. FIN is added separately,
  // from "fin" (default true).
  int flags = static_cast<int>(int_of(action, "opcode", WebSocket::FRAME_OP_TEXT)) & 0x0F;
  if (bool_of(action, "fin", true)) flags |= WebSocket::FRAME_FLAG_FIN;
  link.send_frame(frame_payload(action), flags, action->get("id"));
  return {};
}

const std::map<std::string, Runner>& runners() {
  // The table is built once, on first use. Static initialisation is thread-safe, so several
  // connection threads may reach it together.
  static const std::map<std::string, Runner> table = {
      {"send", [](Link& l, const JObject& a,
                  const Behaviour& b) { return send_text(l, a, required_text(a), b); }},
      {"request", run_request},
      {"session_expired",
       [](Link& l, const JObject& a, const Behaviour& b) {
         return send_command(l, a, b, message_object(a, "SessionExpired"));
       }},
      {"error", run_error},
      {"ping", [](Link& l, const JObject& a,
                  const Behaviour&) { return run_control(l, a, WebSocket::FRAME_OP_PING); }},
      {"pong", [](Link& l, const JObject& a,
                  const Behaviour&) { return run_control(l, a, WebSocket::FRAME_OP_PONG); }},
      {"close",
       [](Link& l, const JObject& a, const Behaviour&) {
         l.send_close(static_cast<int>(int_of(a, "code", 1000)), text_of(a, "reason"),
                      a->get("id"));
         return ActionOutcome{};
       }},
      {"fragmented", run_fragmented},
      {"large", run_large},
      {"nul_trailing", run_nul_trailing},
      {"frame", run_frame},
      {"drop",
       [](Link& l, const JObject& a, const Behaviour&) {
         l.drop(bool_of(a, "reset", true));
         // Reports the ended connection so the caller stops using the link; "reset" defaults to
         // true.
         return ActionOutcome{true, 0};
       }},
      {"pause",
       [](Link&, const JObject& a, const Behaviour&) {
         // Nothing is sent; the caller holds later actions for "ms" milliseconds (default 0).
         return ActionOutcome{false, static_cast<long>(int_of(a, "ms", 0))};
       }},
  };
  return table;
}

}  // namespace

bool is_action_type(const std::string& type) {
  return runners().count(type) > 0;
}

ActionOutcome run_action(Link& link, const JObject& action, const Behaviour& behaviour) {
  auto row = runners().find(text_of(action, "type"));
  // Unknown types are refused here as well, although pushes are already checked against the same
  // table.
  if (row == runners().end()) throw Poco::InvalidArgumentException("unknown action type");
  return row->second(link, action, behaviour);
}

}  // namespace kovasim
