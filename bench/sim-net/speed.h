// Between the two halves of the benchmark: plain integers only.
#ifndef KAVRON_BENCH_SIM_NET_SPEED_H
#define KAVRON_BENCH_SIM_NET_SPEED_H

#include <cstdint>

// One simulated session whose application makes `round_trips` TCP round trips
// of `bytes` bytes with the echo server on 127.0.0.1:port; false if one failed.
bool simulated_round_trips(std::uint16_t port, long round_trips, int bytes);

#endif
