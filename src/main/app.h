// The tray application: start-up, the event loop and tear-down, written once
// against the desktop interface; each platform only makes its desktop.
#pragma once

#include <memory>

#include "common/error.h"
#include "tray/click_queue.h"
#include "tray/desktop.h"

namespace kestrum {

// The process after its platform's first steps: installs the panic handler,
// sets binary standard streams, sets up logging from KESTRUM_LOG and
// NO_COLOR, announces the start, runs the tray and returns the exit status
// (101 when a log sink was installed already).
int run_program();

// Runs the tray until the user chooses Exit Tray (success) or a part of it
// cannot be built (an error naming the step). Main thread only, once.
Result<void> run_tray();

// This platform's desktop, putting the clicks it takes into `clicks` (which
// outlives it). Fails when there can be no event loop.
Result<std::unique_ptr<tray::Desktop>> make_desktop(tray::ClickQueue& clicks);

}  // namespace kestrum
