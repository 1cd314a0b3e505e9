// What each line from the agent does: trimmed, read as a message, and its
// status or policy stored in the shared cells.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "ipc/link_state.h"

namespace kestrum::ipc {

// `text` without Unicode white space (White_Space property) at either end;
// `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// Acts on one line from the agent: checks it is UTF-8 ("stream did not
// contain valid UTF-8" ends the connection), trims it, skips it when blank,
// logs it when it is not a valid message, and stores a status or policy it
// carries in its cell (with the DEBUG line that says so).
Result<void> handle_agent_line(std::string_view line, const LinkCells& cells);

}  // namespace kestrum::ipc
