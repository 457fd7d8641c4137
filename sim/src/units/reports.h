// The platform's reports to the queues that the application registers with
// kAPI_UrcRefRegister (neutral header: std types only).  Every report is one
// message: msg_id its kind, arg1 the text's length, arg2 as the kind says,
// arg3 the text (NUL-ended) in a block of the platform heap that the
// application releases with kAPI_Free.  The README's table lists them.
#ifndef KAVRON_SIM_REPORTS_H
#define KAVRON_SIM_REPORTS_H

#include <string>

namespace kavron::sim::reports {

enum Kind : unsigned {
    kAtAnswer = 1,  // the answer to kAPI_AtSend: information lines and the result code
    kNetwork = 2,   // an unsolicited registration report (+CREG, +CGREG, +CEREG)
    kNmea = 3,      // one NMEA sentence from the GNSS receiver
    kGnssInfo = 4,  // kAPI_GPSInfoGet (arg2 0) or kAPI_GNSSInfoGet (arg2 1)
};

// Posts to every listener that takes `kind`; the number of queues that took it.
int post(unsigned kind, int arg2, const std::string &text);
bool listening(unsigned kind);

}  // namespace kavron::sim::reports

#endif
