// Building the modules of a network description, with the configuration's parameter values.
#include "envir/NetworkBuilder.h"

#include <cmath>
#include <memory>

#include "envir/ConfigFileError.h"
#include "sim/cModule.h"
#include "sim/cObjectFactory.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

// Turns a network description into a tree of live modules, depth first from the network module
// down. A module is created, named, handed to its owner, registered, then given its parameters and
// gates, and only after that are its submodules built. The order matters because submodules read
// the enclosing module's parameters for their expressions and vector sizes. Where the
// configuration and the description both set a parameter, only the configuration's value is bound.
// A problem in the description ends the build at once with a ConfigFileError.
cModule* NetworkBuilder::build(const NetworkDescription& description) {
    descriptionFile_ = description.getFileName();
    modulesBuilt_ = 0;
    return createModule(description.getNetwork(), nullptr, 0, -1);
}

cModule* NetworkBuilder::createModule(const ModuleDescription& description, cModule* parent,
                                      int index, int vectorSize) {
    // Checked before the module is created, because nested vectors multiply: 100 elements in each
    // of 100 in each of 100 come to 1010100 modules with the enclosing ones. The millionth module
    // still passes and the next one throws.
    if (++modulesBuilt_ > MAX_MODULES)
        throw ConfigFileError(
            descriptionFile_, description.line,
            "the network has more than " + std::to_string(MAX_MODULES) + " modules");
    std::unique_ptr<cModule> owned(instantiate(description));
    cModule* module = owned.get();
    module->setNameAndIndex(description.name.c_str(), index, vectorSize);
    // Ownership passes to the parent, or to the simulation for the top module. The raw pointer
    // serves the remaining steps, and a later throw no longer deletes the module here.
    if (parent)
        parent->insertSubmodule(owned.release());
    else
        simulation_.setSystemModule(owned.release());
    simulation_.registerModule(module);
    // Needs the name, index and parent set above, since configuration entries are matched against
    // the full path.
    bindParameters(module, description);
    for (const std::string& gate : description.gates) module->addGate(gate.c_str());
    buildSubmodules(module, description);
    return module;
}

cModule* NetworkBuilder::instantiate(const ModuleDescription& description) {
    const cObjectFactory* factory = cObjectFactory::find(description.type.c_str());
    try {
        // With no factory, this call is made for the exception it raises, whose text is rethrown
        // with the description's file and line.
        if (!factory) cObjectFactory::createOne(description.type.c_str());  // the kernel's text
    } catch (const cRuntimeError& error) {
        throw ConfigFileError(descriptionFile_, description.line, error.what());
    }
    if (!factory || !factory->isModuleType())
        throw ConfigFileError(descriptionFile_, description.line,
                              "'" + description.type + "' is not a module type");
    // Kept outside the try block so that an error from the module's own constructor keeps its type
    // and text.
    cObject* object = factory->createOne();
    auto* module = dynamic_cast<cModule*>(object);
    if (!module) {
        // Nothing owns the object yet, so it must be deleted before the throw.
        delete object;
        throw ConfigFileError(descriptionFile_, description.line,
                              "'" + description.type + "' does not create a module");
    }
    return module;
}

void NetworkBuilder::bindParameters(cModule* module, const ModuleDescription& description) {
    std::string path = module->getFullPath();
    for (const ParameterDescription& parameter : description.parameters) {
        // An overridden value is skipped, not bound and replaced later, so an overridden
        // expression is never evaluated.
        if (config_.findParameterEntry(path, parameter.name)) continue;
        bindParameter(module, parameter.name, parameter.value, {descriptionFile_, parameter.line});
    }
    // Also covers parameters that the description does not mention: a matching entry is enough to
    // create one.
    for (const std::string& name : config_.parameterNamesFor(path)) {
        const ConfigEntry* entry = config_.findParameterEntry(path, name);
        bindParameter(module, name, ParameterValue::fromConfigText(entry->value),
                      {entry->file, entry->line});
    }
}

void NetworkBuilder::bindParameter(cModule* module, const std::string& name,
                                   const ParameterValue& value, Source source) {
    cPar& par = module->addPar(name.c_str());
    switch (value.getKind()) {
        case ParameterValue::Kind::BOOL:
            par.setBoolValue(value.boolValue());
            return;
        case ParameterValue::Kind::INT:
            par.setLongValue(value.longValue());
            return;
        case ParameterValue::Kind::DOUBLE:
            par.setDoubleValue(value.doubleValue());
            return;
        case ParameterValue::Kind::STRING:
            par.setStringValue(value.text().c_str());
            return;
        case ParameterValue::Kind::EXPRESSION:
            break;
    }
    try {
        // The result is stored as a double even when it is whole, so an expression giving 6 makes
        // a DOUBLE parameter; vectorSizeOf accepts that as a size.
        par.setDoubleValue(evaluator_.evaluate(value.text(), variablesFor(module)));
    } catch (const std::runtime_error& error) {
        throw ConfigFileError(source.file, source.line,
                              "parameter '" + name + "' of '" + module->getFullPath() +
                                  "': cannot evaluate \"" + value.text() + "\": " + error.what());
    }
}

// An expression sees the numeric parameters of the enclosing module and its own `index`.
ExpressionEvaluator::Variables NetworkBuilder::variablesFor(const cModule* module) const {
    ExpressionEvaluator::Variables variables = extraVariables_;
    // Only the direct parent is consulted, not modules further up. Its parameters are complete by
    // now, since createModule binds them before building submodules. Boolean and string parameters
    // are left out.
    if (cModule* parent = module->getParentModule()) {
        for (int i = 0; i < parent->getNumParams(); ++i) {
            cPar& par = parent->par(i);
            if (par.getType() == cPar::Type::INT)
                variables.emplace_back(par.getName(), static_cast<double>(par.longValue()));
            else if (par.getType() == cPar::Type::DOUBLE)
                variables.emplace_back(par.getName(), par.doubleValue());
        }
    }
    variables.emplace_back("index", module->getIndex());
    return variables;
}

void NetworkBuilder::buildSubmodules(cModule* module, const ModuleDescription& description) {
    for (const ModuleDescription& submodule : description.submodules) {
        if (submodule.sizeKind == ModuleDescription::SizeKind::SCALAR) {
            createModule(submodule, module, 0, -1);
            continue;
        }
        int size = vectorSizeOf(submodule, module);
        // Each element gets its own parameters, so an expression using `index` differs between
        // them. Size 0 creates nothing, and size 1 is still a vector, unlike a scalar, which is
        // passed size -1.
        for (int i = 0; i < size; ++i) createModule(submodule, module, i, size);
    }
}

int NetworkBuilder::vectorSizeOf(const ModuleDescription& submodule, cModule* parent) {
    // A literal size was range-checked when the description was read.
    if (submodule.sizeKind == ModuleDescription::SizeKind::NUMBER)
        return static_cast<int>(submodule.sizeNumber);
    std::string what =
        "vector size '" + submodule.sizeParameter + "' of submodule '" + submodule.name + "': ";
    if (!parent->hasPar(submodule.sizeParameter.c_str()))
        throw ConfigFileError(descriptionFile_, submodule.sizeLine,
                              what + "'" + parent->getFullPath() + "' has no parameter '" +
                                  submodule.sizeParameter + "'");
    const cPar& par = parent->par(submodule.sizeParameter.c_str());
    // A boolean or string parameter becomes -1, so it fails the range check below and gets the
    // same message.
    double size = par.isNumeric()
                      ? (par.getType() == cPar::Type::INT ? static_cast<double>(par.longValue())
                                                          : par.doubleValue())
                      : -1;
    // Comparing with the floor rejects 2.5 and also NaN, which differs from itself; infinity fails
    // the upper bound. A double of 3.0 passes and gives 3.
    if (size < 0 || size != std::floor(size) || size > NetworkDescription::MAX_VECTOR_SIZE)
        throw ConfigFileError(descriptionFile_, submodule.sizeLine,
                              what + "parameter '" + par.getFullPath() + "' = " + par.str() +
                                  " is not an integer in 0.." +
                                  std::to_string(NetworkDescription::MAX_VECTOR_SIZE));
    return static_cast<int>(size);
}
