// The door between the tray and a desktop: the notification icon with its
// tooltip and menu, the event loop, and the programs the user's actions
// start. Each desktop implements it (the Win32 notification area, a
// StatusNotifierItem on Linux desktops); the tray never learns which one it
// runs on, and tests use a recording fake.
#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "icon/status_image.h"
#include "menu/status_menu.h"

namespace kestrum::tray {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Shows the icon with its first picture, tooltip and menu. A desktop that
  // cannot show it yet (no notification area, a shell still starting) says
  // so once and shows it as soon as it can; "Tray icon created" is logged
  // whenever a notification area takes it. Fails only when this desktop can
  // never show an icon (no session bus).
  virtual Result<void> add_icon(const icon::StatusImage& image, std::string_view tooltip,
                                const menu::MenuModel& menu) = 0;
  // Replaces the picture; fails with the desktop's error (the picture is
  // still the one to show when the icon is next added).
  virtual Result<void> set_image(const icon::StatusImage& image) = 0;
  // Replaces the tooltip: a shown text (menu::tooltip_shown), multi-line.
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  // Replaces the popup menu, whose labels are shown texts; a menu open on
  // the screen is replaced in place.
  virtual void set_menu(const menu::MenuModel& menu) = 0;
  // Takes the icon away (also done when the desktop is destroyed).
  virtual void remove_icon() = 0;

  // Runs the event loop on this thread: `on_event` once as it starts and
  // after every wake (a click, a message, wake()), until request_exit().
  // Sleeps with no timer in between. Returns the exit code, or the error
  // that ended the loop.
  virtual Result<int> run(std::function<void()> on_event) = 0;
  // Ends the loop with `code` once the current event is handled.
  virtual void request_exit(int code) = 0;
  // Wakes the loop from any thread; wakes before the loop looks fold into
  // one.
  virtual void wake() = 0;
  // `handler` runs when the desktop session ends (a log-off, SIGTERM), with
  // what ended it ("SIGTERM", "log-off"), inside the desktop's own notice of
  // it: the process may be ended as soon as it returns, so it must finish
  // everything there.
  virtual void on_session_end(std::function<void(std::string_view reason)> handler) = 0;

  // Opens the agent's log folder in the desktop's file manager, without
  // waiting; false when it could not be started.
  virtual bool open_agent_logs() = 0;
  // Hands `address` (already judged safe) to the user's default handler.
  virtual bool open_address(std::string_view address) = 0;
};

}  // namespace kestrum::tray
