// A registered class: its name, a creation function and a kind ("module" for module types).
#pragma once

#include <string>

#include "sim/cObject.h"

class cObjectFactory : public cObject {
  public:
    using CreateFunc = cObject* (*)();

    // kind may be null (plain classes such as schedulers).
    cObjectFactory(const char* name, CreateFunc create, const char* kind);

    const char* getKind() const { return hasKind_ ? kind_.c_str() : nullptr; }
    bool isModuleType() const { return hasKind_ && kind_ == "module"; }
    cObject* createOne() const { return create_(); }

    // The factory registered in `classes` under that name, or null.
    static cObjectFactory* find(const char* className);
    // Creates an instance of a registered class; raises cRuntimeError for an unknown name.
    static cObject* createOne(const char* className);

  private:
    CreateFunc create_;
    bool hasKind_;
    std::string kind_;
};
