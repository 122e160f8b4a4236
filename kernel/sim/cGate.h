// A scalar input gate of a module; direct sends name it as their destination.
#pragma once

#include <string>

#include "sim/cObject.h"

class cModule;

class cGate : public cObject {
  public:
    cGate(const char* name, cModule* owner, int id);

    cModule* getOwnerModule() const { return owner_; }
    int getId() const { return id_; }
    std::string getFullPath() const override;

  private:
    cModule* owner_;
    int id_;
};
