// The network module: logs its construction and the size of group A.
#include "model/GoogleEarthNet.h"

REGISTER_MODULE_TYPE(GoogleEarthNet)

GoogleEarthNet::GoogleEarthNet() : cSimpleModule(0) {
    // A factory may run without a simulation (type listings); there is no log then.
    if (cEnvir* env = cSimulation::getActiveEnvir()) *env << "GoogleEarthNet::GoogleEarthNet()";
}

GoogleEarthNet::~GoogleEarthNet() = default;

void GoogleEarthNet::initialize() {
    num = par("noofhostsinA").intValue();
    *cSimulation::getActiveEnvir() << num;
}
