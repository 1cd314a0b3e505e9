// The Win32 side of the tray, run under Wine.
// windows.h first: the other system headers need it.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/win_api.h"
#include "desktop/win/native_menu.h"
#include "desktop/win/tray_window.h"
#include "icon/icon_resample.h"
#include "icon/status_image.h"
#include "main/log_places.h"
#include "support/log_capture.h"

namespace kestrum::desktop {
namespace {

using namespace icon;

// The item number of an action, as its command id.
UINT command_of(std::string_view id) {
  return static_cast<UINT>(menu::find_action(id)->item);
}

// A menu entry for an action, labelled as the menu labels it.
menu::MenuEntry action(menu::MenuAction::Kind kind, bool enabled = true) {
  return menu::MenuEntry::action(menu::action_info(kind), enabled);
}

// Reads a native icon's colour bitmap back as top-down BGRA, and its size.
std::vector<unsigned char> icon_pixels(HICON icon, int& size) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  size = bm.bmWidth;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> out(static_cast<std::size_t>(size * size * 4));
  HDC dc = GetDC(nullptr);
  int rows =
      GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(size), out.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != size) out.clear();
  return out;
}

TEST(NativeIcon, HoldsThePixelsOfEveryStateAtTheSizeAndThemeAskedFor) {
  for (int size : {32, 16, 24})
    for (IconTheme theme : {IconTheme::LightBar, IconTheme::DarkBar}) {
      set_status_icon_size(size);
      set_status_icon_theme(theme);
      for (IconState state :
           {IconState::Connected, IconState::Reconnecting, IconState::Error, IconState::Disabled}) {
        auto image = create_status_icon(state);
        ASSERT_TRUE(image) << image.error().report();
        ASSERT_TRUE(image->native);
        int got_size = 0;
        auto pixels = icon_pixels(static_cast<HICON>(image->native.get()), got_size);
        ASSERT_EQ(got_size, size);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size * 4));
        const std::vector<std::uint8_t> rgba = status_picture(state, theme, size).rgba;
        int mismatches = 0;
        for (std::size_t k = 0; k < rgba.size(); k += 4) {
          bool same = pixels[k] == rgba[k + 2] && pixels[k + 1] == rgba[k + 1] &&
                      pixels[k + 2] == rgba[k] && pixels[k + 3] == rgba[k + 3];
          if (!same && mismatches < 3) {
            ADD_FAILURE() << size << " px, pixel " << k / 4 << ": BGRA " << int(pixels[k]) << ","
                          << int(pixels[k + 1]) << "," << int(pixels[k + 2]) << ","
                          << int(pixels[k + 3]) << " for RGBA " << int(rgba[k]) << ","
                          << int(rgba[k + 1]) << "," << int(rgba[k + 2]) << "," << int(rgba[k + 3]);
          }
          mismatches += !same;
        }
        EXPECT_EQ(mismatches, 0) << icon_state_name(state) << " at " << size << ", "
                                 << icon_theme_name(theme);
      }
    }
  set_status_icon_size(kIconSize);
  set_status_icon_theme(IconTheme::LightBar);
}

std::wstring item_text(HMENU menu, int index) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(index), buf, 256, MF_BYPOSITION);
  return buf;
}

TEST(NativeMenu, MirrorsTheModel) {
  menu::MenuModel model = {
      menu::MenuEntry::info(menu::item::kHeader, "Kestrum Agent v1.4.2"),
      menu::MenuEntry::separator(menu::item::kAfterHeader),
      menu::MenuEntry::info(menu::item::kDevice, "  Device: R&D-PC \xC3\xA9"),
      action(menu::MenuAction::Kind::ForceCheckin),
      action(menu::MenuAction::Kind::OpenDashboard, false),
      action(menu::MenuAction::Kind::ExitTray),
  };
  NativeMenu native(model);
  HMENU h = native.handle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GetMenuItemCount(h), 6);
  EXPECT_EQ(item_text(h, 0), L"Kestrum Agent v1.4.2");
  // "&" is doubled so that it shows as itself; the text is UTF-16.
  EXPECT_EQ(item_text(h, 2), L"  Device: R&&D-PC \u00e9");
  EXPECT_EQ(item_text(h, 3), L"Force Check-in");

  EXPECT_TRUE(GetMenuState(h, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(h, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(h, 2, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_FALSE(GetMenuState(h, 3, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(h, 4, MF_BYPOSITION) & MF_GRAYED);

  // Commands lead back to the item identifiers; information lines get ids
  // that are not the action items'.
  UINT force = GetMenuItemID(h, 3), exit = GetMenuItemID(h, 5), info = GetMenuItemID(h, 0);
  EXPECT_EQ(native.item_for_command(force), "force_checkin");
  EXPECT_EQ(native.item_for_command(exit), "exit_tray");
  ASSERT_TRUE(native.item_for_command(info));
  for (const menu::ActionInfo& a : menu::kActions) {
    EXPECT_NE(*native.item_for_command(info), a.id);
    EXPECT_NE(command_of(a.id), info);
  }
  // Each entry's command is its item number, the same in every menu.
  EXPECT_EQ(force, 1u);
  EXPECT_EQ(exit, 5u);
  EXPECT_EQ(info, 100u);
  EXPECT_EQ(GetMenuItemID(h, 2), 103u);
  EXPECT_FALSE(native.item_for_command(9999));
}

// The icon's AND mask says what alpha says (used where alpha is not, as in
// remote sessions at reduced colour depth): set where nothing is drawn.
TEST(StatusIcon, TheMaskFollowsAlpha) {
  for (int size : {16, 24, 32}) {
    set_status_icon_size(size);
    auto image = create_status_icon(IconState::Error);
    ASSERT_TRUE(image);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(image->native.get()), &info));
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[2];
    } bits_info{};
    bits_info.header.biSize = sizeof(BITMAPINFOHEADER);
    bits_info.header.biWidth = size;
    bits_info.header.biHeight = -size;  // top row first
    bits_info.header.biPlanes = 1;
    bits_info.header.biBitCount = 1;
    const int row = (size + 31) / 32 * 4;
    std::vector<unsigned char> mask(static_cast<std::size_t>(row * size));
    HDC dc = GetDC(nullptr);
    ASSERT_EQ(GetDIBits(dc, info.hbmMask, 0, static_cast<UINT>(size), mask.data(),
                        reinterpret_cast<BITMAPINFO*>(&bits_info), DIB_RGB_COLORS),
              size);
    ReleaseDC(nullptr, dc);
    IconPixels pixels = status_picture(image->state, image->theme, size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        bool transparent = (mask[static_cast<std::size_t>(y * row + x / 8)] >> (7 - x % 8)) & 1;
        EXPECT_EQ(transparent, pixels.pixel(x, y).a == 0) << size << ": " << x << "," << y;
      }
    }
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  set_status_icon_size(16);
}

// The window, the icon and the loop, against Wine's notification area (needs
// a display).
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier test's request_exit leaves its WM_QUIT in the thread's
    // queue, where it would end this test's loop at once.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    auto w = TrayWindow::create(clicks_);
    ASSERT_TRUE(w) << w.error().report();
    window_ = std::move(*w);
    auto image = create_status_icon(IconState::Reconnecting);
    ASSERT_TRUE(image);
    model_ = {menu::MenuEntry::info(menu::item::kHeader, "Kestrum Agent v1"),
              menu::MenuEntry::separator(menu::item::kAfterHeader),
              action(menu::MenuAction::Kind::ForceCheckin),
              action(menu::MenuAction::Kind::ExitTray)};
    ASSERT_TRUE(window_->add_icon(*image, "Kestrum Agent", model_));
  }
  tray::ClickQueue clicks_;
  std::unique_ptr<TrayWindow> window_;
  menu::MenuModel model_;
};

TEST_F(Window, TheIconIsAddedChangedAndReaddedWhenTheTaskbarIsAnnounced) {
  ASSERT_TRUE(window_->icon_shown());
  auto image = create_status_icon(IconState::Connected);
  ASSERT_TRUE(image);
  EXPECT_TRUE(window_->set_image(*image));
  EXPECT_TRUE(window_->set_tooltip("Kestrum - Connected to mgmt.example"));
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  // The shell announces the taskbar while it still has our icon (it does so
  // for more than an Explorer restart): the icon must keep following.
  SendMessageW(window_->hwnd(), taskbar_created, 0, 0);
  EXPECT_TRUE(window_->icon_shown());
  EXPECT_TRUE(window_->set_image(*image));
  EXPECT_TRUE(window_->set_tooltip("still followed"));

  // The shell lost the icon (Explorer restarted) and announces a new taskbar.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_->hwnd();
  data.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(window_->set_tooltip("gone"));  // nothing to modify
  SendMessageW(window_->hwnd(), taskbar_created, 0, 0);
  EXPECT_TRUE(window_->icon_shown());
  EXPECT_TRUE(window_->set_tooltip("back"));

  // Removed at the end: nothing is left to modify.
  window_->remove_icon();
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
}

TEST_F(Window, TheMenuOpensAtTheAnchorAndAKeyboardUserGetsTheFocusBack) {
  test::ScopedLogCapture trace;
  const std::string focus = "TRACE kestrum_tray::tray: Focus returned to the notification area";
  SetCursorPos(5, 5);  // away from the anchor
  struct Row {
    std::vector<UINT> notices;  // what the notification area sends, in order
    bool keyboard;
  };
  const Row rows[] = {
      {{NIN_KEYSELECT}, true},
      {{WM_CONTEXTMENU}, true},  // the menu key, or Shift+F10
      {{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, false},
      {{NIN_SELECT}, false},
  };
  const POINT anchor{300, 400};
  for (const Row& row : rows) {
    // Another thread finds the open menu, notes where it is and closes it.
    RECT where{};
    std::thread watcher([&where] {
      for (int k = 0; k < 2000; ++k) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) {
          GetWindowRect(menu, &where);
          PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
          return;
        }
        Sleep(10);
      }
    });
    std::size_t focus_before = trace->count(focus);
    for (UINT notice : row.notices) {
      SendMessageW(window_->hwnd(), kIconCallbackMessage, MAKEWPARAM(anchor.x, anchor.y),
                   MAKELPARAM(notice, 1));
    }
    watcher.join();
    // The menu's lower right corner sits at the anchor.
    EXPECT_EQ(where.right, anchor.x) << row.notices.back();
    EXPECT_EQ(where.bottom, anchor.y) << row.notices.back();
    EXPECT_EQ(trace->count(focus) - focus_before, row.keyboard ? 1u : 0u) << row.notices.back();
  }
}

TEST_F(Window, APostedCommandReachesTheClickReceiverAndTheLoopRunsPerMessage) {
  PostMessageW(window_->hwnd(), WM_COMMAND, command_of("force_checkin"), 0);
  std::vector<std::string> clicks;
  int runs = 0;
  auto code = window_->run([&] {
    ++runs;
    if (auto click = clicks_.take()) clicks.push_back(*click);
    if (!clicks.empty()) window_->request_exit(0);
  });
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(clicks, std::vector<std::string>{"force_checkin"});
  EXPECT_GE(runs, 2);  // once as it starts, once after the message
}

TEST_F(Window, WakesFromAnotherThreadAreFoldedIntoOneRun) {
  HWND hwnd = window_->hwnd();
  // A post that fails (here: to a window that does not exist) must not leave
  // a wake pending, or no later wake would post anything.
  TrayWindow::post_wake(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFFFFF0)));
  std::thread other([this] {
    for (int k = 0; k < 100; ++k)
      window_->wake();
  });
  other.join();
  // Behind the wakes, a click on Exit Tray ends the loop, so a lost wake
  // shows as a missing run instead of a hang.
  PostMessageW(hwnd, WM_COMMAND, command_of("exit_tray"), 0);
  int runs = 0;
  (void)window_->run([&] {
    ++runs;
    if (clicks_.take()) window_->request_exit(0);
  });
  // At the start, for the one folded wake, and for the click.
  EXPECT_EQ(runs, 3);
}

// A stand-in for the shell: fails the next `fail_adds` NIM_ADDs, every
// NIM_SETVERSION while `refuse_version`, every NIM_MODIFY while
// `refuse_modify`; forwards the rest to Wine's notification area.
struct FlakyShell {
  static inline int fail_adds = 0;
  static inline int adds = 0;
  static inline int deletes = 0;
  static inline int versions = 0;
  static inline bool refuse_version = false;
  static inline bool refuse_modify = false;
  static BOOL WINAPI notify(DWORD action, PNOTIFYICONDATAW data) {
    deletes += action == NIM_DELETE;
    versions += action == NIM_SETVERSION;
    if (action == NIM_ADD) {
      ++adds;
      if (fail_adds > 0) {
        --fail_adds;
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
      }
    }
    if ((action == NIM_SETVERSION && refuse_version) || (action == NIM_MODIFY && refuse_modify)) {
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    return Shell_NotifyIconW(action, data);
  }
  FlakyShell(int failing_adds, bool version, bool modify) {
    fail_adds = failing_adds;
    adds = deletes = versions = 0;
    refuse_version = version;
    refuse_modify = modify;
  }
};

// Whether Wine's notification area has our icon: only then can it be
// modified.
bool shell_has_icon(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = 1;
  data.uFlags = NIF_TIP;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// At logon the shell may not answer NIM_ADD in time, and no TaskbarCreated
// follows: the window tries again on a timer, without one, until it took.
TEST_F(Window, AFailedAddIsTriedAgainOnATimerUntilTheShellTakesIt) {
  window_->remove_icon();
  FlakyShell shell(2, false, false);
  window_->set_shell_for_testing(&FlakyShell::notify);
  auto image = create_status_icon(IconState::Connected);
  ASSERT_TRUE(image);
  EXPECT_TRUE(window_->add_icon(*image, "Kestrum Agent", model_));
  EXPECT_FALSE(window_->icon_shown());
  EXPECT_TRUE(window_->retrying());
  EXPECT_FALSE(shell_has_icon(window_->hwnd()));
  (void)window_->run([&] {
    if (window_->icon_shown()) window_->request_exit(0);
  });
  EXPECT_EQ(FlakyShell::adds, 3);
  EXPECT_TRUE(window_->version4());
  EXPECT_FALSE(window_->retrying());  // the timer is gone with the failure
  EXPECT_TRUE(shell_has_icon(window_->hwnd()));
}

// While no shell takes the icon, the add is tried again less and less often
// (2 s doubling to a minute); an announced taskbar adds it at once.
TEST_F(Window, AddsThatFailBackOffAndTheTaskbarsAnnouncementAddsAtOnce) {
  window_->remove_icon();
  FlakyShell shell(1000, false, false);
  window_->set_shell_for_testing(&FlakyShell::notify);
  auto image = create_status_icon(IconState::Connected);
  ASSERT_TRUE(image);
  EXPECT_TRUE(window_->add_icon(*image, "Kestrum Agent", model_));
  std::vector<UINT> delays = {window_->retry_delay_ms()};
  for (int k = 0; k < 7; ++k) {
    SendMessageW(window_->hwnd(), WM_TIMER, kAddIconTimer, 0);  // the timer's turn, now
    delays.push_back(window_->retry_delay_ms());
  }
  EXPECT_EQ(delays, (std::vector<UINT>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
  EXPECT_TRUE(window_->retrying());
  FlakyShell::fail_adds = 0;
  SendMessageW(window_->hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(window_->icon_shown());
  EXPECT_FALSE(window_->retrying());
  EXPECT_EQ(FlakyShell::adds, 9);
}

// A shell that takes the icon but not version 4 (not every shell is
// Explorer): only the version is asked for again, a few times; the icon is
// never deleted for it, and works on the old-style callbacks, where a
// release of either button opens the menu.
TEST_F(Window, UntilVersionFourTheOldStyleClicksOpenTheMenu) {
  window_->remove_icon();
  FlakyShell shell(0, true, false);
  window_->set_shell_for_testing(&FlakyShell::notify);
  auto image = create_status_icon(IconState::Connected);
  ASSERT_TRUE(image);
  test::ScopedLogCapture trace;
  EXPECT_TRUE(window_->add_icon(*image, "Kestrum Agent", model_));
  EXPECT_TRUE(window_->icon_shown());
  EXPECT_FALSE(window_->version4());
  EXPECT_TRUE(window_->retrying());  // the version is tried again
  const int deletes = FlakyShell::deletes;
  for (int k = 0; k < kVersionTries + 2; ++k)
    SendMessageW(window_->hwnd(), WM_TIMER, kAddIconTimer, 0);
  EXPECT_EQ(FlakyShell::versions, kVersionTries);
  EXPECT_EQ(FlakyShell::deletes, deletes);
  EXPECT_EQ(FlakyShell::adds, 1);
  EXPECT_FALSE(window_->retrying());
  EXPECT_EQ(trace->count("INFO kestrum_tray::tray: Tray icon created"), 1u);
  const std::string opened = "TRACE kestrum_tray::tray: Popup menu opened";
  for (UINT notice : {WM_LBUTTONUP, WM_RBUTTONUP, WM_MOUSEMOVE}) {
    std::size_t before = trace->count(opened);
    std::thread closer([] {
      for (int k = 0; k < 300; ++k) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) {
          PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
          return;
        }
        Sleep(10);
      }
    });
    SendMessageW(window_->hwnd(), kIconCallbackMessage, 1, notice);
    closer.join();
    EXPECT_EQ(trace->count(opened) - before, notice == WM_MOUSEMOVE ? 0u : 1u) << notice;
  }
}

// A new image the shell refuses is still the one to show: the next add
// shows the state of now, not the one before.
TEST_F(Window, AnImageTheShellRefusesIsStillTheOneShownNext) {
  FlakyShell shell(0, false, true);
  window_->set_shell_for_testing(&FlakyShell::notify);
  auto image = create_status_icon(IconState::Error);
  ASSERT_TRUE(image);
  EXPECT_FALSE(window_->set_image(*image));
  EXPECT_EQ(window_->image_state(), IconState::Error);
  EXPECT_EQ(window_->shown_icon(), static_cast<HICON>(image->native.get()));
  FlakyShell::refuse_modify = false;
  SendMessageW(window_->hwnd(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(window_->icon_shown());
  EXPECT_EQ(window_->shown_icon(), static_cast<HICON>(image->native.get()));
}

// "taskkill" without /f and Restart Manager close the program with WM_CLOSE:
// it is Exit Tray, and the window is not destroyed under the loop.
TEST_F(Window, CloseIsExitTray) {
  PostMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
  std::vector<std::string> clicks;
  auto code = window_->run([&] {
    if (auto click = clicks_.take()) {
      clicks.push_back(*click);
      window_->request_exit(0);
    }
  });
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(clicks, std::vector<std::string>{"exit_tray"});
  EXPECT_TRUE(IsWindow(window_->hwnd()));
}

// The taskbar's theme, as Windows keeps it, followed without a restart: the
// value set and the change broadcast as Windows does ("ImmersiveColorSet").
TEST_F(Window, TheIconFollowsTheTaskbarsTheme) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  auto set_light = [&](DWORD light) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"SystemUsesLightTheme", REG_DWORD, &light,
                              sizeof light),
              ERROR_SUCCESS);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
  };
  struct Row {
    DWORD light;
    IconTheme theme;
  };
  for (const Row& row :
       {Row{1, IconTheme::LightBar}, Row{0, IconTheme::DarkBar}, Row{1, IconTheme::LightBar}}) {
    set_light(row.light);
    EXPECT_EQ(taskbar_theme(), row.theme);
    EXPECT_EQ(status_icon_theme(), row.theme);
    int size = 0;
    auto pixels = icon_pixels(window_->shown_icon(), size);
    const auto want = status_picture(IconState::Reconnecting, row.theme, size).rgba;
    ASSERT_EQ(pixels.size(), want.size());
    bool same = true;
    for (std::size_t k = 0; k < want.size(); k += 4)
      same &= pixels[k] == want[k + 2] && pixels[k + 1] == want[k + 1] && pixels[k + 2] == want[k];
    EXPECT_TRUE(same) << "the icon shown is not the " << icon_theme_name(row.theme) << " look";
  }
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"SystemUsesLightTheme");
  SendMessageW(window_->hwnd(), WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(status_icon_theme(), IconTheme::DarkBar);  // absent: a dark taskbar, as before 1903
}

// Under a contrast theme the taskbar takes the theme's colours, whatever
// SystemUsesLightTheme says: the icon takes the look that stands out on
// either kind of bar, and goes back when the theme goes.
// (Wine has no contrast themes, and SPI_SETHIGHCONTRAST is a stub there:
// the setting is given at the seam, the change announced as Windows does.)
TEST_F(Window, AContrastThemeTakesTheLookForEitherBar) {
  auto contrast = [&](bool on) {
    set_high_contrast_for_testing(on ? +[] { return true; } : nullptr);
    SendMessageW(window_->hwnd(), WM_SYSCOLORCHANGE, 0, 0);
  };
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  DWORD light = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"SystemUsesLightTheme", REG_DWORD, &light,
                            sizeof light),
            ERROR_SUCCESS);
  contrast(true);
  EXPECT_EQ(taskbar_theme(), IconTheme::AnyBar);
  EXPECT_EQ(status_icon_theme(), IconTheme::AnyBar);
  int size = 0;
  auto pixels = icon_pixels(window_->shown_icon(), size);
  const auto want = status_picture(IconState::Reconnecting, IconTheme::AnyBar, size).rgba;
  ASSERT_EQ(pixels.size(), want.size());
  bool same = true;
  for (std::size_t k = 0; k < want.size(); k += 4)
    same &= pixels[k] == want[k + 2] && pixels[k + 1] == want[k + 1] && pixels[k + 2] == want[k];
  EXPECT_TRUE(same) << "the icon shown is not the look for either bar";
  contrast(false);
  EXPECT_EQ(status_icon_theme(), IconTheme::LightBar);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"SystemUsesLightTheme");
}

// An exit event another process made is believed only as the tray's own
// security would have it: only SYSTEM and the Administrators may signal it
// or change who may, and its owner (the first tray to start) is held to
// waiting by an OWNER RIGHTS entry.
TEST(ExitEventTrust, OnlySystemAndTheAdministratorsMaySignal) {
  const std::string user = "S-1-5-21-1-2-3-1001";
  const AccessEntry system{"S-1-5-18", 0x1F0003, true}, admins{"S-1-5-32-544", 0x1F0003, true},
      everyone_waits{"S-1-1-0", SYNCHRONIZE | READ_CONTROL, true},
      owner_waits{"S-1-3-4", SYNCHRONIZE | READ_CONTROL, true};
  struct Row {
    const char* what;
    std::string owner;
    std::vector<AccessEntry> dacl;
    bool trusted;
  };
  const Row rows[] = {
      {"the tray's own, made by a user", user, {system, admins, everyone_waits, owner_waits}, true},
      {"made by an installer", "S-1-5-18", {system, admins, everyone_waits}, true},
      {"everyone may signal",
       user,
       {system, admins, {"S-1-1-0", EVENT_MODIFY_STATE | SYNCHRONIZE, true}, owner_waits},
       false},
      {"a user may change its security",
       user,
       {system, admins, everyone_waits, owner_waits, {user, WRITE_DAC, true}},
       false},
      {"its owner keeps the owner's rights", user, {system, admins, everyone_waits}, false},
      {"everything to everyone", user, {{"S-1-1-0", GENERIC_ALL, true}, owner_waits}, false},
      {"a deny entry takes nothing away",
       user,
       {system, admins, everyone_waits, owner_waits, {"S-1-1-0", GENERIC_ALL, false}},
       true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(exit_event_trusted(row.owner, row.dacl), row.trusted) << row.what;
}

}  // namespace
}  // namespace kestrum::desktop

namespace kestrum {
namespace {

// The log file keeps under its limit: the full file becomes the ".1" one
// (the one before it dropped) and a new one begins; lines are written whole,
// without colour.
TEST(LogFile, RotatesAtItsLimitKeepingOnePreviousFile) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::string folder =
      narrow(temp) + "kestrum-logfile-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryW(widen(folder).c_str(), nullptr);
  const std::string path = folder + "\\kestrum-tray.log",
                    previous = folder + "\\kestrum-tray.1.log";
  std::string problem;
  auto file = open_log_file(path, 100, problem);
  ASSERT_TRUE(file) << problem;
  for (int k = 0; k < 10; ++k) {
    std::string line = "line " + std::to_string(k) + " " + std::string(30, 'x') + "\n";
    file->write_line(line, "\x1b[2m" + line);
  }
  auto content = [](const std::string& p) {
    std::string out;
    if (std::FILE* f = _wfopen(widen(p).c_str(), L"rb")) {
      char buffer[4096];
      std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
      out.assign(buffer, n);
      std::fclose(f);
    }
    return out;
  };
  // 38 bytes a line, 100 at most: two lines a file, the last two here and
  // the two before them in the previous file.
  EXPECT_EQ(content(path),
            "line 8 " + std::string(30, 'x') + "\nline 9 " + std::string(30, 'x') + "\n");
  EXPECT_EQ(content(previous).substr(0, 6), "line 6");
  EXPECT_EQ(content(path).find('\x1b'), std::string::npos);
  file.reset();
  DeleteFileW(widen(path).c_str());
  DeleteFileW(widen(previous).c_str());
  RemoveDirectoryW(widen(folder).c_str());
}

}  // namespace
}  // namespace kestrum
