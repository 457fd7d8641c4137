// What the sockets unit and the cellular unit tell each other.  Module
// side and frame side only (no host header).  Called with the processor
// held (from a task or platform context).
#ifndef KAVRON_SIM_NET_UNITS_H
#define KAVRON_SIM_NET_UNITS_H

#include <cstdint>
#include <string>

#include "cellular_model.h"

namespace kavron::sim::net {

// cellular.cpp: the serving cell, as the network timeline's "cell" lines
// (and before the first one, the modem settings "lac" and "ci") have it:
// the location or tracking area code (16 bits) and the cell identity (28
// bits).  false while not registered (home or roaming) or without a ready
// SIM: there is no cell to report then.  What cell location answers with.
bool serving_cell(std::uint32_t &lac, std::uint32_t &ci);
// cellular.cpp: registered (home or roaming) with the SIM ready: messages
// and calls can go through.
bool registered();
// cellular.cpp: the SIM is ready (no PIN or PUK wanted, present).
bool sim_ready();
// cellular.cpp: a modem setting (cellular_model.cpp lists them).
const std::string &modem_setting(const std::string &key);

// messages.cpp: a far end's line of the network timeline (cell::is_far_end),
// in platform context.
void far_end_event(const cell::Event &e);
// messages.cpp: registration or coverage changed (held messages go out, a
// call in progress drops when the network is gone).
void registration_changed();

// cellular.cpp: whether packet data flows (the context is active).
bool data_path_up();
// sockets.cpp: packet data went down: every connected or connecting TCP
// socket fails its next send or receive with ECONNRESET (a task blocked in
// one wakes with it) and its callback, if any, gets the error event.
void drop_connections();

// sockets.cpp: the host descriptor behind the application's socket `fd`, for
// a unit that runs a protocol of its own on it (the raw SSL session), or -1
// for a descriptor that is not open.  The caller dup()s it: the socket may be
// closed meanwhile.  `connected`: a TCP socket that connected (or was accepted).
int host_descriptor(int fd, bool &connected);

// Units that hold connections of their own (the MQTT client, the web
// clients) register here, from their install(): drop_connections() calls
// every one after the sockets, with the processor held, so that each drops
// its host connections abruptly (no orderly goodbye to the server).  A
// function registered twice is called once.
void on_data_path_down(void (*fn)());

}  // namespace kavron::sim::net

#endif
