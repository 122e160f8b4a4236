// A module for the window's tests.
#include "GuiTestNode.h"

#include <charconv>

#include "sim/Registration.h"
#include "sim/cEnvir.h"
#include "sim/cMessage.h"
#include "sim/cSimulation.h"

REGISTER_MODULE_TYPE(GuiTestNode)

GuiTestNode::~GuiTestNode() {
    cancelAndDelete(timer_);
}

double GuiTestNode::doubleParameter(const char* name, double fallback) {
    return hasPar(name) ? par(name).doubleValue() : fallback;
}

std::string GuiTestNode::stringParameter(const char* name) {
    return hasPar(name) ? par(name).stdstringValue() : std::string();
}

void GuiTestNode::initialize() {
    std::string px = stringParameter("px");
    std::string py = stringParameter("py");
    // One given coordinate is enough to set both tags, the other then with empty text. With
    // neither, the display string is left alone.
    if (!px.empty() || !py.empty()) {
        getDisplayString().setTagArg("p", 0, px.c_str());
        getDisplayString().setTagArg("p", 1, py.c_str());
    }
    auto [end, error] = std::from_chars(px.data(), px.data() + px.size(), x_);
    // The whole text must be a number: "120" moves, while "12a" stops at the "a" and stays put, as
    // does empty text.
    moves_ = error == std::errc() && end == px.data() + px.size();
    period_ = doubleParameter("period", 0);
    dx_ = doubleParameter("dx", 0);
    bubble_ = stringParameter("bubble");
    bubblesPerStep_ = hasPar("bubbles") ? par("bubbles").longValue() : 1;
    log_ = stringParameter("log");
    failAt_ = doubleParameter("failAt", 0);
    // Without a positive period no step is scheduled here, so movement, bubbles, log text and
    // failAt depend on it.
    if (period_ > 0) {
        timer_ = new cMessage("step");
        scheduleAt(simTime() + period_, timer_);
    }
}

void GuiTestNode::handleMessage(cMessage* msg) {
    step();
    // The delivered message is scheduled again instead of allocating one per step.
    scheduleAt(simTime() + period_, msg);
}

void GuiTestNode::step() {
    // Checked only at steps: with period 1 and failAt 2.5, the error comes at 3 s.
    if (failAt_ > 0 && simTime().dbl() >= failAt_) error("test failure at %g s", simTime().dbl());
    if (moves_ && dx_ != 0) {
        x_ += dx_;
        // Only the shown position is truncated; x_ keeps its fraction, so steps of 0.4 from 10
        // show 10, 10, 11.
        getDisplayString().setTagArg("p", 0, static_cast<long>(x_));
    }
    for (long i = 0; !bubble_.empty() && i < bubblesPerStep_; ++i) bubble(bubble_.c_str());
    if (!log_.empty()) *getSimulation()->getEnvir() << log_;
}
