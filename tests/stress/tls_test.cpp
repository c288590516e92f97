// TLS sessions opened and closed one after another in every state: refused before, in the middle
// of and after the handshake (closed, reset), silent, read while streaming, ended by the host
// with close_notify or a reset, with a reader blocked or a sender blocked when the client
// closes. Every one must give back what it took: descriptors and threads, and (under the address
// sanitizer) memory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "stress_support.h"
#include "zel.h"

namespace zel::stress {
namespace {

enum Variant : int {
  kClosedBeforeHello,   // the host closes the connection before the handshake
  kClosedMidHandshake,  // the host reads the client's hello and closes
  kResetMidHandshake,   // the host reads the client's hello and resets
  kSilent,              // handshake done, the host says nothing; the client closes at once,
                        // with close_notify
  kReaderBlocked,       // a reader waits in zelgets on a silent host while the client closes
  kStreaming,           // the host streams lines; the client reads one and closes mid-stream
  kHostCloses,          // the host sends two lines and close_notify; the client reads to the end
  kHostResets,          // the host sends two lines and resets; the client reads them and the error
  kSenderBlocked,       // the host does not read; a sender fills the socket and blocks; close
  kVariants
};

bool refusedInHandshake(int variant) {
  return variant <= kResetMidHandshake;
}

std::string lineOf(int cycle, int k) {
  return "cycle " + std::to_string(cycle) + " line " + std::to_string(k);
}

struct Certificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  Certificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~Certificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

// A TLS host with a self-signed certificate (the client opens with tls-noverify:) that serves
// the connections of the cycles one after another on a thread of its own.
class TlsHost {
 public:
  explicit TlsHost(int cycles) : cycles_(cycles) {
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate_.cert);
    SSL_CTX_use_PrivateKey(context_, certificate_.key);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, inherited by each connection, so that a sender fills it soon.
    int small = 4096;
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHost() {
    join();
    close(listener_);
    SSL_CTX_free(context_);
  }
  int port() const { return port_; }
  // kSilent cycles whose client ended with close_notify; read once the host is joined.
  int closeNotifies() const { return closeNotifies_; }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // The client of a kSenderBlocked cycle has closed; the host may end the connection.
  void clientClosed() {
    std::lock_guard lock(mutex_);
    closedCycles_++;
    changed_.notify_all();
  }

 private:
  void serve() {
    // A write to a connection the client has closed gives EPIPE on this thread, not a signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (int cycle = 0; cycle < cycles_; ++cycle) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      converse(cycle, fd);
      close(fd);
      ERR_clear_error();
    }
  }

  static void reset(int fd) {
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }

  void converse(int cycle, int fd) {
    const int variant = cycle % kVariants;
    char hello[512];
    if (variant == kClosedBeforeHello) return;
    if (variant == kClosedMidHandshake || variant == kResetMidHandshake) {
      (void)!recv(fd, hello, sizeof hello, 0);
      if (variant == kResetMidHandshake) reset(fd);
      return;
    }
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      switch (variant) {
        case kStreaming:
          for (int k = 0; k < 100000; ++k) {
            const std::string line = lineOf(cycle, k) + "\r\n";
            if (SSL_write(ssl, line.data(), static_cast<int>(line.size())) <= 0) break;
          }
          break;
        case kHostCloses:
        case kHostResets: {
          const std::string lines = lineOf(cycle, 0) + "\r\n" + lineOf(cycle, 1) + "\r\n";
          SSL_write(ssl, lines.data(), static_cast<int>(lines.size()));
          if (variant == kHostCloses) {
            SSL_shutdown(ssl);
          } else {
            // Wait for the client to have the lines, then reset.
            char none;
            SSL_read(ssl, &none, 1);
            reset(fd);
          }
          break;
        }
        case kSenderBlocked: {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return closedCycles_ > handledBlocked_; });
          ++handledBlocked_;
          break;
        }
        default: {
          // Read until the client closes.
          char buffer[4096];
          int result;
          while ((result = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
          }
          if (variant == kSilent && SSL_get_error(ssl, result) == SSL_ERROR_ZERO_RETURN) {
            ++closeNotifies_;
          }
        }
      }
    }
    SSL_free(ssl);
  }

  const int cycles_;
  Certificate certificate_;
  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int closedCycles_ = 0;    // guarded by mutex_
  int handledBlocked_ = 0;  // guarded by mutex_
  std::atomic<int> closeNotifies_{0};
  std::thread thread_;
};

// A client with the host's reset in its last line reads: the reset event (for kHostResets).
void cycleOnce(TlsHost& host, int cycle) {
  const int variant = cycle % kVariants;
  SCOPED_TRACE("cycle " + std::to_string(cycle) + " variant " + std::to_string(variant));
  const HZEL hzel = zelopen("tls-noverify:127.0.0.1", host.port());
  if (refusedInHandshake(variant)) {
    EXPECT_EQ(hzel, 0u);
    EXPECT_EQ(zelquery(0, nullptr), ZEL_ETLS);
    return;
  }
  ASSERT_NE(hzel, 0u) << "reason " << zelquery(0, nullptr);
  switch (variant) {
    case kReaderBlocked: {
      std::thread reader([hzel] {
        char buffer[64];
        EXPECT_EQ(zelgets(hzel, buffer, sizeof buffer), 0);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      zelclose(hzel);
      reader.join();
      return;
    }
    case kStreaming:
      EXPECT_EQ(readLine(hzel).text, lineOf(cycle, 0));
      break;
    case kHostCloses:
    case kHostResets: {
      EXPECT_EQ(readLine(hzel).text, lineOf(cycle, 0));
      EXPECT_EQ(readLine(hzel).text, lineOf(cycle, 1));
      if (variant == kHostResets) {
        zelputs(hzel, "x", 1);  // tells the host the lines are here
        EXPECT_EQ(readLine(hzel).text, resetEvent());
      }
      EXPECT_EQ(readLine(hzel).kind, Read::Ended);
      break;
    }
    case kSenderBlocked: {
      std::atomic<int> sent{0};
      std::thread sender([&] {
        const std::string line(1024, 's');
        while (sent < 100000 && zelputs(hzel, line.data(), 1024) == 1024) ++sent;
      });
      // Let the sender fill what the sockets hold and block.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      zelclose(hzel);
      sender.join();
      EXPECT_LT(sent.load(), 100000) << "the sender never blocked";
      host.clientClosed();
      return;
    }
    default:
      break;
  }
  zelclose(hzel);
}

TEST(TlsLifecycle, SessionsInEveryStateGiveBackWhatTheyTook) {
  const int cycles = kVariants * 40 / kScale;
  // Warm up OpenSSL's one-time state (the client context, error strings) before the count.
  {
    TlsHost warm(kVariants);
    for (int cycle = 0; cycle < kVariants; ++cycle) cycleOnce(warm, cycle);
  }
  const auto before = ProcessFigures::now();
  int closeNotifies = 0;
  {
    TlsHost host(cycles);
    for (int cycle = 0; cycle < cycles; ++cycle) cycleOnce(host, cycle);
    host.join();
    closeNotifies = host.closeNotifies();
  }
  const auto after = ProcessFigures::now();
  Figures figures;
  figures.add("cycles", cycles);
  figures.add("descriptors_before", before.descriptors);
  figures.add("descriptors_after", after.descriptors);
  figures.add("threads_after", after.threads);
  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  // A close of an idle session has room to send close_notify, and does.
  EXPECT_EQ(closeNotifies, cycles / kVariants);
}

}  // namespace
}  // namespace zel::stress
