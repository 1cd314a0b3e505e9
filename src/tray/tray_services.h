// What refresh_tray needs from a desktop, as interfaces: the notification
// icon, the queue of menu clicks, the event loop's control, and a launcher
// for programs and addresses. Each desktop implements them (the Win32 layer
// on Windows, the StatusNotifierItem layer on Linux desktops); tests use
// recording fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "menu/status_menu.h"
#include "tray/status_image.h"

namespace kestrum::tray {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the icon's image; fails with the system's error.
  virtual Result<void> set_image(const StatusImage& image) = 0;
  // Replaces the tooltip (made displayable and cut to what the notification
  // area holds).
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  // Replaces the popup menu; the previous one is released.
  virtual void set_menu(const menu::MenuModel& model) = 0;
};

class MenuClicks {
 public:
  virtual ~MenuClicks() = default;
  // The oldest pending click's item identifier, without waiting. Only
  // clicks on actions of the menu shown count (refresh_tray checks again).
  virtual std::optional<std::string> try_take() = 0;
};

class LoopControl {
 public:
  virtual ~LoopControl() = default;
  // After this run, sleep until the next event (no timer).
  virtual void set_wait() = 0;
  // Ends the loop with `code` once this run is over.
  virtual void request_exit(int code) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` with exactly one argument, without waiting for it.
  virtual bool start_program(std::string_view program, std::string_view argument) = 0;
  // Hands `address` to the user's default handler for it.
  virtual bool open_address(std::string_view address) = 0;
};

}  // namespace kestrum::tray
