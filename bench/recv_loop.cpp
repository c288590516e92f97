// The physical limit: a plain recv loop over the blast host's stream, with a chosen read size.
//
//   bench_recv PORT READ_BYTES [3270]
//
// With 3270 it first sends a client's tn3270 answers all at once so that the host starts
// streaming. Prints "bytes=B" once the host has closed.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net.h"
#include "streams.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_recv PORT READ_BYTES [3270]\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const auto readBytes = static_cast<size_t>(std::atol(argv[2]));
  const bool tn3270 = argc > 3 && std::string_view(argv[3]) == "3270";
  if (readBytes == 0) return 2;
  bench::Fd socket = bench::connectLoopback(port);
  if (!socket.ok()) {
    std::perror("connect");
    return 1;
  }
  if (tn3270 && !bench::sendAll(socket.get(), bench::clientNegotiation3270())) return 1;
  std::vector<uint8_t> buffer(readBytes);
  unsigned long long total = 0;
  for (;;) {
    const long got = bench::receiveSome(socket.get(), buffer);
    if (got <= 0) break;
    total += static_cast<unsigned long long>(got);
  }
  socket.reset();
  std::printf("bytes=%llu\n", total);
  return 0;
}
