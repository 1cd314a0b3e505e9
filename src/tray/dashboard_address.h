// Which dashboard addresses Open Dashboard may hand to the system: the
// agent's text must not be able to start a program, reach a file or split
// into more than one argument on its way through an opener.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrum::tray {

// Why Open Dashboard must not hand `address` to the system, or nothing when
// it may: only http and https addresses (any letter case) with a host, and
// none of the bytes that could split or extend the address on its way
// through an opener (space and other bytes up to 0x20, DEL, ", \, <, >, `).
// Other schemes, file paths and UNC paths could start programs or send the
// user's credentials elsewhere.
std::optional<std::string> dashboard_refusal(std::string_view address);

}  // namespace kestrum::tray
