/*
 * Runs a sample agent: it holds a status and a policy record, serves the endpoint through an
 * AgentListener and keeps a list of connected sessions. accept_loop starts serve for each
 * connection, which splits the bytes read into lines, logs them and answers requests unless
 * silent. send queues each reply in the session's outbox, drained by one writer coroutine at a
 * time. command carries out scenario lines that edit the records, push updates to subscribed
 * trays, drop connections, or stop and restart serving.
 */
#include "tools/agent_sim/simulator.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <sstream>

#include "ipc/agent_lines.h"
#include "ipc/line_framer.h"
#include "ipc/records.h"

namespace kestrum::agent_sim {
namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Skips `words` space-separated words and returns the remainder from its first non-space. "policy
// allow_view_logs false" with 2 gives "false". A line with too few words gives an empty string.
std::string rest_after(const std::string& line, std::size_t words) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < words; ++k) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return {};
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
  }
  at = line.find_first_not_of(' ', at);
  return at == std::string::npos ? std::string() : line.substr(at);
}

// Anything else, an empty string included, is kept as present text.
std::optional<std::string> optional_text(const std::string& value) {
  if (value == "none" || value == "null") return std::nullopt;
  return value;
}

// An unrecognised word gives no value, so each caller picks its own default.
std::optional<bool> parse_bool(const std::string& value) {
  if (value == "true" || value == "on" || value == "yes") return true;
  if (value == "false" || value == "off" || value == "no") return false;
  return std::nullopt;
}

}  // namespace

// Whole seconds in UTC with a Z suffix; the 20 characters fit the buffer.
std::string utc_now_rfc3339() {
  std::time_t t = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return buf;
}

// Shared by the sessions_ list, the serve coroutine and any writer coroutine, so it lives until
// the last of them lets go. `writing` is true while a writer drains the outbox.
struct Simulator::Session {
  explicit Session(ipc::AgentPipe p, int n) : pipe(std::move(p)), id(n) {}
  ipc::AgentPipe pipe;
  int id;
  bool subscribed = false;
  bool writing = false;
  std::deque<std::string> outbox;
};

Simulator::Simulator(asio::io_context& context, std::string endpoint,
                     std::function<void(std::string)> say)
    : context_(context), endpoint_(std::move(endpoint)), say_(std::move(say)) {
  status_ = {true,       utc_now_rfc3339(), "wss://mgmt.example", "1.4.2-sim",
             "SIM-0001", "PC-SIM",          std::nullopt};
  policy_ = {true,         true,        true,  true,
             true,         true,        false, "https://mgmt.example/devices/SIM-0001",
             std::nullopt, std::nullopt};
}

Simulator::~Simulator() {
  stop_serving();
}

Result<void> Simulator::start() {
  // Already serving: nothing to do, so a second start opens no second listener.
  if (listener_) return {};
  auto listener = AgentListener::open(context_.get_executor(), endpoint_);
  if (!listener) return listener.error();
  listener_ = std::move(*listener);
  say_("serving " + endpoint_);
  asio::co_spawn(context_, accept_loop(), asio::detached);
  return {};
}

asio::awaitable<void> Simulator::accept_loop() {
  // The listener this loop serves. Once stop or start replaces or clears listener_, the loop ends,
  // and a failed accept is reported only if its listener is still the current one.
  AgentListener* listener = listener_.get();
  while (listener_ && listener_.get() == listener) {
    auto pipe = co_await listener->accept();
    if (!pipe) {
      if (listener_.get() == listener) say_("accept failed: " + pipe.error().message());
      co_return;
    }
    // Ids count up and are never reused while the simulator runs.
    auto session = std::make_shared<Session>(std::move(*pipe), next_id_++);
    sessions_.push_back(session);
    say_("tray " + std::to_string(session->id) + " connected");
    asio::co_spawn(context_, serve(session), asio::detached);
  }
}

asio::awaitable<void> Simulator::serve(std::shared_ptr<Session> session) {
  std::string tag = "tray " + std::to_string(session->id);
  ipc::LineAssembler line;
  char buffer[8192];
  for (;;) {
    auto [ec, n] = co_await session->pipe.async_read_some(asio::buffer(buffer), use_tuple);
    // End of stream or a read error ends the session, including after drop_all closes the pipe.
    if (ec) break;
    std::string_view data(buffer, n);
    while (!data.empty()) {
      // One read may hold several lines, or part of one. feed consumes bytes until a line
      // completes, and a partial line stays in the assembler for the next read.
      data.remove_prefix(line.feed(data));
      if (!line.complete()) break;
      std::string text(ipc::trim_unicode_whitespace(line.line()));
      line.clear();
      say_("<- " + tag + ": " + text);
      // Silent mode still logs what arrives but sends nothing back.
      if (!silent_) answer(*session, text);
    }
  }
  // Once removed, the session no longer receives pushes or raw lines.
  sessions_.remove(session);
  say_(tag + " disconnected");
}

void Simulator::answer(Session& session, const std::string& line) {
  // An exact string match against the compact form: spaces, extra fields or another field order
  // fall through to "unknown request".
  auto type_is = [&](std::string_view tag) {
    return line == "{\"type\":\"" + std::string(tag) + "\"}";
  };
  auto denied = [](std::string_view why) {
    return ipc::write_response(ipc::response::Denied{{std::string(why)}});
  };
  if (type_is("subscribe")) {
    session.subscribed = true;
    send(session, ipc::write_response(ipc::response::Ok{}));
  } else if (type_is("unsubscribe")) {
    session.subscribed = false;
    send(session, ipc::write_response(ipc::response::Ok{}));
  } else if (type_is("get_status")) {
    send(session, ipc::write_response(ipc::response::Status{status_}));
  } else if (type_is("get_policy")) {
    send(session, ipc::write_response(ipc::response::Policy{policy_}));
  } else if (type_is("ping")) {
    send(session, ipc::write_response(ipc::response::Pong{}));
  } else if (type_is("force_checkin")) {
    if (!policy_.allow_force_checkin) {
      send(session, denied("not allowed by policy"));
      return;
    }
    // The Ok is queued before any pushed update, and the outbox keeps that order on the wire.
    send(session, ipc::write_response(ipc::response::Ok{}));
    status_.last_checkin = utc_now_rfc3339();
    say_("checked in at " + *status_.last_checkin);
    if (autopush_) push_all();
  } else if (type_is("stop_agent")) {
    if (!policy_.allow_stop_agent) {
      send(session, denied("not allowed by policy"));
      return;
    }
    send(session, ipc::write_response(ipc::response::Ok{}));
    say_("stop requested (a real agent would stop now)");
  } else {
    send(session, ipc::write_response(ipc::response::Error{{"unknown request"}}));
  }
}

// Each line is logged, given its newline and queued. If a writer is already draining this outbox
// it will pick the line up. Otherwise a writer is started, but only for a session still in
// sessions_, whose shared pointer it keeps alive.
void Simulator::send(Session& session, std::string line) {
  say_("-> tray " + std::to_string(session.id) + ": " + line);
  line += '\n';
  session.outbox.push_back(std::move(line));
  if (session.writing) return;
  session.writing = true;
  // One writer per session, so lines never interleave.
  auto keep = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& s) { return s.get() == &session; });
  if (keep == sessions_.end()) return;
  asio::co_spawn(
      context_,
      [s = *keep]() -> asio::awaitable<void> {
        while (!s->outbox.empty()) {
          auto [ec, n] =
              co_await asio::async_write(s->pipe, asio::buffer(s->outbox.front()), use_tuple);
          // After a write error the rest of the outbox is dropped rather than retried.
          if (ec) break;
          s->outbox.pop_front();
        }
        s->outbox.clear();
        // With the flag cleared, the next send starts a new writer.
        s->writing = false;
      },
      asio::detached);
}

// Each subscribed session gets a status update, then a policy update; silent mode suppresses both.
void Simulator::push_all() {
  if (silent_) return;
  for (const auto& s : sessions_) {
    if (!s->subscribed) continue;
    send(*s, ipc::write_response(ipc::response::StatusUpdate{status_}));
    send(*s, ipc::write_response(ipc::response::PolicyUpdate{policy_}));
  }
}

// Closing each pipe makes its serve coroutine's read fail, and serve then removes the session.
void Simulator::drop_all() {
  for (const auto& s : sessions_)
    disconnect(s->pipe);
}

// close comes first so a waiting accept fails. Clearing listener_ then makes accept_loop end
// without reporting the failure.
void Simulator::stop_serving() {
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  drop_all();
}

namespace {

// Sets the field of `record` named `name` from a command's text: true or
// false for a flag, "none" or "null" for an absent optional text.
template <typename Record, std::size_t N>
Result<void> set_field(const ipc::RecordLayout<Record, N>& layout, Record& record,
                       const std::string& name, const std::string& value) {
  // A name not in the layout is an error. Flags take only the words parse_bool knows, text fields
  // take the value as is, and optional text maps "none" or "null" to absent.
  const ipc::Field<Record>* field = ipc::find_field(layout, name);
  if (!field) return Error("no " + std::string(layout.name) + " field " + name);
  switch (field->kind) {
    case ipc::FieldKind::Bool: {
      auto b = parse_bool(value);
      if (!b) return Error(name + " takes true or false");
      record.*field->flag = *b;
      break;
    }
    case ipc::FieldKind::Text:
      record.*field->text = value;
      break;
    case ipc::FieldKind::OptionalText:
      record.*field->optional_text = optional_text(value);
      break;
  }
  return {};
}

// The status commands and the fields they set.
constexpr std::pair<std::string_view, std::string_view> kStatusCommands[] = {
    {"connected", "connected"},   {"error", "error"},       {"hostname", "hostname"},
    {"version", "agent_version"}, {"server", "server_url"}, {"device", "device_id"},
    {"checkin", "last_checkin"},
};

}  // namespace

// Returns false only for quit or exit, which ends the runner; every other line, bad ones included,
// returns true. `verb` and `arg` are the first two words, and `rest` is everything after the verb,
// so "error cannot reach server" sets the error to "cannot reach server".
asio::awaitable<bool> Simulator::command(std::string line) {
  std::istringstream words(line);
  std::string verb, arg;
  words >> verb >> arg;
  std::string rest = rest_after(line, 1);
  bool changed = false;
  if (verb.empty() || verb[0] == '#') co_return true;
  if (verb == "quit" || verb == "exit") {
    stop_serving();
    co_return false;
  } else if (auto command = std::find_if(std::begin(kStatusCommands), std::end(kStatusCommands),
                                         [&](const auto& c) { return c.first == verb; });
             command != std::end(kStatusCommands)) {
    // "checkin now" takes the current time; any other value is stored literally.
    std::string value = verb == "checkin" && arg == "now" ? utc_now_rfc3339() : rest;
    if (auto r = set_field(ipc::kStatusRecord, status_, std::string(command->second), value); !r) {
      say_(r.error().message());
      co_return true;
    }
    changed = true;
  } else if (verb == "policy") {
    // "policy NAME VALUE": the value is everything after the second word.
    if (auto r = set_field(ipc::kPolicyRecord, policy_, arg, rest_after(line, 2)); !r) {
      say_(r.error().message());
      co_return true;
    }
    changed = true;
  } else if (verb == "push") {
    push_all();
  } else if (verb == "autopush") {
    // A missing or unrecognised argument turns the mode on.
    autopush_ = parse_bool(arg).value_or(true);
  } else if (verb == "raw") {
    // Sent verbatim to every session, subscribed or not, and even while silent.
    for (const auto& s : sessions_)
      send(*s, rest);
  } else if (verb == "silent") {
    silent_ = parse_bool(arg).value_or(true);
    say_(silent_ ? "going silent" : "answering again");
  } else if (verb == "drop") {
    say_("dropping every connection");
    drop_all();
  } else if (verb == "stop") {
    say_("stopped serving " + endpoint_);
    stop_serving();
  } else if (verb == "start") {
    if (auto r = start(); !r) say_(r.error().message());
  } else if (verb == "sleep") {
    // Text atof cannot read gives 0, and the timer then fires at once.
    double seconds = std::atof(arg.c_str());
    asio::steady_timer timer(context_,
                             std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    // The command runner waits here, so later commands run only after the sleep.
    co_await timer.async_wait(use_tuple);
  } else if (verb == "show") {
    say_("status " + ipc::write_response(ipc::response::Status{status_}));
    say_("policy " + ipc::write_response(ipc::response::Policy{policy_}));
  } else {
    say_("unknown command: " + verb + " (see the README for the commands)");
  }
  // Without autopush, a change reaches trays only through an explicit push.
  if (changed && autopush_) push_all();
  co_return true;
}

}  // namespace kestrum::agent_sim
