// Registration of the environment's configuration options.
#include "envir/EnvirOptions.h"

#include "sim/Registration.h"

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_NETWORK, "network", CFG_FILENAME, nullptr,
                              "The network description (TOML), relative to the configuration "
                              "file that names it.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_SCHEDULER_CLASS, "scheduler-class", CFG_STRING,
                              "cFastScheduler", "The registered class name of the event scheduler.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_SIM_TIME_LIMIT, "sim-time-limit", CFG_DOUBLE, "0",
                              "Simulated-time limit in seconds; the run ends before the first "
                              "event past it. 0 means no limit.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_SIMTIME_SCALE, "simtime-scale", CFG_INT, "-12",
                              "Decimal exponent of the simulation-time unit: -12 counts "
                              "picoseconds.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_SEED_SET, "seed-set", CFG_INT, "1",
                              "Seed of the random number generators; the same seed gives the "
                              "same run.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_TRACE_FILE, "trace-file", CFG_FILENAME, nullptr,
                              "A mobility trace (SUMO FCD, ns-2 mobility) for the nodes that "
                              "follow one; the network's expressions see its node count and "
                              "extent as traceNodes, traceWidth, ...")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_USER_INTERFACE, "user-interface", CFG_STRING, "",
                              "The user interface: cmdline or gui. Empty: the graphical one when "
                              "a display is available and it is linked in, else cmdline.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_RECORD_FILE, "record-file", CFG_FILENAME, "",
                              "The run database (SQLite) that the run is recorded into as a new "
                              "run: node positions and link periods. Empty: nothing is recorded.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_RECORD_INTERVAL, "record-interval", CFG_DOUBLE, "0.2",
                              "Simulated seconds between two position samples of the recording.")
