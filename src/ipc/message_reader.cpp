// Reads one agent message. The message is an object with the tag under "type"
// and the content under "payload", in either order; a two-element array
// [tag, payload] is accepted too. Records are read by field tables so that
// the object form, the array form and a payload held back until its tag
// arrives all share one set of rules.
#include <array>
#include <optional>
#include <string>

#include "ipc/json_syntax.h"
#include "ipc/messages.h"
#include "ipc/records.h"

namespace kestrum::ipc {
namespace {

using json::Content;
using json::Cursor;

// ---------------------------------------------------------------------------
// How each record is read: its fields (records.h), and how error texts name
// what was expected.

template <typename Record, std::size_t N>
struct Layout {
  std::string_view expecting;         // "struct AgentStatus"
  std::string_view expecting_length;  // "struct AgentStatus with 7 elements"
  bool array_form;                    // false: object form only
  const std::array<Field<Record>, N>& fields;
};

const Layout<AgentStatus, 7> kStatusLayout{
    "struct AgentStatus", "struct AgentStatus with 7 elements", true, kStatusRecord.fields};
const Layout<TrayPolicy, 10> kPolicyLayout{
    "struct TrayPolicy", "struct TrayPolicy with 10 elements", true, kPolicyRecord.fields};
const Layout<AgentMessage, 1> kErrorLayout{"struct variant IpcResponse::Error", "", false,
                                           kMessageRecord.fields};
const Layout<AgentMessage, 1> kDeniedLayout{"struct variant IpcResponse::Denied", "", false,
                                            kMessageRecord.fields};

std::string backticked(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '`';
  out += name;
  out += '`';
  return out;
}

std::string invalid_length(std::size_t given, std::string_view expecting) {
  return "invalid length " + std::to_string(given) + ", expected " + std::string(expecting);
}

// ---------------------------------------------------------------------------
// Value sources: the text itself, or a payload read ahead into Content.

enum class Shape { Map, Seq };

class TextSource {
 public:
  explicit TextSource(Cursor& cursor) : c_(cursor) {}

  bool fail(std::string description) { return c_.fail_here(std::move(description)); }

  bool begin_struct(std::string_view expecting, bool allow_seq, Shape& shape) {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c == '{' || (c == '[' && allow_seq)) {
      if (!c_.enter()) return false;
      c_.bump();
      shape = c == '{' ? Shape::Map : Shape::Seq;
      first_ = true;
      return true;
    }
    return c_.invalid_type(expecting);
  }
  bool next_key(bool& has, std::string_view& key) {
    if (!c_.has_next_key(first_, has)) return false;
    if (!has) return true;
    c_.bump();
    return c_.parse_str(key_scratch_, key);
  }
  bool begin_value() { return c_.colon(); }
  bool skip_value() { return c_.colon() && c_.ignore_value(); }
  bool next_element(bool& has) { return c_.has_next_element(first_, has); }
  bool end_struct(Shape shape) {
    c_.leave();
    return shape == Shape::Map ? c_.end_map() : c_.end_seq();
  }

  bool read_bool(bool& out) {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c == 't' || c == 'f') {
      c_.bump();
      out = c == 't';
      return c_.ident(out ? "rue" : "alse");
    }
    return c_.invalid_type("a boolean");
  }
  bool read_text(std::string& out) {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c != '"') return c_.invalid_type("a string");
    c_.bump();
    std::string_view s;
    if (!c_.parse_str(out, s)) return false;
    if (s.data() != out.data()) out.assign(s);
    return true;
  }
  // A unit payload: null only.
  bool read_unit(std::string_view expecting) {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c == 'n') {
      c_.bump();
      return c_.ident("ull");
    }
    if ((c == '[' || c == '{') && !c_.enter()) return false;
    return c_.invalid_type(expecting);
  }
  bool read_optional_text(std::optional<std::string>& out) {
    if (c_.skip_ws() == 'n') {
      c_.bump();
      out.reset();
      return c_.ident("ull");
    }
    out.emplace();
    return read_text(*out);
  }

 private:
  Cursor& c_;
  bool first_ = true;
  std::string key_scratch_;
};

class ContentSource {
 public:
  ContentSource(Cursor& cursor, const Content& value) : c_(cursor), value_(value) {}

  bool fail(std::string description) { return c_.fail_here(std::move(description)); }

  bool begin_struct(std::string_view expecting, bool allow_seq, Shape& shape) {
    if (value_.kind == Content::Kind::Map) {
      shape = Shape::Map;
    } else if (value_.kind == Content::Kind::Seq && allow_seq) {
      shape = Shape::Seq;
    } else {
      return invalid_type(value_, expecting);
    }
    index_ = 0;
    return true;
  }
  bool next_key(bool& has, std::string_view& key) {
    has = index_ < value_.map.size();
    if (has) key = value_.map[index_].key;
    return true;
  }
  bool begin_value() {
    current_ = &value_.map[index_++].value;
    return true;
  }
  bool skip_value() {
    ++index_;
    return true;
  }
  bool next_element(bool& has) {
    has = index_ < value_.seq.size();
    if (has) current_ = &value_.seq[index_++];
    return true;
  }
  bool end_struct(Shape shape) {
    if (shape == Shape::Seq && index_ < value_.count) {
      // A held array longer than the record: counted, not parsed.
      return fail(invalid_length(
          value_.count, std::to_string(index_) +
                            (index_ == 1 ? " element in sequence" : " elements in sequence")));
    }
    return true;
  }

  bool read_bool(bool& out) {
    if (current_->kind != Content::Kind::Bool) return invalid_type(*current_, "a boolean");
    out = current_->b;
    return true;
  }
  bool read_text(std::string& out) {
    if (current_->kind != Content::Kind::String) return invalid_type(*current_, "a string");
    out = current_->s;
    return true;
  }
  bool read_unit(std::string_view expecting) {
    if (value_.kind == Content::Kind::Null) return true;
    return invalid_type(value_, expecting);
  }
  bool read_optional_text(std::optional<std::string>& out) {
    if (current_->kind == Content::Kind::Null) {
      out.reset();
      return true;
    }
    out.emplace();
    return read_text(*out);
  }

  bool invalid_type(const Content& found, std::string_view wanted) {
    return fail("invalid type: " + json::describe(found) + ", expected " + std::string(wanted));
  }

 private:
  Cursor& c_;
  const Content& value_;
  const Content* current_ = nullptr;
  std::size_t index_ = 0;
};

template <typename Source, typename Record>
bool read_field(Source& src, const Field<Record>& field, Record& out) {
  switch (field.kind) {
    case FieldKind::Bool:
      return field.flag != nullptr && src.read_bool(out.*field.flag);
    case FieldKind::Text:
      return field.text != nullptr && src.read_text(out.*field.text);
    case FieldKind::OptionalText:
      return field.optional_text != nullptr && src.read_optional_text(out.*field.optional_text);
  }
  return false;
}

template <typename Source, typename Record, std::size_t N>
bool read_record(Source& src, const Layout<Record, N>& layout, Record& out) {
  Shape shape = Shape::Map;
  if (!src.begin_struct(layout.expecting, layout.array_form, shape)) return false;
  if (shape == Shape::Seq) {
    // Array form: every field in declared order, optional ones included.
    for (std::size_t k = 0; k < N; ++k) {
      bool has = false;
      if (!src.next_element(has)) return false;
      if (!has) return src.fail(invalid_length(k, layout.expecting_length));
      if (!read_field(src, layout.fields[k], out)) return false;
    }
    return src.end_struct(shape);
  }
  std::array<bool, N> seen{};
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!src.next_key(has, key)) return false;
    if (!has) break;
    std::size_t k = 0;
    while (k < N && layout.fields[k].name != key)
      ++k;
    if (k == N) {
      if (!src.skip_value()) return false;
      continue;
    }
    if (seen[k]) return src.fail(backticked("duplicate field ", layout.fields[k].name));
    seen[k] = true;
    if (!src.begin_value() || !read_field(src, layout.fields[k], out)) return false;
  }
  for (std::size_t k = 0; k < N; ++k) {
    // An optional text that was not given stays without a value.
    if (!seen[k] && layout.fields[k].kind != FieldKind::OptionalText) {
      return src.fail(backticked("missing field ", layout.fields[k].name));
    }
  }
  return src.end_struct(shape);
}

// ---------------------------------------------------------------------------
// Messages

// The variants, in the order of IpcResponse and kResponseTags.
enum class Tag { Status, Policy, Ok, Pong, Error, Denied, StatusUpdate, PolicyUpdate };

constexpr std::string_view kAdjacentEnum = "adjacently tagged enum IpcResponse";

// A field name of any record a payload can be.
bool is_field_name(std::string_view key) {
  return find_field(kStatusRecord, key) || find_field(kPolicyRecord, key) ||
         find_field(kMessageRecord, key);
}

// What a payload held before its tag keeps: the records are flat, so their
// fields' values (one level down) are all they read, and a nested value
// matters only by its kind. A sequence (the array form) is read no further
// than the longest record, and then only counted; members that no record
// has are skipped by every record, and of a repeated one the second is
// already the error.
const json::HoldLimits kHeldPayload{1, 16, &is_field_name};

class MessageReader {
 public:
  explicit MessageReader(std::string_view text) : c_(text) {}

  Result<IpcResponse> read() {
    if (read_top() && c_.end()) return std::move(*message_);
    return kestrum::Error(c_.error().text());
  }

 private:
  bool read_top() {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c == '[') {
      if (!c_.enter()) return false;
      c_.bump();
      if (!read_array_form()) return false;
      c_.leave();
      return c_.end_seq();
    }
    if (c == '{') {
      if (!c_.enter()) return false;
      c_.bump();
      if (!read_object_form()) return false;
      c_.leave();
      return c_.end_map();
    }
    return c_.invalid_type(kAdjacentEnum);
  }

  bool read_array_form() {
    bool first = true, has = false;
    if (!c_.has_next_element(first, has)) return false;
    if (!has) return c_.fail_here(invalid_length(0, kAdjacentEnum));
    Tag tag;
    if (!read_identifier(tag)) return false;
    if (!c_.has_next_element(first, has)) return false;
    if (!has) return c_.fail_here(invalid_length(1, kAdjacentEnum));
    TextSource src(c_);
    return read_payload(src, tag);
  }

  enum class Key { None, Type, Payload };

  // The next "type" or "payload" key, skipping every other key and its value.
  bool next_relevant_key(Key& key) {
    for (;;) {
      bool has = false;
      if (!c_.has_next_key(first_key_, has)) return false;
      if (!has) {
        key = Key::None;
        return true;
      }
      c_.bump();
      std::string_view name;
      if (!c_.parse_str(key_scratch_, name)) return false;
      if (name == "type") {
        key = Key::Type;
        return true;
      }
      if (name == "payload") {
        key = Key::Payload;
        return true;
      }
      if (!c_.colon() || !c_.ignore_value()) return false;
    }
  }

  // After the payload: only other keys may follow.
  bool no_more_relevant_keys() {
    Key key;
    if (!next_relevant_key(key)) return false;
    if (key == Key::Type) return c_.fail_here("duplicate field `type`");
    if (key == Key::Payload) return c_.fail_here("duplicate field `payload`");
    return true;
  }

  bool read_object_form() {
    Key key;
    if (!next_relevant_key(key)) return false;
    if (key == Key::None) return c_.fail_here("missing field `type`");
    if (key == Key::Type) {
      Tag tag;
      if (!c_.colon() || !read_tag(tag)) return false;
      if (!next_relevant_key(key)) return false;
      if (key == Key::Type) return c_.fail_here("duplicate field `type`");
      if (key == Key::None) {
        if (tag == Tag::Ok) return set(response::Ok{});
        if (tag == Tag::Pong) return set(response::Pong{});
        return c_.fail_here("missing field `payload`");
      }
      TextSource src(c_);
      if (!c_.colon() || !read_payload(src, tag)) return false;
      return no_more_relevant_keys();
    }
    // The payload came first: hold it until the tag says what it is. Only
    // what a record can use is kept (see kHeldPayload), so a payload of any
    // shape costs no more memory than the line.
    Content held;
    if (!c_.colon() || !c_.parse_content(held, kHeldPayload)) return false;
    if (!next_relevant_key(key)) return false;
    if (key == Key::Payload) return c_.fail_here("duplicate field `payload`");
    if (key == Key::None) return c_.fail_here("missing field `type`");
    Tag tag;
    if (!c_.colon() || !read_tag(tag)) return false;
    ContentSource src(c_, held);
    if (!read_payload(src, tag)) return false;
    return no_more_relevant_keys();
  }

  bool match_tag(std::string_view name, Tag& tag) {
    for (std::size_t k = 0; k < kResponseTags.size(); ++k) {
      if (kResponseTags[k] == name) {
        tag = static_cast<Tag>(k);
        return true;
      }
    }
    std::string message = "unknown variant `";
    message += name;
    message += "`, expected one of ";
    for (std::size_t k = 0; k < kResponseTags.size(); ++k) {
      if (k > 0) message += ", ";
      message += backticked("", kResponseTags[k]);
    }
    return c_.fail_here(std::move(message));
  }

  // A tag that must be a string (array form, and the key of the tag object).
  bool read_identifier(Tag& tag) {
    int c = c_.skip_ws();
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c != '"') return c_.invalid_type("variant identifier");
    c_.bump();
    std::string_view name;
    return c_.parse_str(key_scratch_, name) && match_tag(name, tag);
  }

  // The value under "type": a string, or an object {"TAG":null}.
  bool read_tag(Tag& tag) {
    int c = c_.skip_ws();
    if (c == '"') return read_identifier(tag);
    if (c == -1) return c_.fail_peek("EOF while parsing a value");
    if (c != '{') return c_.fail_peek("expected value");
    if (!c_.enter()) return false;
    c_.bump();
    if (!read_identifier(tag) || !c_.colon()) return false;
    int v = c_.skip_ws();
    if (v == -1) return c_.fail_peek("EOF while parsing a value");
    if (v != 'n') return c_.invalid_type("unit");
    c_.bump();
    if (!c_.ident("ull")) return false;
    c_.leave();
    int close = c_.skip_ws();
    if (close == '}') {
      c_.bump();
      return true;
    }
    if (close == -1) return c_.fail_here("EOF while parsing an object");
    return c_.fail_here("expected value");
  }

  template <typename Source>
  bool read_payload(Source& src, Tag tag) {
    switch (tag) {
      case Tag::Status:
      case Tag::StatusUpdate: {
        AgentStatus status;
        if (!read_record(src, kStatusLayout, status)) return false;
        if (tag == Tag::Status) return set(response::Status{std::move(status)});
        return set(response::StatusUpdate{std::move(status)});
      }
      case Tag::Policy:
      case Tag::PolicyUpdate: {
        TrayPolicy policy;
        if (!read_record(src, kPolicyLayout, policy)) return false;
        if (tag == Tag::Policy) return set(response::Policy{std::move(policy)});
        return set(response::PolicyUpdate{std::move(policy)});
      }
      case Tag::Ok:
      case Tag::Pong: {
        std::string_view expecting =
            tag == Tag::Ok ? "unit variant IpcResponse::Ok" : "unit variant IpcResponse::Pong";
        if (!src.read_unit(expecting)) return false;
        if (tag == Tag::Ok) return set(response::Ok{});
        return set(response::Pong{});
      }
      case Tag::Error:
      case Tag::Denied: {
        AgentMessage payload;
        if (!read_record(src, tag == Tag::Error ? kErrorLayout : kDeniedLayout, payload)) {
          return false;
        }
        if (tag == Tag::Error) return set(response::Error{std::move(payload)});
        return set(response::Denied{std::move(payload)});
      }
    }
    return false;
  }

  template <typename T>
  bool set(T value) {
    message_.emplace(std::move(value));
    return true;
  }

  Cursor c_;
  bool first_key_ = true;
  std::string key_scratch_;
  std::optional<IpcResponse> message_;
};

}  // namespace

Result<IpcResponse> read_message(std::string_view text) {
  return MessageReader(text).read();
}

}  // namespace kestrum::ipc
