// A module of the network: identity, place in the hierarchy, parameters, gates, display string.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cDisplayString.h"
#include "sim/cGate.h"
#include "sim/cObject.h"
#include "sim/cPar.h"

class cSimulation;

class cModule : public cObject {
  public:
    cModule();
    // Deletes the submodules, newest first, then leaves its parent's list and gives up its id.
    // A derived destructor runs first and may still cancelAndDelete its own messages.
    ~cModule() override;
    cModule(const cModule&) = delete;
    cModule& operator=(const cModule&) = delete;

    // Unique and positive once the module is registered with a simulation; 0 before.
    int getId() const { return id_; }
    // Index in its module vector; 0 for a module that is not in a vector.
    int getIndex() const { return index_; }
    int getVectorSize() const { return vectorSize_; }
    bool isVector() const { return vectorSize_ >= 0; }
    // "AMobile[3]" for a vector element, the plain name otherwise.
    std::string getFullName() const override;
    // "GoogleEarthNet.AMobile[3]": full names from the top-level module down.
    std::string getFullPath() const override;

    cModule* getParentModule() const { return parent_; }
    const std::vector<cModule*>& getSubmodules() const { return submodules_; }
    // The submodule with this name, or null: index -1 finds a scalar submodule, an index >= 0
    // that element of a module vector.
    cModule* getSubmodule(const char* name, int index = -1) const;
    cModule* getSubmodule(std::string_view name, int index) const;

    // The parameter of that name; raises cRuntimeError naming the module when there is none.
    cPar& par(const char* name);
    const cPar& par(const char* name) const;
    bool hasPar(const char* name) const;
    int getNumParams() const { return static_cast<int>(params_.size()); }
    cPar& par(int i) { return *params_[static_cast<size_t>(i)]; }

    // The scalar gate of that name; raises cRuntimeError naming the module when there is none.
    cGate* gate(const char* name);
    bool hasGate(const char* name) const;
    cGate* gate(int id) const;
    int getNumGates() const { return static_cast<int>(gates_.size()); }

    cDisplayString& getDisplayString() { return displayString_; }
    const cDisplayString& getDisplayString() const { return displayString_; }

    // Shows a note over the module in a graphical interface (handed to the environment).
    void bubble(const char* text);
    // Raises cRuntimeError with the printf-formatted text.
    [[noreturn]] void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    cSimulation* getSimulation() const { return simulation_; }

    // Called once by the kernel after the whole network is built, before the first event.
    virtual void initialize() {}
    // Runs initialize() on this module, then on every submodule (pre-order), each with itself
    // as the simulation's context module.
    void callInitialize();

    // Network building (used by the environment's network builder).
    void setNameAndIndex(const char* name, int index, int vectorSize);
    void insertSubmodule(cModule* child);
    // Adds a parameter (unset: reads as 0.0) and returns it; an existing parameter of that name
    // is returned instead, so a later value replaces an earlier one.
    cPar& addPar(const char* name);
    // Adds a scalar gate; its id is its position (0, 1, ...). A second gate of the same name is
    // an error.
    cGate* addGate(const char* name);

    // True for event-driven modules (cSimpleModule), which can receive messages.
    bool isSimple() const { return simple_; }

  protected:
    void nameChanged() override;

  private:
    friend class cSimulation;
    friend class cSimpleModule;

    const cPar* findPar(const char* name) const;
    cGate* findGate(const char* name) const;

    // What the event loop reads for every event, in the object's first cache line.
    cSimulation* simulation_ = nullptr;
    bool simple_ = false;
    int id_ = 0;
    int index_ = 0;
    int vectorSize_ = -1;
    cModule* parent_ = nullptr;
    std::vector<cModule*> submodules_;
    std::vector<std::unique_ptr<cPar>> params_;
    std::vector<std::unique_ptr<cGate>> gates_;
    cDisplayString displayString_;
};
