/*
 * Table tests for ipc::read_message through the outcome helper, which renders each result as "OK"
 * plus object form or "ERR" plus the error text without its position. Each Case pairs an input
 * line with its expected outcome. The table covers unit variants; missing, unknown and duplicate
 * keys; record payloads; array and tag-object forms; skipped values; how numbers and strings
 * appear in errors; and syntax faults. Two further tests cover the nesting limit and the position
 * suffix that outcome strips.
 */
#include <gtest/gtest.h>

#include <string>

#include "ipc/messages.h"
#include "json_tree.h"

namespace kestrum::test {
namespace {

// A full status record; cases below use `with` to change one field at a time.
constexpr const char* kStatus =
    R"({"connected":true,"last_checkin":"2026-03-02T08:15:00Z","server_url":"wss://SERVER",)"
    R"("agent_version":"1.4.2","device_id":"DEVICE-1","hostname":"PC-07","error":null})";
// A full policy record with its ten fields, the count the array-form error names.
constexpr const char* kPolicy =
    R"({"enabled":true,"show_status":true,"show_info":true,"allow_force_checkin":true,)"
    R"("allow_view_logs":true,"allow_open_dashboard":false,"allow_stop_agent":false,)"
    R"("dashboard_url":null,"tooltip_text":null,"custom_icon":null})";

// Replaces the first occurrence of `from` in a copy of base; `from` must occur, since replace
// throws std::out_of_range when find returns npos.
std::string with(std::string base, const std::string& from, const std::string& to) {
  return base.replace(base.find(from), from.size(), to);
}

struct Case {
  std::string input;
  std::string expected;  // "OK <object form>" or "ERR <description>"
  // PrintTo makes gtest show a failing case as its input text.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }
};

// Parameterised over Case, so each table row runs as its own test.
class ReadMessage : public ::testing::TestWithParam<Case> {};

TEST_P(ReadMessage, GivesTheExpectedOutcome) {
  // outcome drops error positions, so expected texts hold none; the input is printed on failure.
  EXPECT_EQ(outcome(GetParam().input), GetParam().expected) << GetParam().input;
}

// The tail of every unknown-variant error, listing the eight accepted tags; a case joins the
// prefix, the bad tag and this tail.
const std::string kUnknown =
    "`, expected one of `status`, `policy`, `ok`, `pong`, `error`, `denied`, `status_update`, "
    "`policy_update`";

// The table pins down these rules. A unit variant takes only an absent or null payload, and extra
// keys such as seq are skipped. Keys may come in any order, but a repeated one is an error. A
// missing optional field such as error reads as null, and the object form lists fields in record
// order. The array form needs exactly a tag and a payload, and a record payload may itself be an
// array of all its fields. A tag may be an object holding one unit variant. Rows are named by
// their index.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReadMessage,
    ::testing::Values(
        // Unit variants: absent or null payload only.
        Case{R"({"type":"ok"})", R"(OK {"type":"ok"})"},
        Case{R"({"type":"ok","payload":null})", R"(OK {"type":"ok"})"},
        Case{R"({"type":"ok","payload":{}})",
             "ERR invalid type: map, expected unit variant IpcResponse::Ok"},
        Case{R"({"payload":null,"type":"pong"})", R"(OK {"type":"pong"})"},
        Case{R"({"type":"pong","seq":7})", R"(OK {"type":"pong"})"},
        // Missing and unknown keys and tags.
        Case{R"({"type":"status"})", "ERR missing field `payload`"},
        Case{R"({})", "ERR missing field `type`"},
        Case{R"({"payload":null})", "ERR missing field `type`"},
        Case{R"({"type":"Status","payload":null})", "ERR unknown variant `Status" + kUnknown},
        Case{R"({"type":"ping"})", "ERR unknown variant `ping" + kUnknown},
        Case{R"({"type":7})", "ERR expected value"},
        Case{R"({"type":"ok","type":"ok"})", "ERR duplicate field `type`"},
        Case{R"({"type":"ok","payload":null,"payload":null})", "ERR duplicate field `payload`"},
        Case{R"({"payload":null,"payload":null,"type":"ok"})", "ERR duplicate field `payload`"},
        // Error and Denied carry {"message": text}.
        Case{R"({"type":"error","payload":"disk full"})",
             R"(ERR invalid type: string "disk full", expected struct variant IpcResponse::Error)"},
        Case{R"({"type":"denied","payload":{"message":"no"}})",
             R"(OK {"type":"denied","payload":{"message":"no"}})"},
        Case{R"({"type":"denied","payload":{}})", "ERR missing field `message`"},
        // Records.
        Case{std::string(R"({"type":"status","payload":)") + kStatus + "}",
             std::string(R"(OK {"type":"status","payload":)") + kStatus + "}"},
        Case{
            R"({"type":"status_update","payload":{"connected":false,"server_url":"s",)"
            R"("agent_version":"v","device_id":"d","hostname":"h","last_checkin":null}})",
            R"(OK {"type":"status_update","payload":{"connected":false,"last_checkin":null,)"
            R"("server_url":"s","agent_version":"v","device_id":"d","hostname":"h","error":null}})"},
        Case{std::string(R"({"type":"status","payload":)") +
                 with(kStatus, R"("hostname":"PC-07")", R"("hostname":null)") + "}",
             "ERR invalid type: null, expected a string"},
        Case{std::string(R"({"type":"policy","payload":)") +
                 with(kPolicy, R"("enabled":true)", R"("enabled":1)") + "}",
             "ERR invalid type: integer `1`, expected a boolean"},
        Case{std::string(R"({"type":"policy","payload":)") +
                 with(kPolicy, R"("enabled":true)", R"("enabled":"true")") + "}",
             R"(ERR invalid type: string "true", expected a boolean)"},
        Case{std::string(R"({"type":"policy","payload":)") +
                 with(with(kPolicy, R"("enabled":true,)", ""), R"("allow_stop_agent":false,)", "") +
                 "}",
             "ERR missing field `enabled`"},
        Case{
            std::string(R"({"type":"status","payload":)") +
                with(kStatus, R"("hostname":"PC-07")", R"("hostname":"PC-07","hostname":"PC-07")") +
                "}",
            "ERR duplicate field `hostname`"},
        Case{std::string(R"({"type":"policy","payload":)") +
                 with(kPolicy, R"("tooltip_text":null)", R"("tooltip_text":"")") + "}",
             std::string(R"(OK {"type":"policy","payload":)") +
                 with(kPolicy, R"("tooltip_text":null)", R"("tooltip_text":"")") + "}"},
        // Trailing text, array forms and the tag object.
        Case{R"({"type":"ok"} x)", "ERR trailing characters"},
        Case{" \t{\"type\":\"ok\"}\r\n ", R"(OK {"type":"ok"})"},
        Case{R"(["pong",null])", R"(OK {"type":"pong"})"},
        Case{R"(["pong"])", "ERR invalid length 1, expected adjacently tagged enum IpcResponse"},
        Case{R"(["pong",null,1])", "ERR trailing characters"},
        Case{R"([1,null])", "ERR invalid type: integer `1`, expected variant identifier"},
        Case{
            R"({"type":"policy","payload":[true,true,true,true,true,true,false,null,"t",null]})",
            R"(OK {"type":"policy","payload":{"enabled":true,"show_status":true,"show_info":true,)"
            R"("allow_force_checkin":true,"allow_view_logs":true,"allow_open_dashboard":true,)"
            R"("allow_stop_agent":false,"dashboard_url":null,"tooltip_text":"t","custom_icon":null}})"},
        Case{R"({"type":"policy","payload":[true,true]})",
             "ERR invalid length 2, expected struct TrayPolicy with 10 elements"},
        Case{R"({"payload":[true,null,"a","b","c","d",null,1],"type":"status"})",
             "ERR invalid length 8, expected 7 elements in sequence"},
        Case{R"({"type":{"ok":null}})", R"(OK {"type":"ok"})"},
        Case{R"({"type":{"ok":[]}})", "ERR invalid type: sequence, expected unit"},
        // Values that are skipped only need to be well formed.
        Case{R"({"x":[1e999,{"a":"\udc00"}],"type":"ok"})", R"(OK {"type":"ok"})"},
        Case{R"({"x":[1,],"type":"ok"})", "ERR expected value"},
        // Numbers as the errors name them.
        Case{R"({"type":"error","payload":-0})",
             "ERR invalid type: floating point `-0.0`, expected struct variant IpcResponse::Error"},
        Case{R"({"type":"error","payload":18446744073709551616})",
             "ERR invalid type: floating point `1.8446744073709552e19`, expected struct variant "
             "IpcResponse::Error"},
        Case{R"({"type":"error","payload":-9223372036854775808})",
             "ERR invalid type: integer `-9223372036854775808`, expected struct variant "
             "IpcResponse::Error"},
        Case{R"({"type":"error","payload":1e400})", "ERR number out of range"},
        // Escaping of the text in "string ...".
        Case{
            R"({"type":"ok","payload":"a\"b\\c\n\t\u0001\u0000"})",
            R"(ERR invalid type: string "a\"b\\c\n\t\u{1}\0", expected unit variant IpcResponse::Ok)"},
        // Syntax faults.
        Case{R"({"type":"ok")", "ERR EOF while parsing an object"},
        Case{R"({"type":"o)", "ERR EOF while parsing a string"},
        Case{R"({"type" "ok"})", "ERR expected `:`"},
        Case{R"({"type":"ok",})", "ERR trailing comma"},
        Case{R"({"type":"\ud800"})", "ERR unexpected end of hex escape"},
        Case{R"({"type":"\udc00"})", "ERR lone leading surrogate in hex escape"},
        Case{"", "ERR EOF while parsing a value"},
        Case{"null", "ERR invalid type: null, expected adjacently tagged enum IpcResponse"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

// nested builds a whole message of a given total depth, with an error tag after its payload.
TEST(ReadMessage, RecursionLimitCountsTheOutermostLevel) {
  // The payload held ahead of its tag is read whole: 127 levels in all are
  // allowed, one more is not.
  auto nested = [](int levels) {
    // The outer object and the payload object make two levels, so levels-2 arrays bring the
    // deepest value to level `levels`; for 127 that is 125 arrays.
    std::string payload = std::string(static_cast<std::size_t>(levels - 2), '[') +
                          std::string(static_cast<std::size_t>(levels - 2), ']');
    // The tag comes last, so the payload is read whole before its variant is known.
    return R"({"payload":{"message":"m","x":)" + payload + R"(},"type":"error"})";
  };
  // Once the tag is known, the unknown key x is dropped, leaving only message.
  EXPECT_EQ(outcome(nested(127)), R"(OK {"type":"error","payload":{"message":"m"}})");
  // One more array puts the deepest value at level 128.
  EXPECT_EQ(outcome(nested(128)), "ERR recursion limit exceeded");
}

TEST(ReadMessage, ErrorsEndWithTheirPosition) {
  auto result = ipc::read_message(R"({"type":"ok"} x)");
  ASSERT_FALSE(result);
  // Column 15 is the x after the object, counted from one; outcome strips this suffix, so it is
  // checked only here.
  EXPECT_EQ(result.error().message(), "trailing characters at line 1 column 15");
}

}  // namespace
}  // namespace kestrum::test
