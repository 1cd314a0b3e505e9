// What the tray does for a click: queue a request for the agent, open the
// agent's logs or the dashboard, or end the loop.
#pragma once

#include "menu/actions.h"
#include "tray/refresh.h"

namespace kestrum::tray {

// Carries out `action`. Requests are queued from a detached task on the
// runtime (the loop never waits for the queue); a failure to queue is an
// ERROR line, said once while the waiting list stays full.
void carry_out(TrayLoopState& state, const menu::MenuAction& action);

}  // namespace kestrum::tray
