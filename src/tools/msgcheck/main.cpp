// kestrum-msgcheck: reads agent message texts from standard input, one per
// line, and prints what the tray's reader makes of each:
//   OK <message as compact JSON>   or   ERR <the reader's error text>
// Each input line is a JSON string literal holding the message text; with
// --raw the line itself is the message text. A line that cannot be taken as
// input gets a "BAD line N: ..." line instead.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "common/stdio_mode.h"
#include "common/utf8.h"
#include "ipc/json_syntax.h"
#include "ipc/messages.h"

namespace {

void usage() {
  std::fputs(
      "usage: kestrum-msgcheck [--raw]\n"
      "Reads agent message texts on standard input, one per line (JSON string\n"
      "literals, or with --raw the texts themselves), and prints OK or ERR for each.\n",
      stderr);
}

void emit(std::string& out, const std::string& line) {
  out += line;
  out += '\n';
  if (out.size() > (1u << 16)) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--raw") == 0) {
      raw = true;
    } else {
      usage();
      return 2;
    }
  }
  kestrum::use_binary_stdio();
  std::ios::sync_with_stdio(false);

  std::string out, line, text;
  for (unsigned long number = 1; std::getline(std::cin, line); ++number) {
    std::string prefix = "BAD line " + std::to_string(number) + ": ";
    if (!kestrum::is_valid_utf8(line)) {
      emit(out, prefix + "not valid UTF-8");
      continue;
    }
    if (raw) {
      text = line;
    } else {
      kestrum::ipc::json::SyntaxError error;
      if (!kestrum::ipc::json::decode_string_literal(line, text, error)) {
        emit(out, prefix + "not a JSON string literal (" + error.text() + ")");
        continue;
      }
    }
    auto message = kestrum::ipc::read_message(text);
    if (message) {
      emit(out, "OK " + kestrum::ipc::write_response(*message));
    } else {
      const std::string& err = message.error().message();
      bool breaks = err.find_first_of("\r\n") != std::string::npos;
      emit(out, "ERR " + (breaks ? kestrum::ipc::json_quote(err) : err));
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}
