// The root object: names and the demangled class names of dynamic types.
#include "sim/cObject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

cObject::cObject(const char* name) : name_(name ? name : "") {}

cObject::~cObject() = default;

const char* cObject::getClassName() const {
    return demangledTypeName(typeid(*this));
}

namespace {
std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}
}  // namespace

const char* demangledTypeName(const std::type_info& type) {
    // Demangling allocates, so each type is demangled once; map nodes never move, so the
    // returned text stays valid for the life of the process.
    static std::unordered_map<std::type_index, std::string> cache;
    auto it = cache.find(std::type_index(type));
    if (it == cache.end()) it = cache.emplace(std::type_index(type), demangle(type.name())).first;
    return it->second.c_str();
}
