// zelscreen calls per second on a full 27x132 screen: a host thread in this process negotiates
// as a tn3270 host, paints one Erase/Write Alternate screen of model 5 (every row text, a field
// every 66 columns, some line drawing), and the main thread copies the screen CALLS times once
// the quiet marker has come.
//
//   bench_screen [CALLS]
//
// Prints "screen calls_per_s=RATE us_per_call=MICROS bytes=LENGTH".
#include <poll.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "net.h"
#include "streams.h"
#include "zel.h"

namespace {

constexpr int kRows = 27;
constexpr int kColumns = 132;
constexpr uint8_t kIac = 0xFF, kEor = 0xEF;

// The 12-bit address code of the buffer address `a`.
void address(std::vector<uint8_t>& out, int a) {
  static constexpr std::array<uint8_t, 64> kCode = {
      0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C,
      0x4D, 0x4E, 0x4F, 0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
      0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6,
      0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xF0, 0xF1, 0xF2, 0xF3,
      0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  out.push_back(kCode[(a / 64) % 64]);
  out.push_back(kCode[a % 64]);
}

std::vector<uint8_t> screen() {
  std::vector<uint8_t> out = {0x7E, 0xC3};  // Erase/Write Alternate, WCC
  for (int row = 0; row < kRows; ++row) {
    for (int half = 0; half < 2; ++half) {
      out.push_back(0x11);  // Set Buffer Address
      address(out, row * kColumns + half * (kColumns / 2));
      out.push_back(0x1D);  // Start Field
      out.push_back(half == 0 ? 0x60 : 0x40);
      for (int c = 1; c < kColumns / 2 - 2; ++c) {
        out.push_back(static_cast<uint8_t>(0xC1 + (row + c) % 9));  // A to I
      }
      out.push_back(0x08);  // Graphic Escape: a vertical line
      out.push_back(0x85);
    }
  }
  out.push_back(0x13);  // Insert Cursor
  out.push_back(kIac);
  out.push_back(kEor);
  return out;
}

// Negotiates, paints the screen and keeps the connection until the client closes.
void host(bench::Fd listener) {
  bench::Fd client = bench::acceptFrom(listener.get());
  if (!client.ok()) return;
  bench::HostNegotiation negotiation;
  bench::sendAll(client.get(), negotiation.start());
  std::array<uint8_t, 4096> buffer;
  bool painted = false;
  for (;;) {
    const long got = bench::receiveSome(client.get(), buffer);
    if (got <= 0) return;
    const auto reply = negotiation.feed({buffer.data(), static_cast<size_t>(got)});
    if (!reply.empty()) bench::sendAll(client.get(), reply);
    if (negotiation.done() && !painted) {
      bench::sendAll(client.get(), screen());
      painted = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::max(1L, std::atol(argv[1])) : 20000;
  bench::Fd listener = bench::listenLoopback(0, 4);
  const uint16_t port = bench::localPort(listener.get());
  std::thread hostThread(host, std::move(listener));

  const HZEL session = zel3270("127.0.0.1", port, 5);
  if (session == 0) return 1;
  char line[300];
  for (;;) {
    const int32_t length = zelgets(session, line, sizeof line);
    if (length <= 0) return 1;
    if (length == 1 && line[0] == 0x04) break;
  }
  static char text[10720];
  int32_t length = 0;
  const int64_t start = bench::monotonicNs();
  for (long i = 0; i < calls; ++i) length = zelscreen(session, text, sizeof text);
  const double seconds = (bench::monotonicNs() - start) / 1e9;
  zelclose(session);
  hostThread.join();
  if (length != kRows * (kColumns + 1) + kRows * 4) {
    std::fprintf(stderr, "unexpected screen of %d bytes\n", static_cast<int>(length));
    return 1;
  }
  std::printf("screen calls_per_s=%.0f us_per_call=%.3f bytes=%d\n", calls / seconds,
              seconds / calls * 1e6, static_cast<int>(length));
  return 0;
}
