// Short macros that register module types, classes and global options at start-up.
#pragma once

#include <typeinfo>

#include "sim/ExecuteOnStartup.h"
#include "sim/cConfigOption.h"
#include "sim/cGlobalRegistrationList.h"
#include "sim/cObjectFactory.h"

// Each registering macro generates a function that does the registration and a static
// ExecuteOnStartup object that queues it, so one line at namespace scope in a source file is
// enough. Nothing reaches `classes` or `configOptions` until executeAll() runs the queue, and an
// option's ID pointer stays null until then. The helpers sit in an unnamed namespace and get their
// names by pasting a prefix to the argument, so different source files cannot clash.
#define KV_CONCAT_(a, b) a##b
// The extra level lets arguments that are macros expand first; ## alone would paste their names
// unexpanded.
#define KV_CONCAT(a, b) KV_CONCAT_(a, b)

// Registers CLASS in `classes` under its demangled class name with the given kind.
#define KV_REGISTER_FACTORY_(CLASS, KIND)                                                \
    namespace {                                                                          \
    cObject* KV_CONCAT(create_, CLASS)() {                                               \
        return new CLASS();                                                              \
    }                                                                                    \
    void KV_CONCAT(register_, CLASS)() {                                                 \
        classes.getInstance()->add(new cObjectFactory(demangledTypeName(typeid(CLASS)),  \
                                                      KV_CONCAT(create_, CLASS), KIND)); \
    }                                                                                    \
    ExecuteOnStartup KV_CONCAT(onStartup_, CLASS)(KV_CONCAT(register_, CLASS));          \
    }

// CLASS must be a plain identifier, as it is pasted into names: Foo gives create_Foo, but a
// qualified ns::Foo would not compile. It must also be complete, derive from cObject and have a
// default constructor.
#define REGISTER_MODULE_TYPE(CLASS) KV_REGISTER_FACTORY_(CLASS, "module")
// Same requirements as above; the null kind is what sets these entries apart from module types.
#define REGISTER_CLASS(CLASS) KV_REGISTER_FACTORY_(CLASS, nullptr)

// Defines `cConfigOption* ID` and registers a global option in `configOptions`.
#define REGISTER_GLOBAL_CONFIG_OPTION(ID, NAME, TYPE, DEFAULT, DESCRIPTION)                     \
    cConfigOption* ID = nullptr;                                                                \
    namespace {                                                                                 \
    void KV_CONCAT(register_, ID)() {                                                           \
        ID = new cConfigOption(NAME, true, cConfigOption::TYPE, nullptr, DEFAULT, DESCRIPTION); \
        configOptions.getInstance()->add(ID);                                                   \
    }                                                                                           \
    ExecuteOnStartup KV_CONCAT(onStartup_, ID)(KV_CONCAT(register_, ID));                       \
    }
