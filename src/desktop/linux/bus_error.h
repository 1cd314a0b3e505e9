// sd-bus's failures (negative errno values) as the program's errors.
#pragma once

#include <system_error>

#include "common/error.h"

namespace kestrum::desktop {

inline Error bus_error(int r) {
  return os_error(std::error_code(-r, std::generic_category()));
}

}  // namespace kestrum::desktop
