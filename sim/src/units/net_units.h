// What the sockets unit and the cellular unit tell each other.  Module
// side and frame side only (no host header).  Called with the processor
// held (from a task or platform context).
#ifndef KAVRON_SIM_NET_UNITS_H
#define KAVRON_SIM_NET_UNITS_H

namespace kavron::sim::net {

// cellular.cpp: whether packet data flows (the context is active).
bool data_path_up();
// sockets.cpp: packet data went down: every connected or connecting TCP
// socket fails its next send or receive with ECONNRESET (a task blocked in
// one wakes with it) and its callback, if any, gets the error event.
void drop_connections();
// sockets.cpp: `listener` is called, in the order registered, each time
// packet data goes down (after the sockets are reset): the internet
// services break what they have in flight.  Registering twice is once.
void on_data_path_down(void (*listener)());

}  // namespace kavron::sim::net

#endif
