/*
 * Turns requests and agent messages into compact JSON text. Request tags and names come from the
 * kRequests table, looked up by the enum's value. Response tags come from kResponseTags, looked up
 * by the variant's position, so both tables must stay in declaration order. write_response writes
 * the type tag first. For every variant except Ok and Pong it then hands the payload record to
 * write_record through PayloadOf, which walks the record's field table and quotes each text
 * through json_quote.
 */
#include <cstdio>

#include "ipc/messages.h"
#include "ipc/records.h"

namespace kestrum::ipc {

std::string write_request(IpcRequest request) {
  // The tag goes in without json_quote, so it must need no escaping; every tag in kRequests is
  // lowercase letters and underscores. The lookup relies on the enum values counting up from zero
  // in table order.
  return "{\"type\":\"" + std::string(kRequests[static_cast<std::size_t>(request)].tag) + "\"}";
}

std::string_view request_name(IpcRequest request) {
  return kRequests[static_cast<std::size_t>(request)].name;
}

std::string_view response_tag(const IpcResponse& response) {
  // index() is the alternative's position, e.g. 6 for StatusUpdate, which selects "status_update".
  return kResponseTags[response.index()];
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // The byte is compared as unsigned so that bytes of 0x80 and above fall to the default branch
    // and pass through unchanged. With a signed char they would be negative, test below 0x20 and
    // be escaped.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

namespace {

// `record` as a compact JSON object, every field in declared order.
template <typename Record, std::size_t N>
void write_record(std::string& out, const RecordLayout<Record, N>& layout, const Record& record) {
  out += '{';
  bool first = true;
  for (const Field<Record>& field : layout.fields) {
    if (!first) out += ',';
    first = false;
    out += json_quote(field.name);
    out += ':';
    // field.kind says which of the three member pointers is set; the other two are null.
    switch (field.kind) {
      case FieldKind::Bool:
        // This parses as (record.*field.flag) ? "true" : "false", because .* binds tighter than
        // ?:.
        out += record.*field.flag ? "true" : "false";
        break;
      case FieldKind::Text:
        out += json_quote(record.*field.text);
        break;
      case FieldKind::OptionalText: {
        const auto& value = record.*field.optional_text;
        // An absent optional is written as the literal null, not as an empty string.
        out += value ? json_quote(*value) : "null";
        break;
      }
    }
  }
  out += '}';
}

struct PayloadOf {
  std::string& out;
  void operator()(const response::Status& r) { write_record(out, kStatusRecord, r.status); }
  void operator()(const response::StatusUpdate& r) { write_record(out, kStatusRecord, r.status); }
  void operator()(const response::Policy& r) { write_record(out, kPolicyRecord, r.policy); }
  void operator()(const response::PolicyUpdate& r) { write_record(out, kPolicyRecord, r.policy); }
  void operator()(const response::Error& r) { write_record(out, kMessageRecord, r.payload); }
  void operator()(const response::Denied& r) { write_record(out, kMessageRecord, r.payload); }
  void operator()(const response::Ok&) {}
  void operator()(const response::Pong&) {}
};

}  // namespace

std::string write_response(const IpcResponse& response) {
  std::string out = "{\"type\":" + json_quote(response_tag(response));
  // Ok and Pong have no payload, so their object holds only the type key and the visit below never
  // reaches PayloadOf's empty overloads.
  if (!std::holds_alternative<response::Ok>(response) &&
      !std::holds_alternative<response::Pong>(response)) {
    out += ",\"payload\":";
    // PayloadOf appends into `out` by reference, so the payload object follows directly after the
    // key.
    std::visit(PayloadOf{out}, response);
  }
  out += '}';
  return out;
}

}  // namespace kestrum::ipc
