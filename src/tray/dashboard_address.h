// Which dashboard addresses Open Dashboard may hand to the system: the
// agent's text must not be able to start a program, reach a file or split
// into more than one argument on its way through an opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum::tray {

// Why Open Dashboard must not hand `address` to the system, or nothing when
// it may: only well-formed UTF-8 http and https addresses (any letter case)
// with a host that shows, and none of what could split, extend or disguise
// the address on its way through an opener: a control (C0, C1), any Unicode
// space, a line or paragraph separator, a bidirectional control, U+FEFF,
// ", \, <, >, `. Other schemes, file paths and UNC paths could start
// programs or send the user's credentials elsewhere.
std::optional<std::string> dashboard_refusal(std::string_view address);

}  // namespace kestrum::tray
