// The memory a message of the line limit (1 MiB) costs to read, whatever the
// order of its fields: the heap's peak while it is read, counted by
// replacing the global allocation functions in this test program alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ipc/messages.h"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Each block carries its size ahead of what the caller sees.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_new(std::size_t size) {
  void* block = std::malloc(size + kHeader);
  if (!block) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  long long now = g_live += static_cast<long long>(size);
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_live -= static_cast<long long>(*static_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void operator delete(void* p) noexcept {
  counted_delete(p);
}
void operator delete[](void* p) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_delete(p);
}

namespace kestrum::ipc {
namespace {

constexpr std::size_t kLine = 1u << 20;
constexpr long long kBudget = 16ll << 20;

// `head`, then `unit` repeated (joined by commas) to fill the line, then
// `tail`.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string line = head;
  while (line.size() + unit.size() + 1 + tail.size() <= kLine) {
    if (line.size() > head.size()) line += ',';
    line += unit;
  }
  return line + tail;
}

std::string numbered_keys() {
  std::string line = R"({"payload":{)";
  for (int k = 0; line.size() < kLine - 40; ++k) {
    if (k) line += ',';
    line += "\"k" + std::to_string(k) + "\":0";
  }
  return line + R"(},"type":"status"})";
}

TEST(ReaderMemory, ALineOfTheLimitInAnyFieldOrderStaysUnderSixteenMegabytes) {
  struct Row {
    const char* what;
    std::string line;
  };
  const Row rows[] = {
      {"payload first, a long array", filled(R"({"payload":[)", "0", R"(],"type":"status"})")},
      {"payload first, nested arrays",
       filled(R"({"payload":{"error":[)", "[0,0,[0]]", R"(]},"type":"status"})")},
      {"payload first, many unknown keys", numbered_keys()},
      {"payload first, one key again and again",
       filled(R"({"payload":{)", R"("connected":true)", R"(},"type":"status"})")},
      {"payload first, one long text",
       R"({"payload":{"hostname":")" + std::string(kLine - 60, 'h') + R"("},"type":"status"})"},
      {"type first, a long array", filled(R"({"type":"status","payload":[)", "0", "]}")},
      {"array form, a long payload", filled(R"(["status",[)", "0", "]]")},
  };
  for (const Row& row : rows) {
    ASSERT_LE(row.line.size(), kLine) << row.what;
    long long before = g_live.load();
    g_peak = before;
    { auto outcome = read_message(row.line); }
    long long peak = g_peak.load() - before;
    std::printf("%-40s peak %.1f MiB\n", row.what, static_cast<double>(peak) / (1 << 20));
    EXPECT_LT(peak, kBudget) << row.what;
  }
}

}  // namespace
}  // namespace kestrum::ipc
