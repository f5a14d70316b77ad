// Build settings of the network: the defaults the unit falls back on when
// the register block names nothing usable. The first two MAC bytes are
// APP_MAC_DEFAULT's (Drive/MAIN/build_settings.h).
//
// The defaults sit on loopback (127/8) so that a unit on the simulated
// board, whose datagrams are carried to the host, reaches peers on the
// host and nothing beyond it.
#pragma once
#include <stdint.h>

// Own address without stored settings: these two bytes, then MAC bytes 4 and 5.
constexpr uint8_t NET_DEFAULT_PREFIX[2] = {127, 0};
constexpr uint8_t NET_DEFAULT_MASK[4] = {255, 255, 0, 0};

// Resolvers: the first unless the stored settings give one, and the second,
// asked after the first failed.
constexpr uint8_t NET_DEFAULT_DNS_SERVER[4] = {127, 0, 0, 1};
constexpr uint8_t NET_DEFAULT_DNS_SERVER2[4] = {127, 0, 0, 3};

// Host names (each needs two dots to pass the name check).
constexpr char NET_DEFAULT_SERVER_NAME[] = "rcu-server.hotel.lan";
constexpr char NET_UDP_SERVER_NAME[] = "rcu-udp.hotel.lan";
constexpr char NET_DEFAULT_LOG_SERVER_NAME[] = "rcu-log.hotel.lan";

// Addresses held until a name resolves.
constexpr uint8_t NET_DEFAULT_SERVER_IP[4] = {127, 0, 0, 1};
constexpr uint8_t NET_DEFAULT_LOG_SERVER_IP[4] = {127, 0, 0, 1};
constexpr uint8_t NET_DEFAULT_TFTP_PEER_IP[4] = {127, 0, 0, 1};
