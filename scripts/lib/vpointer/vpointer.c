/* vpointer X Y WIDTH HEIGHT [left|right]: moves a virtual pointer of the
 * running Wayland compositor to (X, Y) of an output WIDTH x HEIGHT and,
 * given a button, clicks it. Headless sway has no input device of its own;
 * this is how the desktop matrix clicks the tray there. */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "virtual-pointer-client.h"

static struct zwlr_virtual_pointer_manager_v1 *manager;
static struct wl_seat *seat;

static void global(void *data, struct wl_registry *registry, uint32_t name,
                   const char *interface, uint32_t version) {
  (void)data;
  (void)version;
  if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat)
    seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fputs("usage: vpointer X Y WIDTH HEIGHT [left|right]\n", stderr);
    return 2;
  }
  struct wl_display *display = wl_display_connect(NULL);
  if (!display) {
    fputs("vpointer: no Wayland display\n", stderr);
    return 1;
  }
  struct wl_registry *registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, NULL);
  wl_display_roundtrip(display);
  if (!manager) {
    fputs("vpointer: the compositor has no virtual pointers\n", stderr);
    return 1;
  }
  struct zwlr_virtual_pointer_v1 *pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, seat);
  zwlr_virtual_pointer_v1_motion_absolute(pointer, now_ms(), (uint32_t)atoi(argv[1]),
                                          (uint32_t)atoi(argv[2]), (uint32_t)atoi(argv[3]),
                                          (uint32_t)atoi(argv[4]));
  zwlr_virtual_pointer_v1_frame(pointer);
  if (argc > 5) {
    // As a hand would: the pointer rests, the button goes down, then up.
    const struct timespec rest = {0, 60 * 1000 * 1000};
    uint32_t button = strcmp(argv[5], "right") == 0 ? BTN_RIGHT : BTN_LEFT;
    wl_display_roundtrip(display);
    nanosleep(&rest, NULL);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    nanosleep(&rest, NULL);
    zwlr_virtual_pointer_v1_button(pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
  }
  wl_display_roundtrip(display);
  zwlr_virtual_pointer_v1_destroy(pointer);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
