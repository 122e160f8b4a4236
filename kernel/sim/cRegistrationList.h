// An ordered list of registered objects (factories, option descriptors), looked up by name.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/cObject.h"

class cRegistrationList {
  public:
    explicit cRegistrationList(const char* name) : name_(name) {}

    // Takes ownership. A second object of the same name raises cRuntimeError.
    void add(cObject* obj);
    // The object of that name, or null.
    cObject* find(const char* name) const;
    int size() const { return static_cast<int>(items_.size()); }
    cObject* get(int i) const { return items_[static_cast<size_t>(i)].get(); }
    const char* getName() const { return name_.c_str(); }

  private:
    std::string name_;
    std::vector<std::unique_ptr<cObject>> items_;
    std::unordered_map<std::string, cObject*> byName_;
};
