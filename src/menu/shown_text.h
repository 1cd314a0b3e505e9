// Every text the tray shows, in one place: what an agent's text may look
// like on a desktop (controls, bidirectional controls and noncharacters
// replaced), how much of it a label or a tooltip has room for, and which
// part of a server address names the server. The desktops show these texts
// as they get them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrum::menu {

// `text` made safe to show on any desktop: every C0 and C1 control, DEL,
// bidirectional control, noncharacter (U+FDD0-U+FDEF, U+xFFFE, U+xFFFF) and
// byte that is not well-formed UTF-8 becomes U+FFFD. Session buses refuse
// strings with noncharacters, and controls could reorder or hide what a
// label says.
std::string displayable_text(std::string_view text);

// Texts over 30 bytes become their first 27 bytes (never cutting a UTF-8
// character) and "...".
std::string truncate_label(std::string_view text);

// The server or the error in the status line, as shown: cut by
// truncate_label (counted on the agent's text), then made displayable.
std::string label_value(std::string_view text);

// The most characters of a value the menu shows whole (version, host name,
// last check-in): a guard against a hostile agent, not a limit users meet.
inline constexpr std::size_t kWholeValueCharacters = 64;

// A value the menu shows whole, as shown: past kWholeValueCharacters cut
// there with "...", then made displayable.
std::string whole_value(std::string_view text);

// The notification area's room for a tooltip: 128 UTF-16 code units with
// the terminating zero, on every desktop.
inline constexpr std::size_t kTooltipUnits = 127;

// A tooltip as shown: made displayable but for its line breaks (a line feed,
// or a carriage return and line feed as one: both desktops show tooltips of
// several lines), and cut to kTooltipUnits.
std::string tooltip_shown(std::string_view text);

// The server in a server address, as the menu and the tooltip name it: what
// follows "scheme://" (any scheme, any letter case) or a leading "//", up to
// the first "/"; an address with neither is read as a host and a path.
// "wss://mgmt.example:8443/ws" gives "mgmt.example:8443".
std::string server_host(std::string_view server_url);

}  // namespace kestrum::menu
