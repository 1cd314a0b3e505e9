// The tray application: start-up, the event loop, tear-down.
#pragma once

#include "common/error.h"

namespace kestrum::tray {

// Runs the tray until the user chooses Exit Tray (success) or a part of it
// cannot be built (an error naming the step). Main thread only, once.
Result<void> run_tray();

}  // namespace kestrum::tray
