// The configuration options the environment registers and reads.
#pragma once

// Declares the handles by which code names the environment's options when reading them;
// EnvirOptions.cc registers an option for each under the same identifier.
class cConfigOption;

extern cConfigOption* CFGID_NETWORK;
extern cConfigOption* CFGID_SCHEDULER_CLASS;
extern cConfigOption* CFGID_SIM_TIME_LIMIT;
extern cConfigOption* CFGID_SIMTIME_SCALE;
extern cConfigOption* CFGID_SEED_SET;
extern cConfigOption* CFGID_TRACE_FILE;
extern cConfigOption* CFGID_USER_INTERFACE;
extern cConfigOption* CFGID_RECORD_FILE;
extern cConfigOption* CFGID_RECORD_INTERVAL;
