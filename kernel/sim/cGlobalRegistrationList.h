// A process-wide registration list that is safe to use during static initialisation: its
// contents are created on first use.
#pragma once

#include "sim/cRegistrationList.h"

class cGlobalRegistrationList {
  public:
    // constexpr: the global lists are constant-initialised, so registration code may use them
    // before dynamic initialisation reaches their translation unit.
    constexpr explicit cGlobalRegistrationList(const char* name) : name_(name) {}
    ~cGlobalRegistrationList();
    cGlobalRegistrationList(const cGlobalRegistrationList&) = delete;
    cGlobalRegistrationList& operator=(const cGlobalRegistrationList&) = delete;

    cRegistrationList* getInstance();

  private:
    const char* name_;
    cRegistrationList* list_ = nullptr;
};

// The kernel's two lists: object factories and configuration option descriptors.
extern cGlobalRegistrationList classes;
extern cGlobalRegistrationList configOptions;
