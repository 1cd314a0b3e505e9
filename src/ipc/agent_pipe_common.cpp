#include <asio/error.hpp>

#include "ipc/agent_pipe.h"

namespace kestrum::ipc {

Error os_error(const std::error_code& ec) {
  std::string text = ec.message();
  // Windows' descriptions end in a line break.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  text += " (os error ";
  text += std::to_string(ec.value());
  text += ')';
  return Error(std::move(text));
}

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
