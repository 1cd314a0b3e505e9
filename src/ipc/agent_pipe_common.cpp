#include <asio/error.hpp>

#include "ipc/agent_pipe.h"

namespace kestrum::ipc {

bool is_end_of_stream(const std::error_code& ec) {
  if (ec == asio::error::eof) return true;
#if defined(_WIN32)
  // ERROR_BROKEN_PIPE: the server closed its handle. ERROR_PIPE_NOT_CONNECTED:
  // it disconnected the instance before closing it.
  if (ec.category() == asio::error::get_system_category() &&
      (ec.value() == 109 || ec.value() == 233)) {
    return true;
  }
#endif
  return false;
}

}  // namespace kestrum::ipc
