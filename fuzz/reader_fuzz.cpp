// Fuzz target for the message reader: any text must give a message or an
// error, never a crash; a message read must survive writing and reading again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/json_syntax.h"
#include "ipc/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = kestrum::ipc::read_message(text);
  if (message) {
    std::string written = kestrum::ipc::write_response(*message);
    auto again = kestrum::ipc::read_message(written);
    if (!again || !(*again == *message)) std::abort();
  } else if (message.error().message().find(" at line ") == std::string::npos) {
    std::abort();
  }
  std::string decoded;
  kestrum::ipc::json::SyntaxError error;
  kestrum::ipc::json::decode_string_literal(text, decoded, error);
  return 0;
}
