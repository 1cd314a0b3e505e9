#include "ipc/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kestrum::ipc {
namespace {

constexpr IpcRequest kCycle[] = {IpcRequest::ForceCheckin, IpcRequest::StopAgent, IpcRequest::Ping};

IpcRequest nth(std::size_t n) {
  return kCycle[n % 3];
}

// Records what each send reported.
struct Outcomes {
  std::vector<int> ok;
  std::vector<std::string> errors;
  SendCompletion track(int id) {
    return [this, id](Result<void> r) {
      if (r) {
        ok.push_back(id);
      } else {
        errors.push_back(r.error().message());
      }
    };
  }
};

TEST(RequestQueue, TheThirtyThirdSendWaitsAndKeepsItsPlace) {
  auto [sender, receiver] = make_request_queue();
  Outcomes outcomes;
  for (int k = 0; k < 33; ++k)
    sender.send(nth(k), outcomes.track(k));
  EXPECT_EQ(outcomes.ok.size(), 32u);  // the 33rd is waiting, not failed
  EXPECT_TRUE(outcomes.errors.empty());

  // A send made after it must not overtake it once room appears.
  sender.send(IpcRequest::GetStatus, outcomes.track(33));
  ASSERT_EQ(receiver.try_receive(), nth(0));
  EXPECT_EQ(outcomes.ok.back(), 32);

  std::vector<IpcRequest> drained;
  while (auto r = receiver.try_receive())
    drained.push_back(*r);
  ASSERT_EQ(drained.size(), 33u);
  for (std::size_t k = 0; k < 32; ++k)
    EXPECT_EQ(drained[k], nth(k + 1)) << k;
  EXPECT_EQ(drained[32], IpcRequest::GetStatus);
  EXPECT_TRUE(outcomes.errors.empty());
}

TEST(RequestQueue, SendsBeyondTheWaitingLimitFailAtOnce) {
  auto [sender, receiver] = make_request_queue(2, 3);
  Outcomes outcomes;
  for (int k = 0; k < 7; ++k)
    sender.send(nth(k), outcomes.track(k));
  // Two queued, three waiting, two refused without waiting.
  EXPECT_EQ(outcomes.ok, (std::vector<int>{0, 1}));
  EXPECT_EQ(outcomes.errors, (std::vector<std::string>(2, std::string(REQUEST_QUEUE_FULL))));
  // Room made: the waiting ones go in, in order, and new sends wait again.
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(receiver.try_receive(), nth(k)) << k;
  sender.send(IpcRequest::GetPolicy, outcomes.track(7));
  EXPECT_EQ(outcomes.ok, (std::vector<int>{0, 1, 2, 3, 4, 7}));
  EXPECT_EQ(outcomes.errors.size(), 2u);
}

TEST(RequestQueue, EverySendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_request_queue(2);
  Outcomes outcomes;
  for (int k = 0; k < 4; ++k)
    sender.send(IpcRequest::ForceCheckin, outcomes.track(k));
  { RequestReceiver gone = std::move(receiver); }
  // The two blocked sends fail, and so does every later one.
  sender.send(IpcRequest::StopAgent, outcomes.track(4));
  EXPECT_EQ(outcomes.ok, (std::vector<int>{0, 1}));
  EXPECT_EQ(outcomes.errors, (std::vector<std::string>(3, "channel closed")));
}

TEST(RequestQueue, ReadyFiresForARequestOrForTheLastSenderLeaving) {
  auto [sender, receiver] = make_request_queue();
  int fired = 0;
  receiver.on_ready([&] { ++fired; });
  EXPECT_EQ(fired, 0);
  sender.send(IpcRequest::Ping, [](Result<void>) {});
  EXPECT_EQ(fired, 1);
  receiver.on_ready([&] { ++fired; });  // already waiting: fires at once
  EXPECT_EQ(fired, 2);

  // A cancelled wait never fires, and nothing is taken by waiting.
  ASSERT_TRUE(receiver.try_receive());
  receiver.on_ready([&] { ++fired; });
  receiver.cancel_wait();
  sender.send(IpcRequest::Ping, [](Result<void>) {});
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(receiver.try_receive(), IpcRequest::Ping);

  RequestSender copy = sender;
  receiver.on_ready([&] { ++fired; });
  { RequestSender last = std::move(sender); }
  EXPECT_EQ(fired, 2);  // one sender is still there
  EXPECT_FALSE(receiver.closed());
  { RequestSender last = std::move(copy); }
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(receiver.closed());
}

TEST(RequestQueue, ConcurrentSendersKeepTheirOwnOrderAndLoseNothing) {
  auto [sender, receiver] = make_request_queue();
  // Each thread owns two request kinds and sends them in its own pattern
  // (first, first, second, ...), so the receiver can tell every request's
  // thread and check each thread's order: a lost, repeated or swapped
  // request breaks that thread's pattern.
  constexpr IpcRequest kKinds[][2] = {{IpcRequest::GetStatus, IpcRequest::GetPolicy},
                                      {IpcRequest::ForceCheckin, IpcRequest::StopAgent},
                                      {IpcRequest::Subscribe, IpcRequest::Unsubscribe}};
  constexpr int kThreads = 3, kEach = 2000;
  auto pattern = [&](int thread, int k) { return kKinds[thread][k % 3 == 2 ? 1 : 0]; };
  auto failures = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> give_up{false};
  std::vector<std::thread> threads;
  // A blocked send is awaited before the next, so that a thread's requests
  // enter in its own order.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, sender_copy = sender] {
      for (int k = 0; k < kEach; ++k) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        sender_copy.send(pattern(t, k), [done, failures](Result<void> r) {
          if (!r) ++*failures;
          *done = true;
        });
        while (!*done) {
          if (give_up) return;
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<std::vector<IpcRequest>> got(kThreads);
  int received = 0;
  // A lost request would leave the receiver waiting: give up (and fail) once
  // nothing has arrived for a long while instead of hanging.
  auto last_progress = std::chrono::steady_clock::now();
  while (received < kThreads * kEach &&
         std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(30)) {
    if (auto r = receiver.try_receive()) {
      for (int t = 0; t < kThreads; ++t) {
        if (*r == kKinds[t][0] || *r == kKinds[t][1]) got[t].push_back(*r);
      }
      ++received;
      last_progress = std::chrono::steady_clock::now();
    } else {
      std::this_thread::yield();
    }
  }
  give_up = true;
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(*failures, 0);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<IpcRequest> expected;
    for (int k = 0; k < kEach; ++k)
      expected.push_back(pattern(t, k));
    EXPECT_EQ(got[t], expected) << "thread " << t;
  }
  EXPECT_FALSE(receiver.try_receive());
}

}  // namespace
}  // namespace kestrum::ipc
