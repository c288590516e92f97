// Telnet command and option codes the demo host uses (RFC 854, 855, 856, 857, 858, 885, 1091,
// 2355).
#pragma once

#include <cstdint>

namespace zeldemo::telnet {

inline constexpr uint8_t SE = 240;
inline constexpr uint8_t NOP = 241;
inline constexpr uint8_t DM = 242;
inline constexpr uint8_t BRK = 243;
inline constexpr uint8_t IP = 244;
inline constexpr uint8_t AO = 245;
inline constexpr uint8_t AYT = 246;
inline constexpr uint8_t EC = 247;
inline constexpr uint8_t EL = 248;
inline constexpr uint8_t GA = 249;
inline constexpr uint8_t SB = 250;
inline constexpr uint8_t WILL = 251;
inline constexpr uint8_t WONT = 252;
inline constexpr uint8_t DO = 253;
inline constexpr uint8_t DONT = 254;
inline constexpr uint8_t IAC = 255;
inline constexpr uint8_t EOR = 239;

inline constexpr uint8_t OPT_BINARY = 0;
inline constexpr uint8_t OPT_ECHO = 1;
inline constexpr uint8_t OPT_SGA = 3;
inline constexpr uint8_t OPT_TTYPE = 24;
inline constexpr uint8_t OPT_EOR = 25;
inline constexpr uint8_t OPT_TN3270E = 40;

inline constexpr uint8_t TTYPE_IS = 0;
inline constexpr uint8_t TTYPE_SEND = 1;

}  // namespace zeldemo::telnet
