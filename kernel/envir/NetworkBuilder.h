// Builds the network of a description: modules created through their registered factories,
// names and indices set, vectors sized, parameters bound (configuration entries override the
// description), gates made, every module registered with the simulation.
#pragma once

#include <string>
#include <utility>

#include "envir/ExpressionEvaluator.h"
#include "envir/IniConfiguration.h"
#include "envir/NetworkDescription.h"

class cModule;
class cPar;
class cSimulation;

class NetworkBuilder {
  public:
    // Largest number of modules one network may have.
    static constexpr long MAX_MODULES = 1000000;

    NetworkBuilder(cSimulation& simulation, const IniConfiguration& config,
                   ExpressionEvaluator& evaluator)
        : simulation_(simulation), config_(config), evaluator_(evaluator) {}

    // Builds the whole network and makes its top-level module the system module. A problem of
    // the description or the configuration (unknown module type, bad vector size, an expression
    // that does not evaluate) raises ConfigFileError naming the file, the line and the key;
    // errors of the modules' own constructors pass through unchanged. What was built before an
    // error stays registered with the simulation, which deletes it.
    cModule* build(const NetworkDescription& description);
    // Variables every expression sees besides the enclosing module's parameters.
    void setExtraVariables(ExpressionEvaluator::Variables variables) {
        extraVariables_ = std::move(variables);
    }

  private:
    // Where a value was written, for messages.
    struct Source {
        const std::string& file;
        int line;
    };

    cModule* createModule(const ModuleDescription& description, cModule* parent, int index,
                          int vectorSize);
    cModule* instantiate(const ModuleDescription& description);
    void bindParameters(cModule* module, const ModuleDescription& description);
    void bindParameter(cModule* module, const std::string& name, const ParameterValue& value,
                       Source source);
    void buildSubmodules(cModule* module, const ModuleDescription& description);
    int vectorSizeOf(const ModuleDescription& submodule, cModule* parent);
    ExpressionEvaluator::Variables variablesFor(const cModule* module) const;

    cSimulation& simulation_;
    const IniConfiguration& config_;
    ExpressionEvaluator& evaluator_;
    std::string descriptionFile_;
    long modulesBuilt_ = 0;
    ExpressionEvaluator::Variables extraVariables_;
};
