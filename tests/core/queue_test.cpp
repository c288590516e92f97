// The pool and the line queue without sockets: the bound, the echo-free queue rules, and the
// producer that waits for room.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "line_queue.h"
#include "markers.h"
#include "os/os.h"
#include "recording_sink.h"

namespace zel {
namespace {

using test::bytesOf;

TEST(Pool, FailsWhenFullAndReusesFreedRoom) {
  os::Pool pool;
  ASSERT_TRUE(pool.ok());
  std::vector<void*> blocks;
  while (void* block = pool.allocate(1000)) blocks.push_back(block);
  EXPECT_GT(blocks.size(), 60u);
  EXPECT_LE(pool.used(), os::Pool::kBytes);
  EXPECT_EQ(pool.allocate(1000), nullptr);
  EXPECT_EQ(pool.allocate(os::Pool::kBytes + 1), nullptr);

  // Freeing two neighbours makes room for one block larger than either.
  pool.free(blocks[10]);
  pool.free(blocks[11]);
  void* merged = pool.allocate(1900);
  EXPECT_NE(merged, nullptr);
  pool.free(merged);
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i != 10 && i != 11) pool.free(blocks[i]);
  }
  EXPECT_EQ(pool.used(), 0u);
  EXPECT_NE(pool.allocate(60000), nullptr);
}

TEST(Pool, BlocksGivenBackTogetherMergeAsOneByOne) {
  os::Pool pool;
  std::vector<void*> blocks;
  while (void* block = pool.allocate(1000)) blocks.push_back(block);
  pool.free(blocks);
  EXPECT_EQ(pool.used(), 0u);
  EXPECT_NE(pool.allocate(60000), nullptr);
}

TEST(Pool, ConcurrentAllocationsNeverOverlap) {
  os::Pool pool;
  std::vector<std::thread> threads;
  std::atomic<bool> overlap{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        auto* block = static_cast<unsigned char*>(pool.allocate(40 + t));
        if (block == nullptr) continue;
        std::fill(block, block + 40 + t, static_cast<unsigned char>(t));
        std::this_thread::yield();
        for (int i = 0; i < 40 + t; ++i) {
          if (block[i] != t) overlap = true;
        }
        pool.free(block);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(pool.used(), 0u);
}

TEST(LineQueue, TooSmallBufferLeavesLineQueued) {
  os::Pool pool;
  LineQueue queue(pool);
  queue.enqueue(0, bytesOf("twelve bytes"));
  queue.publish();
  char buffer[13] = "xxxxxxxxxxxx";
  EXPECT_EQ(queue.take(buffer, 10), -12);
  EXPECT_STREQ(buffer, "");
  // A zero-sized buffer is not written at all.
  buffer[0] = 'x';
  EXPECT_EQ(queue.take(buffer, 0), -12);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(queue.take(buffer, 13), 12);
  EXPECT_STREQ(buffer, "twelve bytes");
}

TEST(LineQueue, MarkPrecedesLine) {
  os::Pool pool;
  LineQueue queue(pool);
  EXPECT_EQ(queue.enqueue(marker::kEcho, bytesOf("ok")), 3);
  EXPECT_EQ(queue.enqueue(marker::kEcho, {}), 1);
  queue.publish();
  char buffer[8];
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "\x06ok");
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "\x06");
}

TEST(LineQueue, EndDeliversQueuedLinesThenZero) {
  os::Pool pool;
  LineQueue queue(pool);
  queue.enqueue(0, bytesOf("one"));
  queue.enqueue(0, bytesOf("two"));
  queue.end();
  char buffer[8];
  EXPECT_TRUE(queue.peek(0));
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 3);
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "two");
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 0);
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 0);
  EXPECT_FALSE(queue.peek(-1));  // the end makes even an unlimited wait return at once
}

TEST(LineQueue, FullPoolBlocksProducerUntilABatchIsRead) {
  os::Pool pool;
  LineQueue queue(pool);
  const std::string line(200, 'z');
  std::atomic<int> queued{0};
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) {
      if (queue.enqueue(0, bytesOf(line)) < 0) return;
      ++queued;
    }
  });
  // The producer stops once the pool holds all it can.
  const auto settled = [&] {
    int before = -1;
    while (before != queued.load()) {
      before = queued.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return before;
  };
  const int full = settled();
  EXPECT_LT(full, 1000);
  EXPECT_GT(full, 250);  // 64 KiB of 200-byte lines, less the bookkeeping
  EXPECT_GE(pool.used(), os::Pool::kBytes - 2 * (line.size() + 32));

  // One line read is not yet worth waking the producer for; a batch is, and it fills the room
  // the batch left.
  char buffer[256];
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 200);
  EXPECT_EQ(settled(), full);
  for (size_t i = 1; i < LineQueue::kRoomBatch; ++i) {
    ASSERT_EQ(queue.take(buffer, sizeof buffer), 200);
  }
  for (int wait = 0; wait < 200 && queued.load() == full; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(settled(), full + static_cast<int>(LineQueue::kRoomBatch));

  queue.close();  // wakes the producer, which gives up its line
  producer.join();
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 0);
}

// A reader that takes every queued line frees the whole queue's room: the producer must not wait
// for a batch that can only come after it queues more.
TEST(LineQueue, ReadingTheQueueEmptyWakesTheProducer) {
  os::Pool pool;
  LineQueue queue(pool);
  std::atomic<int> queued{0};
  // A few long lines fill the pool: fewer than a batch.
  const std::string line(20000, 'q');
  std::thread producer([&] {
    for (int i = 0; i < 6; ++i) {
      if (queue.enqueue(0, bytesOf(line)) < 0) return;
      ++queued;
      queue.publish();
    }
  });
  int before = -1;
  while (before != queued.load()) {
    before = queued.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LT(before, 6);
  ASSERT_LT(static_cast<size_t>(before), LineQueue::kRoomBatch);
  std::vector<char> buffer(line.size() + 1);
  for (int i = 0; i < before; ++i) {
    ASSERT_EQ(queue.take(buffer.data(), static_cast<int32_t>(buffer.size())), 20000);
  }
  for (int wait = 0; wait < 400 && queued.load() == before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(queued.load(), before);
  queue.close();
  producer.join();
}

TEST(LineQueue, LinesAreHandedOverAtPublish) {
  os::Pool pool;
  LineQueue queue(pool);
  queue.enqueue(0, bytesOf("one"));
  EXPECT_FALSE(queue.peek(0));
  queue.publish();
  EXPECT_TRUE(queue.peek(0));
}

TEST(LineQueue, BorrowingTakesBackLinesAlreadyRead) {
  os::Pool pool;
  LineQueue queue(pool);
  const std::string line(1000, 'r');
  const int queued = 50;  // about 51 KB of the pool's 64 KiB
  for (int i = 0; i < queued; ++i) queue.enqueue(0, bytesOf(line));
  queue.publish();
  char buffer[1100];
  for (int i = 0; i < queued; ++i) ASSERT_EQ(queue.take(buffer, sizeof buffer), 1000);
  // Nothing is queued any more; the read lines' room goes to whoever borrows it.
  void* record = queue.borrow(60000);
  EXPECT_NE(record, nullptr);
  queue.giveBack(record);
  EXPECT_EQ(pool.used(), 0u);
}

// Readers leave the lines they took linked as they were queued; the lines read before the
// queue ran empty and those read after it must all go back to the pool, in more than one
// handful, and no line still unread with them.
TEST(LineQueue, LinesReadAcrossAnEmptyQueueGoBackAndUnreadOnesStay) {
  os::Pool pool;
  LineQueue queue(pool);
  char buffer[32];
  queue.enqueue(0, bytesOf("first"));
  queue.publish();
  ASSERT_EQ(queue.take(buffer, sizeof buffer), 5);
  const auto line = [](const char* kind, int i) { return std::string(kind) + std::to_string(i); };
  for (int i = 0; i < 150; ++i) queue.enqueue(0, bytesOf(line("old ", i)));
  queue.publish();
  for (int i = 0; i < 100; ++i) {
    ASSERT_GT(queue.take(buffer, sizeof buffer), 0);
    ASSERT_EQ(buffer, line("old ", i));
  }
  // The 101 lines read go back; new lines take their room, and the 50 unread keep theirs.
  for (int i = 0; i < 100; ++i) queue.enqueue(0, bytesOf(line("new ", i)));
  queue.publish();
  for (int i = 100; i < 150; ++i) {
    ASSERT_GT(queue.take(buffer, sizeof buffer), 0);
    ASSERT_EQ(buffer, line("old ", i));
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_GT(queue.take(buffer, sizeof buffer), 0);
    ASSERT_EQ(buffer, line("new ", i));
  }
  queue.publish();
  EXPECT_EQ(pool.used(), 0u);
}

TEST(LineQueue, PublishWakesWaitingReader) {
  os::Pool pool;
  LineQueue queue(pool);
  std::thread reader([&] {
    char buffer[16];
    EXPECT_EQ(queue.take(buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.enqueue(0, bytesOf("hello"));
  queue.publish();
  reader.join();
}

// An answer is the lines up to and with the first quiet marker, each ended by LF; what follows it
// stays queued for the next answer.
TEST(LineQueue, AnswerIsTheLinesUpToTheMarker) {
  os::Pool pool;
  LineQueue queue(pool);
  const std::string quiet(1, static_cast<char>(marker::kQuiet));
  for (const char* line : {"one", "two"}) queue.enqueue(0, bytesOf(line));
  queue.enqueue(marker::kEcho, bytesOf("echoed"));
  queue.enqueue(0, bytesOf(quiet));
  queue.enqueue(0, bytesOf(quiet));  // a second silence: an empty answer
  queue.enqueue(0, bytesOf("next"));
  queue.publish();
  const std::string first =
      "one\ntwo\n\x06"
      "echoed\n" +
      quiet + "\n";
  std::vector<char> buffer(64, 'x');
  // Too small by one (the zero byte): nothing taken, nothing but an empty string written.
  const auto needed = static_cast<int32_t>(first.size() + 1);
  EXPECT_EQ(queue.takeAnswer(buffer.data(), needed - 1, 0), -needed);
  EXPECT_EQ(buffer[0], '\0');
  buffer[0] = 'x';
  EXPECT_EQ(queue.takeAnswer(buffer.data(), 0, 0), -needed);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(queue.takeAnswer(buffer.data(), needed, 0), needed - 1);
  EXPECT_EQ(std::string(buffer.data()), first);
  EXPECT_EQ(queue.takeAnswer(buffer.data(), 64, 0), 2);
  EXPECT_EQ(std::string(buffer.data()), quiet + "\n");
  // "next" has no marker after it yet: no answer, and the line stays for zelgets.
  EXPECT_EQ(queue.takeAnswer(buffer.data(), 64, 0), -1);
  EXPECT_EQ(queue.takeAnswer(buffer.data(), 64, 30), -1);
  EXPECT_EQ(queue.take(buffer.data(), 64), 4);
  EXPECT_STREQ(buffer.data(), "next");
}

// A marker taken as a line is no longer there for an answer to end at.
TEST(LineQueue, MarkerTakenAsALineEndsNoAnswer) {
  os::Pool pool;
  LineQueue queue(pool);
  char buffer[16];
  queue.enqueue(0, bytesOf("a"));
  queue.enqueue(0, std::span(&marker::kQuiet, 1));
  queue.enqueue(0, bytesOf("b"));
  queue.publish();
  ASSERT_EQ(queue.take(buffer, sizeof buffer), 1);
  ASSERT_EQ(queue.take(buffer, sizeof buffer), 1);
  ASSERT_EQ(buffer[0], static_cast<char>(marker::kQuiet));
  EXPECT_EQ(queue.takeAnswer(buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(queue.take(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "b");
}

// Without a marker an answer still comes at the end (the last lines, then 0) and on close (0),
// and a reader waiting for one wakes for either.
TEST(LineQueue, AnswerWithoutMarkerAtTheEndOrClose) {
  os::Pool pool;
  LineQueue queue(pool);
  char buffer[32];
  for (const char* line : {"last", "words"}) queue.enqueue(0, bytesOf(line));
  queue.publish();
  std::thread reader([&] {
    EXPECT_EQ(queue.takeAnswer(buffer, sizeof buffer, -1), 11);
    EXPECT_STREQ(buffer, "last\nwords\n");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.end();
  reader.join();
  EXPECT_EQ(queue.takeAnswer(buffer, sizeof buffer, -1), 0);

  LineQueue closing(pool);
  closing.enqueue(0, bytesOf("unread"));
  closing.publish();
  std::thread waiter([&] { EXPECT_EQ(closing.takeAnswer(buffer, sizeof buffer, -1), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  closing.close();
  waiter.join();
}

// A host that says more than the pool holds before it falls silent: the producer waits for room,
// so a reader waiting for the marker takes the lines in parts instead, and no line is lost.
TEST(LineQueue, AnswerLongerThanThePoolComesInParts) {
  os::Pool pool;
  LineQueue queue(pool);
  const int lines = 1000;  // 200 KB: about three pools
  std::thread producer([&] {
    for (int i = 0; i < lines; ++i) {
      if (queue.enqueue(0, bytesOf(std::to_string(i) + std::string(196, 'p'))) < 0) return;
      if (i % 10 == 9) queue.publish();
    }
    queue.enqueue(0, std::span(&marker::kQuiet, 1));
    queue.publish();
  });
  std::vector<char> buffer(70000);
  std::string all;
  int parts = 0;
  for (; parts < 100; ++parts) {
    const int32_t length =
        queue.takeAnswer(buffer.data(), static_cast<int32_t>(buffer.size()), 10000);
    ASSERT_GT(length, 0);
    all.append(buffer.data(), static_cast<size_t>(length));
    if (all.ends_with("\n\x04\n")) break;
  }
  producer.join();
  EXPECT_GE(parts, 2);
  size_t at = 0;
  for (int i = 0; i < lines; ++i) {
    const std::string line = std::to_string(i) + std::string(196, 'p') + "\n";
    ASSERT_EQ(all.compare(at, line.size(), line), 0) << "line " << i;
    at += line.size();
  }
  EXPECT_EQ(all.substr(at), "\x04\n");
}

}  // namespace
}  // namespace zel
