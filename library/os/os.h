// The operating-system layer: the only place that touches POSIX threads, sockets, files and memory
// mappings. Everything the session code needs from the system is here, with its guarantees:
//
//  Pool            65,536 bytes per session, pages committed only when first touched. Allocation
//                  fails (nullptr) when no room is left; it never grows. Safe from any thread.
//  ReceiverThread  created parked, before the connect; runs its body only after resume(). The
//                  destructor joins it (a thread never resumed ends without running its body).
//  Socket          owns one TCP descriptor. Every call retries on EINTR, never raises SIGPIPE, and
//                  records a failure's errno in the calling thread's lastSocketError().
//  waitReadable    waits on one socket with a timeout in milliseconds (-1: none); a shutdown of
//                  the socket from another thread wakes it.
//  TLS             startTls() puts a TLS channel (OpenSSL) between the socket and its callers;
//                  send, receive, waitReadable and shutdown keep their meaning and their
//                  threads: one thread receiving while others send, a shutdown from any thread
//                  waking both. An SSL object must not be used by two threads at once, yet a
//                  blocking call under a lock would make a sender wait for a host that has
//                  nothing to say. So the descriptor turns non-blocking, one mutex is held
//                  around each SSL call only (which then never blocks), and the waits for the
//                  socket to become readable or writable happen outside it: a sender never
//                  waits behind a read, a read never behind a send. waitReadable reports
//                  Readable only once a whole record of data is decrypted (or the channel has
//                  ended), so receive() after it does not block and the quiet second counts
//                  silence in data, not in bytes of a record.
//  Append files    regular files only, opened for appending, created readable and writable by
//                  the owner only; an existing one only when it is the user's own and private.
//                  Never reached through a symbolic link in the last component; a device, a
//                  directory or a pipe is refused without being opened. Each append is one
//                  write(), so records appended from several threads or processes never
//                  interleave.
//  forkGeneration  changes in every child that fork() makes, and is read without a system call,
//                  so that an object can tell cheaply that it was inherited from a parent.
//  ForkSafeMutex   the process-wide locks (the handle table, the trace file, the TLS setup):
//                  fork() waits until none is held, so a child of a multithreaded parent finds
//                  each free and what it guards whole.
#pragma once

#include <pthread.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zel::os {

// The calling thread's last failed socket call's errno, 0 when none has failed. errno itself is
// clobbered by any libc call, so the socket calls keep their own copy per thread.
int lastSocketError();
// Sets the calling thread's last error: an errno, or one of the reasons below that no errno
// names. A failed open leaves its reason here.
void setLastError(int error);
// The reasons of a failed open that are not an errno, with the values zel.h gives them.
constexpr int kLookupFailed = -1;         // the host name was not found
constexpr int kTlsFailed = -2;            // no TLS handshake (not a TLS server, silent, error)
constexpr int kCertificateRejected = -3;  // the server's certificate did not verify
constexpr int kLookupAgain = -4;          // no resolver answered (EAI_AGAIN): try again later
constexpr int kLuRefused = -5;            // the host refused the LU the host text named
constexpr int kClientCertificate = -6;    // the client's certificate or key cannot be used
constexpr int kClientRefused = -7;        // the server refused the client's certificate (or none)

// The size of a cache line on the machines zel runs on. Data that one thread writes often is
// kept on lines of its own, away from what another thread reads or writes often: a line shared
// by the two moves between their CPUs at every such write.
inline constexpr size_t kCacheLine = 64;

// Its bookkeeping starts a cache line of its own: the receiver writes it for every line it
// queues, and readers of the session should not find what they read on that line.
class alignas(kCacheLine) Pool {
 public:
  static constexpr size_t kBytes = 65536;

  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // False when the memory could not be mapped; nothing else may be called then.
  bool ok() const { return base_ != nullptr; }

  // Returns room for `size` bytes aligned to 8, or nullptr when the pool cannot hold it now.
  void* allocate(size_t size);
  // Gives back memory from allocate(); nullptr is ignored.
  void free(void* block);
  // The same for several blocks at once, under one lock.
  void free(std::span<void* const> blocks);

  // Bytes currently handed out, bookkeeping included (for tests of the bound).
  size_t used() const;

 private:
  struct FreeBlock;
  void freeLocked(void* block);     // mutex_ held
  FreeBlock* firstFree_ = nullptr;  // guarded by mutex_, sorted by address
  size_t used_ = 0;                 // guarded by mutex_
  mutable std::mutex mutex_;
  std::byte* base_ = nullptr;
};

class ReceiverThread {
 public:
  // Creates the thread parked; ok() tells whether it exists.
  explicit ReceiverThread(std::function<void()> body);
  ~ReceiverThread();  // joins; a parked thread is released without running its body
  ReceiverThread(const ReceiverThread&) = delete;
  ReceiverThread& operator=(const ReceiverThread&) = delete;

  bool ok() const { return created_; }
  void resume();
  // Waits for the body to return (releasing a parked thread first). Idempotent; never call it
  // from the thread itself.
  void join();

 private:
  enum class Gate { Parked, Run, Cancel };
  static void* entry(void* self);
  std::function<void()> body_;
  std::mutex mutex_;
  std::condition_variable opened_;
  Gate gate_ = Gate::Parked;  // guarded by mutex_
  bool created_ = false;
  bool joined_ = false;
  pthread_t handle_{};
};

// A number naming the process among its forks: 0 at first, raised in the child at each fork()
// (through pthread_atfork, so also after fork() in a child). Safe from any thread.
uint32_t forkGeneration();

// A peer's address, IPv4 or IPv6, with its TCP port.
class Address {
 public:
  Address() = default;
  // Copies a socket address of family AF_INET or AF_INET6; any other leaves the address empty.
  Address(const sockaddr* address, socklen_t length);

  bool empty() const { return length_ == 0; }
  int family() const { return storage_.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }
  uint16_t port() const;
  // The IPv4 address in host byte order; 0 for an IPv6 address or none.
  uint32_t ipv4() const;
  // The address as inet_ntop writes it ("127.0.0.1", "::1"), without the port; empty for none.
  std::string text() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// The TCP addresses of a host's name or numeric address (IPv4 or IPv6), in the order the
// resolver gives them, each with `port`. The unspecified addresses (0.0.0.0, ::) and
// 255.255.255.255 are left out, as they reach no host. Empty when the name is not found, with
// the last error kLookupAgain when the resolver gave no answer (EAI_AGAIN), else kLookupFailed;
// the last error changes only then.
std::vector<Address> resolve(const char* host, uint16_t port);

// A mutex for process-wide state that a child process must be able to use. Handlers registered
// with pthread_atfork take every such mutex before fork() (in the order they were made) and
// release them afterwards in the parent and in the child, so the child never inherits one held
// by a thread that does not exist there. Only for objects with static storage that live to the
// end of the process (at most kForkSafeMutexes of them); never hold two at once, or take one
// inside a pthread_atfork handler.
class ForkSafeMutex {
 public:
  static constexpr int kForkSafeMutexes = 8;

  ForkSafeMutex();
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

class TlsChannel;

// How a TLS channel is made.
struct TlsOptions {
  // Check the server's certificate against the trust store and the name it was opened with.
  bool verify = true;
  // Also take TLS 1.0 and 1.1, every cipher OpenSSL still has, and servers without secure
  // renegotiation, for old hosts that offer nothing better.
  bool legacy = false;
  // The client's certificate (PEM, with any chain after it), presented when the server asks for
  // one, and its unencrypted PEM key (null: in the certificate's file). Both are read at each
  // handshake. Null: no certificate.
  const char* certificateFile = nullptr;
  const char* keyFile = nullptr;
};

class Socket {
 public:
  Socket();
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Creates a TCP socket of the address's family and connects it (blocking) to the address. On
  // failure the socket holds no descriptor and may be connected again, to another address.
  bool connect(const Address& address);
  // Runs a TLS handshake on the connected socket, bounded by timeoutMs, after which every call
  // below goes through TLS. With options.verify, the server's certificate must chain to the
  // trust store (OpenSSL's default, which SSL_CERT_FILE and SSL_CERT_DIR replace; read at the
  // first handshake of the process) and name serverName, a host name (also sent as SNI) or an
  // IP address. On failure the last error is kTlsFailed, kCertificateRejected,
  // kClientCertificate or kClientRefused. Call it once, before any other thread uses the socket.
  bool startTls(const char* serverName, const TlsOptions& options, int timeoutMs);
  int fd() const { return fd_; }

  // One send of `data` followed by `tail`, as one segment when it fits: the bytes that went out,
  // or -1 on failure. May send less than offered; the caller sends the rest.
  ssize_t send(std::span<const uint8_t> data, std::span<const uint8_t> tail = {});
  // Reads what the socket holds, up to buffer.size() bytes: > 0 bytes, 0 closed, -1 failed.
  ssize_t receive(std::span<uint8_t> buffer);
  // Acknowledges what receive() read at once, not after the kernel's delay. A system call: the
  // receiver makes it after handing the bytes on, so that the reader does not wait for it.
  void acknowledge();
  enum class Wait { Readable, Timeout, Failed };
  Wait waitReadable(int timeoutMs);
  // Both directions; wakes a thread blocked in waitReadable, receive or send on this socket.
  // Over TLS it first sends close_notify if the socket takes it at once; it never waits.
  void shutdown();
  // Closes this process's descriptor without a shutdown, which would end the connection for
  // every process sharing it; the socket holds none afterwards. For a socket inherited by fork.
  void release();
  // The connected peer's address; empty when there is none.
  Address peer() const;

 private:
  int fd_ = -1;
  std::unique_ptr<TlsChannel> tls_;  // set by startTls before the socket is shared, then fixed
};

// The value of an environment variable naming a file, or null when it is unset, empty, or the
// program runs with privileges it was not started with (set-user-ID or set-group-ID).
const char* environmentPath(const char* name);

// Opens the file at `path` for appending, creating it with mode 0600 when it does not exist.
// An existing file is used only when it is a regular file owned by the process's (effective)
// user with no permission bits for group or others, as fstat tells of the descriptor itself;
// a device, a FIFO or a socket is refused without being opened (no driver runs, nothing blocks).
// Returns the descriptor (close-on-exec), or -1 when the path cannot be opened, names a symbolic
// link or a directory, or breaks the rule above.
int openAppendFile(const char* path);

// Appends `record` with one write(), retried only when a signal interrupted it before any byte
// was written. A failure or a short write is not reported: callers treat the file as optional.
void appendWhole(int fd, std::span<const char> record);

}  // namespace zel::os
