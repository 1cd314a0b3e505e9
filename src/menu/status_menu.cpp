#include "menu/status_menu.h"

#include "common/log.h"
#include "common/utf8.h"

namespace kestrum::menu {

std::string status_host(std::string_view url) {
  for (std::string_view scheme : {"wss://", "ws://", "https://", "http://"}) {
    if (url.substr(0, scheme.size()) == scheme) {
      url.remove_prefix(scheme.size());
      break;
    }
  }
  return std::string(url.substr(0, url.find('/')));
}

std::string truncate_label(std::string_view text) {
  if (text.size() <= 30) return std::string(text);
  return std::string(text.substr(0, utf8_prefix_length(text, 27))) + "...";
}

std::string label_value(std::string_view text) {
  return truncate_label(displayable_text(text));
}

int action_item(std::string_view id) {
  if (id == kForceCheckin) return item::kForceCheckin;
  if (id == kViewLogs) return item::kViewLogs;
  if (id == kOpenDashboard) return item::kOpenDashboard;
  if (id == kStopAgent) return item::kStopAgent;
  if (id == kExitTray) return item::kExitTray;
  return 0;
}

const MenuEntry* find_item(const MenuModel& menu, int number) {
  for (const MenuEntry& e : menu) {
    if (e.item == number) return &e;
  }
  return nullptr;
}

bool offers(const MenuModel& menu, std::string_view action_id) {
  const MenuEntry* e = find_item(menu, action_item(action_id));
  return e && e->kind == MenuEntry::Kind::Text && e->enabled && e->id == action_id;
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` ASCII digits at `at`.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    char c = s[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 19) return std::nullopt;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t first = at;
    long long scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Digits after the ninth are read but ignored.
      if (scale > 0) {
        nanos += (s[at] - '0') * scale;
        scale /= 10;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  if (at >= s.size()) return std::nullopt;
  long long offset_seconds = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else {
    int sign;
    if (s[at] == '+') {
      sign = 1;
      ++at;
    } else if (s[at] == '-') {
      sign = -1;
      ++at;
    } else if (s.substr(at, 3) == "\xE2\x88\x92") {  // U+2212 minus sign
      sign = -1;
      at += 3;
    } else {
      return std::nullopt;
    }
    int oh, om;
    if (!digits(s, at, 2, oh) || at + 2 >= s.size() || s[at + 2] != ':' ||
        !digits(s, at + 3, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    at += 5;
    offset_seconds = sign * (oh * 3600LL + om * 60LL);
  }
  if (at != s.size()) return std::nullopt;
  long long seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
      hour * 3600LL + minute * 60LL + second - offset_seconds;
  return Instant{seconds, nanos};
}

long long whole_seconds_between(Instant from, Instant to) {
  long long seconds = to.seconds - from.seconds;
  long long nanos = to.nanos - from.nanos;  // within one second either way
  // The true difference is seconds + nanos / 1e9; drop its fraction toward
  // zero.
  if (seconds > 0 && nanos < 0) return seconds - 1;
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

std::string relative_time(std::string_view last_checkin,
                          std::chrono::system_clock::time_point now) {
  auto instant = parse_rfc3339(last_checkin);
  if (!instant) return std::string(last_checkin);
  using namespace std::chrono;
  auto since_epoch = now.time_since_epoch();
  auto whole = floor<seconds>(since_epoch);
  Instant current{whole.count(), duration_cast<nanoseconds>(since_epoch - whole).count()};
  long long elapsed = whole_seconds_between(*instant, current);
  if (elapsed < 60) return "just now";
  if (elapsed < 3600) return std::to_string(elapsed / 60) + " min ago";
  if (elapsed < 86400) return std::to_string(elapsed / 3600) + " hours ago";
  return std::to_string(elapsed / 86400) + " days ago";
}

std::string relative_time(std::string_view last_checkin) {
  return relative_time(last_checkin, std::chrono::system_clock::now());
}

MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy) {
  return build_menu(status, policy, std::chrono::system_clock::now());
}

MenuModel build_menu(const ipc::AgentStatus& status, const ipc::TrayPolicy& policy,
                     std::chrono::system_clock::time_point now) {
  MenuModel menu;
  // Every text from the agent is made displayable and cut to a label's room.
  // Without a version (the link is down), the header is the name alone.
  menu.push_back(
      MenuEntry::info(item::kHeader, status.agent_version.empty()
                                         ? std::string("Kestrum Agent")
                                         : "Kestrum Agent v" + label_value(status.agent_version)));
  menu.push_back(MenuEntry::separator(item::kAfterHeader));
  if (policy.show_status) {
    if (status.connected) {
      menu.push_back(MenuEntry::info(
          item::kStatus,
          "\xE2\x9C\x93 Connected to " + label_value(status_host(status.server_url))));
    } else if (!status.error) {
      menu.push_back(MenuEntry::info(item::kStatus, "\xE2\x97\x8B Disconnected"));
    } else {
      menu.push_back(
          MenuEntry::info(item::kStatus, "\xE2\x9C\x97 Error: " + label_value(*status.error)));
    }
  }
  if (policy.show_info) {
    if (status.last_checkin) {
      menu.push_back(MenuEntry::info(
          item::kLastCheckin,
          "  Last check-in: " + label_value(relative_time(*status.last_checkin, now))));
    }
    if (!status.hostname.empty()) {
      menu.push_back(MenuEntry::info(item::kDevice, "  Device: " + label_value(status.hostname)));
    }
  }
  if (policy.show_status || policy.show_info)
    menu.push_back(MenuEntry::separator(item::kAfterInfo));
  if (policy.allow_force_checkin)
    menu.push_back(MenuEntry::action(kForceCheckin, "Force Check-in"));
  if (policy.allow_view_logs) menu.push_back(MenuEntry::action(kViewLogs, "View Logs"));
  if (policy.allow_open_dashboard) {
    if (policy.dashboard_url) {
      menu.push_back(MenuEntry::action(kOpenDashboard, "Open Dashboard"));
    } else {
      menu.push_back(MenuEntry::action(kOpenDashboard, "Open Dashboard (not configured)", false));
    }
  }
  if (policy.allow_stop_agent) {
    menu.push_back(MenuEntry::separator(item::kBeforeStop));
    menu.push_back(MenuEntry::action(kStopAgent, "Stop Agent"));
  }
  menu.push_back(MenuEntry::separator(item::kBeforeExit));
  menu.push_back(MenuEntry::action(kExitTray, "Exit Tray"));
  return menu;
}

std::string debug_form(const MenuAction& action) {
  switch (action.kind) {
    case MenuAction::Kind::ForceCheckin:
      return "ForceCheckin";
    case MenuAction::Kind::ViewLogs:
      return "ViewLogs";
    case MenuAction::Kind::OpenDashboard:
      return "OpenDashboard";
    case MenuAction::Kind::StopAgent:
      return "StopAgent";
    case MenuAction::Kind::ExitTray:
      return "ExitTray";
    case MenuAction::Kind::Unknown:
      break;
  }
  // Written as a quoted string: quotes and backslashes escaped.
  std::string out = "Unknown(\"";
  for (char c : action.unknown_id) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

MenuAction action_for_event(std::string_view item_id) {
  log::debug(log::kMenu, "Menu event: " + std::string(item_id));
  if (item_id == kForceCheckin) return {MenuAction::Kind::ForceCheckin, {}};
  if (item_id == kViewLogs) return {MenuAction::Kind::ViewLogs, {}};
  if (item_id == kOpenDashboard) return {MenuAction::Kind::OpenDashboard, {}};
  if (item_id == kStopAgent) return {MenuAction::Kind::StopAgent, {}};
  if (item_id == kExitTray) return {MenuAction::Kind::ExitTray, {}};
  return {MenuAction::Kind::Unknown, std::string(item_id)};
}

}  // namespace kestrum::menu
