/*
 * Linux adds no log places besides standard output, and reports no problem.
 */
#include "main/log_places.h"

namespace kestrum {

LogPlaces platform_log_places() {
  return {};
}

}  // namespace kestrum
