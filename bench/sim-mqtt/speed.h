// Between the two halves of the benchmark: plain integers only.
#ifndef KAVRON_BENCH_SIM_MQTT_SPEED_H
#define KAVRON_BENCH_SIM_MQTT_SPEED_H

#include <cstdint>

// One simulated session whose application publishes `count` messages of
// `bytes` bytes at QoS 1 to the broker on 127.0.0.1:port and waits until
// every one is acknowledged; false if one failed.
bool simulated_publications(std::uint16_t port, long count, int bytes);

#endif
