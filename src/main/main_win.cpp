// Kestrum Tray's process entry (a GUI-subsystem program: no console; log
// lines reach standard output only when the launcher redirects it).
#include "common/win_api.h"
#include "main/app.h"

int main() {
  // Before anything can load a DLL on our behalf.
  kestrum::restrict_dll_search();
  return kestrum::run_program();
}
