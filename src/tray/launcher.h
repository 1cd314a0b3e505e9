// The system's way of starting programs and opening addresses.
#pragma once

#include <memory>

#include "tray/tray_services.h"

namespace kestrum::tray {

// Starts programs without waiting for them and opens addresses with the
// user's default handler.
std::unique_ptr<Launcher> make_system_launcher();

}  // namespace kestrum::tray
