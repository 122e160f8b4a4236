// The network description read from a TOML file: the top-level module and its submodules
// (type, vector size, gates, parameter values), each with the line it was written on.
#pragma once

#include <string>
#include <vector>

#include "envir/ParameterValue.h"

struct ParameterDescription {
    std::string name;
    ParameterValue value;
    int line = 0;
};

struct ModuleDescription {
    enum class SizeKind { SCALAR, NUMBER, PARAMETER };

    std::string name;
    std::string type;  // "cModule" when the file gives none
    int line = 0;
    SizeKind sizeKind = SizeKind::SCALAR;
    long sizeNumber = 0;
    std::string sizeParameter;  // a parameter of the enclosing module
    int sizeLine = 0;
    std::vector<std::string> gates;
    std::vector<ParameterDescription> parameters;
    std::vector<ModuleDescription> submodules;
};

class NetworkDescription {
  public:
    // Largest module vector a description may ask for; beyond it memory would run out first.
    static constexpr long MAX_VECTOR_SIZE = 1000000;
    // Deepest nesting of submodules.
    static constexpr int MAX_DEPTH = 32;

    // Reads and checks the file. Raises ConfigFileError naming the file, the line and the key
    // for a syntax error, an unknown key, a value of the wrong type, a bad name, a duplicate
    // module name or a bad vector size.
    static NetworkDescription load(const std::string& fileName);
    // The same from text; fileName is used in messages.
    static NetworkDescription fromText(const std::string& text, const std::string& fileName);

    const ModuleDescription& getNetwork() const { return network_; }
    const std::string& getFileName() const { return fileName_; }

  private:
    std::string fileName_;
    ModuleDescription network_;
};
