// The module's socket address of 127.0.0.1:port (AF_INET), for simulated
// applications that talk to the servers a test starts on the loopback
// address.  Header only.
#ifndef KAVRON_SIM_TEST_LOOPBACK_H
#define KAVRON_SIM_TEST_LOOPBACK_H

#include <cstdint>

#include "api.h"

namespace simtest {

inline KVsockAddr loopback(std::uint16_t port) {
    KVsockAddr a{};
    a.sa_len = 16;
    a.sa_family = 2;  // AF_INET
    a.sa_data[0] = static_cast<UINT8>(port >> 8);
    a.sa_data[1] = static_cast<UINT8>(port);
    a.sa_data[2] = 127;
    a.sa_data[5] = 1;
    return a;
}

}  // namespace simtest

#endif
