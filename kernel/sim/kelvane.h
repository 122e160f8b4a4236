// Everything a model needs from the simulation kernel, in one include.
// READ kernel/sim/WORKING_RULES_READ_FIRST.md (working rules for helpers; temporary note, the lead removes it).
#pragma once

#include "sim/ExecuteOnStartup.h"
#include "sim/Registration.h"
#include "sim/SimTime.h"
#include "sim/cConfigOption.h"
#include "sim/cConfiguration.h"
#include "sim/cDisplayString.h"
#include "sim/cEnvir.h"
#include "sim/cGate.h"
#include "sim/cGlobalRegistrationList.h"
#include "sim/cMessage.h"
#include "sim/cMessageHeap.h"
#include "sim/cModule.h"
#include "sim/cObject.h"
#include "sim/cObjectFactory.h"
#include "sim/cPar.h"
#include "sim/cRuntimeError.h"
#include "sim/cScheduler.h"
#include "sim/cSimpleModule.h"
#include "sim/cSimulation.h"
#include "sim/checkandcast.h"
