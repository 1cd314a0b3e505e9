/*
 * Checks how build_menu turns an agent status and a tray policy into a flat list of entries, how
 * relative_time renders check-in timestamps, and how action_for_event maps clicked identifiers to
 * actions. Most tests flatten a menu through the lines helper into short strings, so whole layouts
 * compare as one vector. Others index entries directly, which works because in every layout here
 * the header sits at 0 and its separator at 1. connected_status and policy_with give the base
 * inputs that each case then changes. The log capture has to exist before the calls whose lines it
 * counts.
 */
#include "menu/status_menu.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "common/utf8.h"
#include "ipc/link_state.h"
#include "support/log_capture.h"
#include "support/records.h"

namespace kestrum::menu {
namespace {

using ipc::AgentStatus;
using ipc::TrayPolicy;

// The menu as short lines: "info LABEL", "---", "item ID LABEL", "greyed ID LABEL".
std::vector<std::string> lines(const MenuModel& menu) {
  std::vector<std::string> out;
  for (const MenuEntry& e : menu) {
    if (e.kind == MenuEntry::Kind::Separator) {
      out.push_back("---");
    } else if (!e.id) {
      // An entry with no id is information only, so it must never be clickable; the check fails
      // the test if one is enabled.
      EXPECT_FALSE(e.enabled) << e.label;
      out.push_back("info " + e.label);
    } else {
      // An action keeps its id either way; "greyed" marks an action the policy shows but disables.
      out.push_back((e.enabled ? "item " : "greyed ") + *e.id + " " + e.label);
    }
  }
  return out;
}

AgentStatus connected_status() {
  return test::sample_status();
}

TrayPolicy policy_with(bool show_status, bool show_info, bool force, bool logs, bool dashboard,
                       bool stop, std::optional<std::string> url = "https://d") {
  // The flags fill the policy in parameter order after a leading true; the two trailing members
  // stay empty. The default URL counts as a configured dashboard.
  return {true, show_status, show_info, force, logs, dashboard, stop, std::move(url), {}, {}};
}

TEST(BuildMenu, PolicyFlagsDecideTheLayout) {
  struct Row {
    TrayPolicy policy;
    std::vector<std::string> expected;
  };
  // Row 1 shows that with every flag off, both separators still surround the empty information
  // section. Row 3 shows that a null URL greys the dashboard and appends "(not configured)". Row 4
  // shows that an empty string still counts as configured. The stop action brings its own
  // separator before the exit separator.
  const Row rows[] = {
      {policy_with(false, false, false, false, false, false),
       {"info Kestrum Agent v1.4.2", "---", "---", "item exit_tray Exit Tray"}},
      {policy_with(true, true, true, true, true, true),
       {"info Kestrum Agent v1.4.2", "---", "info \xE2\x9C\x93 Connected to mgmt.example.com:8443",
        "info   Device: PC-07", "---", "item force_checkin Force Check-in",
        "item view_logs View Logs", "item open_dashboard Open Dashboard", "---",
        "item stop_agent Stop Agent", "---", "item exit_tray Exit Tray"}},
      {policy_with(false, true, false, false, true, false, std::nullopt),
       {"info Kestrum Agent v1.4.2", "---", "info   Device: PC-07", "---",
        "greyed open_dashboard Open Dashboard (not configured)", "---",
        "item exit_tray Exit Tray"}},
      {policy_with(true, false, false, true, true, false, ""),
       {"info Kestrum Agent v1.4.2", "---", "info \xE2\x9C\x93 Connected to mgmt.example.com:8443",
        "---", "item view_logs View Logs", "item open_dashboard Open Dashboard", "---",
        "item exit_tray Exit Tray"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(lines(build_menu(connected_status(), row.policy)), row.expected);
}

TEST(BuildMenu, InformationLinesNeedTheirValues) {
  AgentStatus status = connected_status();
  // An empty host name drops the Device line. Turning show_info on still adds a third separator,
  // where the all-off layout has two.
  status.hostname = "";
  // No information lines, but the separator after them stays.
  EXPECT_EQ(lines(build_menu(status, policy_with(false, true, false, false, false, false))),
            (std::vector<std::string>{"info Kestrum Agent v1.4.2", "---", "---", "---",
                                      "item exit_tray Exit Tray"}));
  // A check-in value that is present shows its line even when empty, since relative_time returns
  // "" for "". Unreadable text such as "yesterday" is shown as it stands.
  status.last_checkin = "";
  auto menu = lines(build_menu(status, policy_with(false, true, false, false, false, false)));
  EXPECT_EQ(menu[2], "info   Last check-in: ");
  status.last_checkin = "yesterday";
  menu = lines(build_menu(status, policy_with(false, true, false, false, false, false)));
  EXPECT_EQ(menu[2], "info   Last check-in: yesterday");
}

TEST(BuildMenu, TheStatusLine) {
  struct Row {
    bool connected;
    std::string server;
    std::optional<std::string> error;
    std::string expected;
  };
  // While connected, the error is ignored. When disconnected, an error wins over the plain
  // Disconnected line. A 31-byte error or a 40-byte host is cut to 27 bytes plus "...", keeping
  // the 30-byte label room.
  const Row rows[] = {
      {true, "wss://a.example:8443/ws", "ignored", "\xE2\x9C\x93 Connected to a.example:8443"},
      {true, "https://host.example/a/b", {}, "\xE2\x9C\x93 Connected to host.example"},
      {true, "WSS://HOST/x", {}, "\xE2\x9C\x93 Connected to HOST"},
      {false, "wss://a.example", {}, "\xE2\x97\x8B Disconnected"},
      {false, "", "Server certificate expired", "\xE2\x9C\x97 Error: Server certificate expired"},
      {false, "", std::string(31, 'e'), "\xE2\x9C\x97 Error: " + std::string(27, 'e') + "..."},
      {true,
       "wss://" + std::string(40, 'h'),
       {},
       "\xE2\x9C\x93 Connected to " + std::string(27, 'h') + "..."},
  };
  for (const Row& row : rows) {
    // Only connected, the server, the version, the host name, the check-in and the error are set
    // positionally here. With show_status alone, the status line is entry 2.
    AgentStatus s{row.connected, {}, row.server, "1", "d", "", row.error};
    auto menu = build_menu(s, policy_with(true, false, false, false, false, false));
    ASSERT_GE(menu.size(), 3u);
    EXPECT_EQ(menu[2].label, row.expected);
  }
}

// Controls, bidirectional controls and noncharacters (which session buses
// refuse) become U+FFFD, after the value is cut to its room: the server and
// the error to a label's 30 bytes, the other values whole up to a guard.
TEST(BuildMenu, EveryTextFromTheAgentIsCutToItsRoomAndShownSafely) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    const char* what;
    std::function<void(AgentStatus&)> set;
    std::size_t line;  // of the menu, separators included
    std::string shown;
  };
  // The cut is decided before the tab is replaced. The one-byte tab only becomes the three-byte
  // replacement after the length check has passed, so the shown error is not cut again.
  const std::string tab_error = "Proxy refused\tthe connection!";  // 30 bytes
  const Row rows[] = {
      {"a long host name whole", [](AgentStatus& s) {
         s.hostname = "WORKSTATION-0042.branch.corp.example.com";
       }, 4, "  Device: WORKSTATION-0042.branch.corp.example.com"},
      {"a long version whole", [](AgentStatus& s) {
         s.agent_version = "1.4.2-beta.7+build.20260302.1a2b3c";
       }, 0, "Kestrum Agent v1.4.2-beta.7+build.20260302.1a2b3c"},
      {"an absurd version cut at the guard", [](AgentStatus& s) {
         // Version, check-in and host name get no label cut. Only a guard stops them: 5000 digits
         // become the first 64 plus "...".
         s.agent_version = std::string(5000, '9');
       }, 0, "Kestrum Agent v" + std::string(64, '9') + "..."},
      {"a check-in that is no date, whole to the guard", [](AgentStatus& s) {
         s.last_checkin = std::string(5000, '7');
       }, 3, "  Last check-in: " + std::string(64, '7') + "..."},
      {"controls in a host name", [](AgentStatus& s) {
         // Each control, whether the one-byte escape or the three-byte one, becomes a single
         // replacement character. The bytes between them pass through.
         s.hostname = "PC\x1B[31m\xE2\x80\xAEx";
       }, 4, "  Device: PC" + fffd + "[31m" + fffd + "x"},
      {"a noncharacter in the version", [](AgentStatus& s) { s.agent_version = "2.0\xEF\xBF\xBE"; },
       0, "Kestrum Agent v2.0" + fffd},
      {"an error of 30 bytes with a tab: whole, then the tab shown safely",
       [&](AgentStatus& s) {
         s.connected = false;
         s.error = tab_error;
       },
       2, "\xE2\x9C\x97 Error: Proxy refused" + fffd + "the connection!"},
      {"an error of 31 bytes: cut", [](AgentStatus& s) {
         s.connected = false;
         s.error = std::string(31, 'e');
       }, 2, "\xE2\x9C\x97 Error: " + std::string(27, 'e') + "..."},
      {"a long server: cut", [](AgentStatus& s) { s.server_url = "wss://" + std::string(40, 'h'); },
       2, "\xE2\x9C\x93 Connected to " + std::string(27, 'h') + "..."},
  };
  for (const Row& row : rows) {
    AgentStatus s = connected_status();
    // A readable check-in makes the Last check-in line exist. That keeps the Device line at index
    // 4 (header, separator, status, check-in, device) in every row.
    s.last_checkin = "2020-01-01T00:00:00Z";
    row.set(s);
    auto menu = build_menu(s, policy_with(true, true, false, false, false, false));
    ASSERT_GT(menu.size(), row.line) << row.what;
    EXPECT_EQ(menu[row.line].label, row.shown) << row.what;
    // Whatever a row changes, no label of the menu may carry invalid UTF-8.
    for (const auto& e : menu)
      EXPECT_TRUE(is_valid_utf8(e.label)) << e.label;
  }
}

TEST(BuildMenu, WithoutAVersionTheHeaderIsTheNameAlone) {
  AgentStatus s = ipc::not_connected_status();
  // The status from not_connected_status has no version, so the header drops the " v" suffix
  // entirely.
  EXPECT_EQ(build_menu(s, policy_with(false, false, false, false, false, false))[0].label,
            "Kestrum Agent");
  s.agent_version = "1.4.2";
  EXPECT_EQ(build_menu(s, policy_with(false, false, false, false, false, false))[0].label,
            "Kestrum Agent v1.4.2");
}

// Every entry keeps its item number whatever else the menu holds, so a click
// a host sends for a menu it read before a change still names the same entry.
TEST(BuildMenu, ItemNumbersBelongToTheirEntries) {
  AgentStatus full = connected_status();
  full.last_checkin = "2020-01-01T00:00:00Z";
  AgentStatus bare = ipc::not_connected_status();
  // The first build that uses a number records its kind. emplace then returns that earlier kind,
  // so any later build giving the same number another kind or action fails.
  std::map<int, std::string> seen;  // number -> its kind, or the action
  for (const AgentStatus& status : {full, bare}) {
    for (const TrayPolicy& policy :
         {policy_with(true, true, true, true, true, true),
          policy_with(false, false, false, false, true, true, std::nullopt),
          policy_with(true, false, true, false, false, false)}) {
      std::set<int> numbers;
      for (const MenuEntry& e : build_menu(status, policy)) {
        // insert reports false on a duplicate, so no number may appear twice within one menu.
        EXPECT_TRUE(numbers.insert(e.item).second) << "item " << e.item << " twice in one menu";
        std::string what = e.kind == MenuEntry::Kind::Separator ? "separator"
                           : e.id                               ? "action " + *e.id
                                                                : "info";
        EXPECT_EQ(seen.emplace(e.item, what).first->second, what) << "item " << e.item;
      }
    }
  }
  // The actions have their Windows command numbers; nothing else is below 100.
  for (const auto& [number, what] : seen)
    EXPECT_EQ(number < 100, what.rfind("action", 0) == 0) << number << " " << what;
}

TEST(BuildMenu, OnlyEnabledActionsAreOffered) {
  auto menu = build_menu(connected_status(),
                         policy_with(true, true, true, false, true, false, std::nullopt));
  EXPECT_TRUE(offers(menu, "force_checkin"));
  EXPECT_TRUE(offers(menu, "exit_tray"));
  // offers counts only enabled action entries, so a greyed entry that is visible still is not
  // offered.
  EXPECT_FALSE(offers(menu, "open_dashboard"));  // shown, but not configured: greyed
  EXPECT_FALSE(offers(menu, "stop_agent"));      // not in this menu
  EXPECT_FALSE(offers(menu, "view_logs"));
  // A made-up identifier is never offered.
  EXPECT_FALSE(offers(menu, "menu-item-100"));
}

TEST(RelativeTime, Boundaries) {
  // The clock is fixed at 1,800,000,000 seconds after the epoch, so each result is repeatable.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  auto ago = [&](long long seconds) {
    std::time_t t = static_cast<std::time_t>(1'800'000'000 - seconds);
    char buf[40];
    // ago formats "now minus seconds" as UTC text in the form relative_time reads. Negative
    // seconds give a time in the future.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return relative_time(buf, now);
  };
  EXPECT_EQ(ago(0), "just now");
  EXPECT_EQ(ago(59), "just now");
  // Whole minutes come from dividing and dropping the remainder: 3599 / 60 = 59, and 3600 reaches
  // the hours bucket. The plural "hours" is kept even for 1.
  EXPECT_EQ(ago(60), "1 min ago");
  EXPECT_EQ(ago(3599), "59 min ago");
  EXPECT_EQ(ago(3600), "1 hours ago");
  EXPECT_EQ(ago(86399), "23 hours ago");
  EXPECT_EQ(ago(86400), "1 days ago");
  EXPECT_EQ(ago(10 * 86400), "10 days ago");
  EXPECT_EQ(ago(-3600), "just now");  // in the future
  // A fraction is dropped toward zero: 59.9 s is still "just now".
  EXPECT_EQ(relative_time("2027-01-15T07:59:00.1Z", now), "just now");
  EXPECT_EQ(relative_time("2027-01-15T07:58:59.9Z", now), "1 min ago");
}

TEST(RelativeTime, ReadingRules) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Row {
    std::string text;
    std::string expected;
  };
  // The text is read with a space or 'T', lower-case 't' and 'z', and an offset with a colon that
  // is subtracted (08:00+02:00 is 06:00Z, two hours before now). Long fractions, and a second of
  // 60, are also read. Text that fails any rule is returned unchanged: no zone, an impossible day,
  // hour 24, second 61, offset 24, an empty fraction, trailing space, a one-digit month or an
  // offset without a colon.
  const Row rows[] = {
      {"2027-01-15 06:00:00Z", "2 hours ago"},
      {"2027-01-15t06:00:00z", "2 hours ago"},
      {"2027-01-15T08:00:00+02:00", "2 hours ago"},
      {"2027-01-15T04:00:00-02:00", "2 hours ago"},
      {"2027-01-15T04:00:00\xE2\x88\x92"
       "02:00",
       "2 hours ago"},
      {"2027-01-15T05:59:59.123456789123Z", "2 hours ago"},
      {"2027-01-15T06:00:00.000000001Z", "1 hours ago"},
      {"2016-12-31T23:59:60Z", "3666 days ago"},
      {"2024-02-29T00:00:00Z", "1051 days ago"},
      {"2027-01-15T06:00:00", "2027-01-15T06:00:00"},
      {"2023-02-29T00:00:00Z", "2023-02-29T00:00:00Z"},
      {"2027-01-15T24:00:00Z", "2027-01-15T24:00:00Z"},
      {"2027-01-15T06:00:61Z", "2027-01-15T06:00:61Z"},
      {"2027-01-15T06:00:00+24:00", "2027-01-15T06:00:00+24:00"},
      {"2027-01-15T06:00:00.Z", "2027-01-15T06:00:00.Z"},
      {"2027-01-15T06:00:00Z ", "2027-01-15T06:00:00Z "},
      {"2027-1-15T06:00:00Z", "2027-1-15T06:00:00Z"},
      {"2027-01-15T06:00:00+0200", "2027-01-15T06:00:00+0200"},
      {"", ""},
      // The ends of the calendar and of the offsets: nothing overflows.
      {"0001-01-01T00:00:00Z", "739995 days ago"},
      {"0001-01-01T00:00:00+23:59", "739996 days ago"},
      {"0000-01-01T00:00:00.999999999-23:59", "740360 days ago"},
      {"9999-12-31T23:59:59Z", "just now"},
      {"9999-12-31T23:59:59.999999999-23:59", "just now"},
      {"9999-12-31T23:59:60+23:59", "just now"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(relative_time(row.text, now), row.expected) << row.text;
}

// Identifiers are matched case-sensitively. Anything else becomes Unknown carrying the raw id.
TEST(ActionForEvent, MapsTheFiveIdentifiersAndLogsEachEvent) {
  test::ScopedLogCapture logs;
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"force_checkin", "ForceCheckin"},   {"view_logs", "ViewLogs"},
      {"open_dashboard", "OpenDashboard"}, {"stop_agent", "StopAgent"},
      {"exit_tray", "ExitTray"},           {"Force_Checkin", "Unknown(\"Force_Checkin\")"},
      {"info-7", "Unknown(\"info-7\")"},
  };
  for (auto [id, form] : rows)
    EXPECT_EQ(debug_form(action_for_event(id)), form);
  EXPECT_EQ(action_for_event("x").unknown_id, "x");
  // Eight lines come from seven rows plus the single "x" call, so each call logs exactly one line.
  ASSERT_EQ(logs->lines().size(), 8u);
  EXPECT_EQ(logs->lines()[0], "DEBUG kestrum_tray::menu: Menu event: force_checkin");
}

}  // namespace
}  // namespace kestrum::menu
