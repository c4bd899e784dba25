// Work the system platform runs beside its caller: every call made once,
// everything done by the time the caller is told, and an exception thrown
// inside a worker handed to the caller after the join instead of ending
// the process. Built with ThreadSanitizer (MIVRA_SANITIZE_THREAD) these
// tests also check that the joins order what the workers wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace mivra {
namespace {

class BackgroundWorkTest : public ::testing::Test {
 protected:
  std::unique_ptr<Platform> platform_ = MakeSystemPlatform();
};

// Counts below, at and above what one thread is given, and far above the
// number of threads.
TEST_F(BackgroundWorkTest, RunConcurrentlyCallsEveryIndexOnce) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{33}, size_t{5000}}) {
    // Plain ints, written by the workers and read after the return: the
    // joins must order them.
    std::vector<int> calls(count, 0);
    platform_->RunConcurrently(count, [&](size_t i) { ++calls[i]; });
    size_t once = 0;
    for (int c : calls) once += c == 1;
    EXPECT_EQ(once, count) << count << " calls";
  }
}

// A cap on the calls at once holds however many calls there are, and
// every call is still made once.
TEST_F(BackgroundWorkTest, RunConcurrentlyMakesNoMoreCallsAtOnceThanAsked) {
  constexpr size_t kCount = 200;
  for (size_t atOnce : {size_t{1}, size_t{2}, size_t{3}}) {
    std::atomic<size_t> inside{0};
    std::atomic<size_t> most{0};
    std::vector<int> calls(kCount, 0);
    platform_->RunConcurrently(
        kCount,
        [&](size_t i) {
          size_t now = ++inside;
          for (size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          ++calls[i];
          --inside;
        },
        atOnce);
    EXPECT_LE(most.load(), atOnce);
    size_t once = 0;
    for (int c : calls) once += c == 1;
    EXPECT_EQ(once, kCount) << atOnce << " at once";
  }
}

TEST_F(BackgroundWorkTest, RunConcurrentlyHandsOnAThrowOnceEveryCallReturned) {
  constexpr size_t kCount = 400;
  // Thrown by one call, by many at once, and by the first call (the one the
  // caller's own thread is likely to make).
  for (size_t every : {size_t{97}, size_t{2}, size_t{kCount}}) {
    std::atomic<int> inside{0};
    std::atomic<int> afterReturn{0};
    std::atomic<size_t> started{0};
    std::atomic<bool> returned{false};
    try {
      platform_->RunConcurrently(kCount, [&](size_t i) {
        ++started;
        ++inside;
        if (returned) ++afterReturn;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
        if (i % every == (every == kCount ? 0 : every - 1)) {
          throw std::runtime_error("call " + std::to_string(i));
        }
      });
      ADD_FAILURE() << "no exception came out (every " << every << ")";
    } catch (const std::runtime_error& e) {
      returned = true;
      EXPECT_EQ(std::string(e.what()).rfind("call ", 0), 0u);
      EXPECT_EQ(inside.load(), 0) << "calls still running after the throw came out";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(afterReturn.load(), 0) << "every " << every;
    // Once a call threw, no further call is started (those already
    // taken by other threads finish).
    EXPECT_LT(started.load(), kCount) << "every " << every;
  }
}

TEST_F(BackgroundWorkTest, StartBackgroundIsDoneWhenWaitReturns) {
  int items = 0;  // plain: Wait() must order the work's writes before the reads
  std::vector<int> deleted(64, 0);
  std::unique_ptr<BackgroundWork> work = platform_->StartBackground([&] {
    // What the deleting work does: RunConcurrently from the background.
    platform_->RunConcurrently(deleted.size(), [&](size_t i) { deleted[i] = 1; });
    items = static_cast<int>(deleted.size());
  });
  work->Wait();
  EXPECT_EQ(items, 64);
  for (int d : deleted) EXPECT_EQ(d, 1);
  work->Wait();  // a second Wait() has nothing left to do
}

TEST_F(BackgroundWorkTest, DestroyingTheWorkWaitsForIt) {
  bool done = false;
  {
    std::unique_ptr<BackgroundWork> work = platform_->StartBackground([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

TEST_F(BackgroundWorkTest, AThrowComesOutOfWait) {
  std::unique_ptr<BackgroundWork> work =
      platform_->StartBackground([] { throw std::runtime_error("no memory for it"); });
  try {
    work->Wait();
    ADD_FAILURE() << "Wait() returned without the work's exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no memory for it");
  }

  // A throw from RunConcurrently inside the background work comes the same
  // way; the work never waited for is dropped with it, without ending the
  // process.
  std::unique_ptr<BackgroundWork> nested = platform_->StartBackground([&] {
    platform_->RunConcurrently(100, [](size_t i) {
      if (i == 50) throw std::runtime_error("nested");
    });
  });
  EXPECT_THROW(nested->Wait(), std::runtime_error);
  std::unique_ptr<BackgroundWork> dropped =
      platform_->StartBackground([] { throw std::runtime_error("never waited for"); });
  dropped.reset();
}

// A thread that is done is used again: a run starts work beside it
// hundreds of times, and a new thread for each would cost it dearly.
TEST_F(BackgroundWorkTest, ThreadsAreUsedAgain) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto note = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  for (int i = 0; i < 50; ++i) platform_->StartBackground(note)->Wait();
  EXPECT_LE(threads.size(), 2u) << "one after the other";
  threads.clear();
  for (int i = 0; i < 20; ++i) platform_->RunConcurrently(64, [&](size_t) { note(); });
  EXPECT_LE(threads.size(), 9u + 2u) << "the caller and its helpers, time after time";
}

// Work that waits for work it started itself, many deep and side by side,
// never waits for a thread that is not there.
TEST_F(BackgroundWorkTest, WorkThatWaitsForWorkItStartedEnds) {
  std::atomic<int> done{0};
  std::function<void(int)> chain = [&](int depth) {
    if (depth == 0) {
      ++done;
      return;
    }
    platform_->RunConcurrently(8, [&](size_t) { ++done; });
    platform_->StartBackground([&chain, depth] { chain(depth - 1); })->Wait();
  };
  std::vector<std::unique_ptr<BackgroundWork>> side;
  for (int i = 0; i < 12; ++i) side.push_back(platform_->StartBackground([&] { chain(10); }));
  for (std::unique_ptr<BackgroundWork>& work : side) work->Wait();
  EXPECT_EQ(done.load(), 12 * (10 * 8 + 1));
}

}  // namespace
}  // namespace mivra
