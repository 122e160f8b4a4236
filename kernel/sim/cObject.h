// Root of the kernel's object hierarchy: a name, the demangled class name, full name and path.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

class cObject {
  public:
    cObject() = default;
    explicit cObject(const char* name);
    cObject(const cObject&) = default;
    cObject& operator=(const cObject&) = default;
    virtual ~cObject();

    // Demangled C++ class name of the dynamic type, e.g. "cSocketRTScheduler".
    virtual const char* getClassName() const;

    const char* getName() const { return name_.c_str(); }
    void setName(const char* name) {
        name_ = name ? name : "";
        nameChanged();
    }
    // Compares lengths first, so lookups among many siblings stay cheap.
    bool hasName(std::string_view name) const { return name_ == name; }

    virtual std::string getFullName() const { return name_; }
    virtual std::string getFullPath() const { return getFullName(); }

  protected:
    // Called after every setName(): a module's name is part of the paths that find it.
    virtual void nameChanged() {}

  private:
    std::string name_;
};

// Demangled name of a type, e.g. "cSocketRTScheduler*" for a pointer type. The text stays valid
// for the life of the process.
const char* demangledTypeName(const std::type_info& type);
