// Test helper: a DLL beside the test exe, where the standard search order
// finds it by name.
extern "C" __declspec(dllexport) int kestrum_planted() {
  return 42;
}
