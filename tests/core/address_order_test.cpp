// Opening a name with several addresses: each is tried in the order the resolver gives them,
// across IPv6 and IPv4, until one connects. The test links the library statically with
// getaddrinfo wrapped (-Wl,--wrap=getaddrinfo,--wrap=freeaddrinfo): the name kTestName resolves
// to the addresses the test sets, every other name as the C library resolves it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zel.h"

namespace {
constexpr const char* kTestName = "two-families.test";

std::mutex answerMutex;
std::vector<std::string> answer;  // guarded by answerMutex: addresses of kTestName, in order
std::set<addrinfo*> made;         // guarded by answerMutex: lists the wrapper built

addrinfo* node(const std::string& text) {
  auto* info = new addrinfo{};
  info->ai_socktype = SOCK_STREAM;
  info->ai_protocol = IPPROTO_TCP;
  if (text.find(':') != std::string::npos) {
    auto* v6 = new sockaddr_in6{};
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr);
    info->ai_family = AF_INET6;
    info->ai_addr = reinterpret_cast<sockaddr*>(v6);
    info->ai_addrlen = sizeof *v6;
  } else {
    auto* v4 = new sockaddr_in{};
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, text.c_str(), &v4->sin_addr);
    info->ai_family = AF_INET;
    info->ai_addr = reinterpret_cast<sockaddr*>(v4);
    info->ai_addrlen = sizeof *v4;
  }
  return info;
}
}  // namespace

extern "C" int __real_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**);
extern "C" void __real_freeaddrinfo(addrinfo*);

extern "C" int __wrap_getaddrinfo(const char* name, const char* service, const addrinfo* hints,
                                  addrinfo** result) {
  if (name == nullptr || std::strcmp(name, kTestName) != 0) {
    return __real_getaddrinfo(name, service, hints, result);
  }
  std::lock_guard lock(answerMutex);
  addrinfo* first = nullptr;
  addrinfo** next = &first;
  for (const std::string& text : answer) {
    *next = node(text);
    next = &(*next)->ai_next;
  }
  if (first == nullptr) return EAI_NONAME;
  made.insert(first);
  *result = first;
  return 0;
}

extern "C" void __wrap_freeaddrinfo(addrinfo* list) {
  {
    std::lock_guard lock(answerMutex);
    if (made.erase(list) == 0) return __real_freeaddrinfo(list);
  }
  while (list != nullptr) {
    addrinfo* next = list->ai_next;
    if (list->ai_family == AF_INET6) {
      delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
    } else {
      delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
    }
    delete list;
    list = next;
  }
}

namespace {

// A listener on 127.0.0.1 and one on ::1, on the same port, so that one name's addresses of
// both families reach them; each family can be closed to refuse connections.
class TwoListeners {
 public:
  TwoListeners() {
    for (int attempt = 0; attempt < 20 && v6_ < 0; ++attempt) {
      closeAll();
      v4_ = listenOn(AF_INET, 0);
      v6_ = listenOn(AF_INET6, port_);
    }
  }
  ~TwoListeners() { closeAll(); }
  TwoListeners(const TwoListeners&) = delete;
  TwoListeners& operator=(const TwoListeners&) = delete;

  bool ok() const { return v4_ >= 0 && v6_ >= 0; }
  int port() const { return port_; }
  void closeFamily(int family) {
    int& fd = family == AF_INET ? v4_ : v6_;
    ::close(fd);
    fd = -1;
  }
  // The family whose listener holds a connection waiting to be accepted; 0 when none does.
  int connectedFamily() const {
    for (int family : {AF_INET, AF_INET6}) {
      const int fd = family == AF_INET ? v4_ : v6_;
      pollfd pfd{fd, POLLIN, 0};
      if (fd >= 0 && ::poll(&pfd, 1, 0) == 1) return family;
    }
    return 0;
  }

 private:
  int listenOn(int family, int port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4->sin_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v4;
    } else {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      v6->sin6_port = htons(static_cast<uint16_t>(port));
      length = sizeof *v6;
    }
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    if (fd < 0 || ::bind(fd, raw, length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, raw, &length) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(raw)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
    return fd;
  }
  void closeAll() {
    if (v4_ >= 0) ::close(v4_);
    if (v6_ >= 0) ::close(v6_);
    v4_ = v6_ = -1;
  }

  int v4_ = -1;
  int v6_ = -1;
  int port_ = 0;
};

TEST(AddressOrder, EachAddressIsTriedInTheResolversOrderUntilOneConnects) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    int closedFamily;     // 0: both listen
    int connectedFamily;  // 0: the open fails
  } cases[] = {
      {"SixFirst", {"::1", "127.0.0.1"}, 0, AF_INET6},
      {"FourFirst", {"127.0.0.1", "::1"}, 0, AF_INET},
      {"SixRefusedThenFour", {"::1", "127.0.0.1"}, AF_INET6, AF_INET},
      {"FourRefusedThenSix", {"127.0.0.1", "::1"}, AF_INET, AF_INET6},
      {"UnspecifiedLeftOut", {"::", "0.0.0.0", "::1"}, 0, AF_INET6},
      {"EveryAddressRefused", {"::1", "127.0.0.1"}, AF_INET, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoListeners listeners;
    ASSERT_TRUE(listeners.ok());
    if (c.closedFamily != 0) listeners.closeFamily(c.closedFamily);
    {
      std::lock_guard lock(answerMutex);
      answer = c.addresses;
    }
    if (c.connectedFamily == 0) listeners.closeFamily(AF_INET6);
    std::thread([&] {
      const HZEL hzel = zelopen(kTestName, listeners.port());
      if (c.connectedFamily == 0) {
        EXPECT_EQ(hzel, 0u);
        EXPECT_EQ(zelquery(0, nullptr), ECONNREFUSED);
        return;
      }
      ASSERT_NE(hzel, 0u) << "reason " << zelquery(0, nullptr);
      EXPECT_EQ(listeners.connectedFamily(), c.connectedFamily);
      ZELQUERY query{};
      zelquery(hzel, &query);
      // ZELQUERY holds IPv4 only: an IPv6 peer shows as address 0, with its port.
      EXPECT_EQ(query.address, c.connectedFamily == AF_INET ? 0x7F000001u : 0u);
      EXPECT_EQ(query.port, static_cast<uint32_t>(listeners.port()));
      zelclose(hzel);
    }).join();
  }
}

TEST(AddressOrder, NameWithoutAddressesFailsTheLookup) {
  {
    std::lock_guard lock(answerMutex);
    answer = {"::", "0.0.0.0", "255.255.255.255"};
  }
  std::thread([] {
    EXPECT_EQ(zelopen(kTestName, 2323), 0u);
    EXPECT_EQ(zelquery(0, nullptr), ZEL_ELOOKUP);
  }).join();
}

}  // namespace
