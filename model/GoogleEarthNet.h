// The network module: logs its construction and the size of group A.
#pragma once

#include "sim/kelvane.h"

class GoogleEarthNet : public cSimpleModule {
  public:
    GoogleEarthNet();
    ~GoogleEarthNet() override;

  protected:
    void initialize() override;

    int num = 0;
};
