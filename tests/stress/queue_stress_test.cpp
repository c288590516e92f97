// The line queue under its real mix of threads: one receiver queueing lines, two senders
// borrowing room for long records from the same pool, and a reader that lags, so that the pool
// is full most of the time and every wake-up of the receiver races a borrow. A waiter left
// unsignalled stops the receiver for good; the test sees that as a stretch with no progress and
// fails instead of hanging. Bounded in lines and in time; the sanitizers' builds run a tenth.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "line_queue.h"
#include "os/os.h"
#include "stress_support.h"

namespace zel {
namespace {

using stress::Clock;

TEST(LineQueueStress, ReceiverNeverStallsWhileSendersBorrowAndReaderLags) {
  const int lines = 200000 / stress::kScale;
  const auto limit = std::chrono::seconds(60);
  // The receiver is taken to have stopped when nothing moves for this long; every wait in the
  // test is a few hundred microseconds at most.
  const auto stall = std::chrono::seconds(3);

  os::Pool pool;
  ASSERT_TRUE(pool.ok());
  std::optional<LineQueue> owner(std::in_place, pool);
  LineQueue& queue = *owner;
  std::atomic<int> queued{0};
  std::atomic<int> read{0};
  std::atomic<int> borrowed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> wrongLine{false};

  std::thread receiver([&] {
    std::string line(80, ' ');
    for (int i = 0; i < lines; ++i) {
      const std::string number = std::to_string(i);
      std::memcpy(line.data(), number.data(), number.size());
      line[number.size()] = ' ';
      const auto bytes = std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size());
      if (queue.enqueue(0, bytes) < 0) return;
      ++queued;
      // A read from the socket brings a few rows; they are handed over together.
      if (i % 7 == 6) queue.publish();
    }
    queue.end();
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < 2; ++s) {
    senders.emplace_back([&, s] {
      // Records longer than a stack buffer, of sizes that do not repeat in step with the lines.
      size_t size = 300 + 97 * static_cast<size_t>(s);
      while (!stop.load()) {
        if (void* block = queue.borrow(size)) {
          std::memset(block, 0x7D, size);
          ++borrowed;
          std::this_thread::yield();
          queue.giveBack(block);
        } else {
          std::this_thread::yield();
        }
        size = size >= 4000 ? 300 : size + 211;
      }
    });
  }

  std::thread reader([&] {
    char buffer[128];
    for (int expected = 0;; ++expected) {
      const int32_t n = queue.take(buffer, sizeof buffer);
      if (n <= 0) return;
      if (std::strtol(buffer, nullptr, 10) != expected) wrongLine = true;
      ++read;
      // Lags: a pause every few lines, so the receiver keeps finding the pool full.
      if (expected % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  const auto start = Clock::now();
  auto lastMove = start;
  int lastRead = 0;
  bool stalled = false;
  while (read.load() < lines && Clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (read.load() != lastRead) {
      lastRead = read.load();
      lastMove = Clock::now();
    } else if (Clock::now() - lastMove > stall) {
      stalled = true;
      break;
    }
  }
  const int64_t micros = stress::microsSince(start);
  // Closing wakes whoever still waits, so that a failed run ends too.
  stop = true;
  queue.close();
  receiver.join();
  reader.join();
  for (auto& sender : senders) sender.join();

  stress::Figures figures;
  figures.add("lines", read.load());
  figures.add("borrows", borrowed.load());
  figures.add("ms", micros / 1000);
  EXPECT_FALSE(stalled) << "the receiver stopped after " << queued.load() << " lines, "
                        << read.load() << " read";
  EXPECT_EQ(read.load(), lines);
  EXPECT_FALSE(wrongLine) << "lines came out of order or changed";
  EXPECT_GT(borrowed.load(), 0);
  owner.reset();
  EXPECT_EQ(pool.used(), 0u) << "the queue or a borrower kept room of the pool";
}

}  // namespace
}  // namespace zel
