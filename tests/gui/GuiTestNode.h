// A module for the window's tests: shows a position given as text (possibly none or no number),
// moves, and sends bubbles and log text at a chosen rate; can raise an error at a given time.
#pragma once

#include <string>

#include "sim/cSimpleModule.h"

class cMessage;

class GuiTestNode : public cSimpleModule {
  public:
    ~GuiTestNode() override;

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;

  private:
    double doubleParameter(const char* name, double fallback);
    std::string stringParameter(const char* name);
    void step();

    cMessage* timer_ = nullptr;
    double period_ = 0;
    double x_ = 0;
    double dx_ = 0;
    bool moves_ = false;
    std::string bubble_;
    long bubblesPerStep_ = 0;
    std::string log_;
    double failAt_ = 0;
};
