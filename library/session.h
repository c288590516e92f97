// One session: its socket, receiver thread, line queue and pool, and the send primitive.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line_queue.h"
#include "os/os.h"
#include "ready_gate.h"
#include "screen_image.h"
#include "settings.h"
#include "sink.h"
#include "trace.h"

namespace zel {

class Session : public Sink {
 public:
  // Opens a session in line mode (model 0) or 3270 mode (model 2 to 5). Returns null on any
  // failure, having released everything it created. The receiver waits for start().
  static std::shared_ptr<Session> open(const char* host, int32_t port, int32_t model);
  // Starts the receiver once callers know the session by `handle`, which the trace shows.
  void start(uint32_t handle);
  // 3270 mode with an LU named in the host text: waits, at most kConnectWaitMs, until the host
  // was told the LU (TN3270E in force or the terminal type sent), refused it, sent a record or
  // the session ended. False only when the host refused the LU; true at once otherwise.
  bool awaitConnect();
  static constexpr int kConnectWaitMs = 10000;

  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Stops the receiver (waking it from any wait), wakes every reader and joins the receiver. After
  // it returns no library code runs for the session on the receiver thread. Idempotent.
  void close();

  // Writes `count` bytes to the host, followed by CR LF when `lineEnd`, as one uninterrupted
  // write. Returns how many bytes went out, the CR LF included: all of them on success, fewer
  // when a send failed part-way, -1 when none did (the first send failed or the session is
  // closing). The trace shows the `hidden` ranges of the bytes masked.
  ssize_t sendraw(const uint8_t* bytes, size_t count, bool lineEnd,
                  std::span<const trace::Hidden> hidden = {});

  // True in a process that inherited the session through fork(): the connection and the receiver
  // thread are the parent's, and nothing in this process may act on them.
  bool inherited() const { return os::forkGeneration() != generation_; }
  // Ends an inherited session in this process only: closes this process's descriptor and keeps
  // the rest untouched until the process ends (its locks are copies of the parent's, perhaps
  // taken at the fork, and its receiver thread does not exist here).
  static void releaseInherited(std::shared_ptr<Session> session);

  int32_t model() const { return model_; }
  LineQueue& queue() { return queue_; }
  os::Pool& pool() { return pool_; }
  const os::Socket& socket() const { return socket_; }
  // The address the session connected to.
  const os::Address& peer() const { return peer_; }

  // Echo counter: 0 while the host does not echo; raised per line sent while it does.
  void raiseEcho();
  int32_t echo() const { return echo_.load(); }
  // 3270 mode: the screen the receiver keeps (see SharedScreen for its locking); null in line
  // mode. Lives as long as the session.
  SharedScreen* screen() { return screen_.get(); }
  // 3270 mode: waits until the host first stood ready for input, the session ended or the
  // deadline passed; see ReadyGate.
  ReadyGate::Outcome waitReady(ReadyGate::Deadline deadline) { return ready_.wait(deadline); }
  bool readyOpen() const { return ready_.isOpen(); }
  void openReady() { ready_.open(); }

  Settings& settings() { return settings_; }

  // Sink, called on the receiver thread by the interpreter.
  void putline(std::span<const uint8_t> line) override;
  void sendraw(std::span<const uint8_t> bytes) override;
  void sendRecord(std::span<const uint8_t> bytes, std::span<const trace::Hidden> hidden) override;
  void setEcho(bool hostEchoes) override;
  void recordEnded() override;
  uint32_t turn() const override { return turn_.load(std::memory_order_relaxed); }
  // A line (3270: a key) goes to the host: the markers that answer it may come.
  void nextTurn() { turn_.fetch_add(1, std::memory_order_relaxed); }
  void note(std::string_view text) override;

 private:
  Session(int32_t model, std::string lu);
  void receive();  // the receiver thread's body: wait, read, feed
  void traceLine(uint8_t mark, std::span<const uint8_t> line);  // putline's traced path
  bool keptWithoutRows(std::span<const uint8_t> line);          // putline with `lines` off
  void ended();  // the receiver is done: keyboard waiters and the ready gate let go

  const int32_t model_;
  const std::string lu_;  // the LU the host text named; empty for none
  const uint32_t generation_ = os::forkGeneration();
  os::Pool pool_;
  LineQueue queue_;
  os::Socket socket_;
  os::Address peer_;      // set by open, then constant
  bool tls_ = false;      // set by open, then constant
  std::mutex sendMutex_;  // held for the whole of one sendraw
  std::atomic<bool> closing_{false};
  std::atomic<int32_t> echo_{0};
  std::atomic<uint32_t> turn_{0};
  ReadyGate ready_;
  Settings settings_;
  std::vector<std::string> refusedSettings_;    // ZEL_SET's pairs that did not apply, for the trace
  std::unique_ptr<SharedScreen> screen_;        // set before the receiver starts, then constant
  std::unique_ptr<trace::SessionTrace> trace_;  // null unless tracing; set before start()
  std::unique_ptr<Interpreter> interpreter_;    // touched by the receiver thread only
  bool markerInRead_ = false;  // the read being fed brought a quiet marker; receiver thread only
  std::unique_ptr<os::ReceiverThread> receiver_;
};

}  // namespace zel
