// The user interfaces linked into the program, by name; each interface library registers
// itself at start-up with REGISTER_USER_INTERFACE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/ExecuteOnStartup.h"

class EnvirBase;

class UserInterfaceRegistry {
  public:
    using Factory = std::unique_ptr<EnvirBase> (*)();
    using Probe = bool (*)();
    struct Entry {
        std::string name;  // as given to `-u` / `user-interface`, e.g. "cmdline", "gui"
        bool graphical;    // needs a display; chosen by default when one is available
        Factory create;
        Probe canStart;  // whether it can start here (e.g. the display really answers)
    };

    static void add(const char* name, bool graphical, Factory create, Probe canStart);
    // The interface of that name, or null.
    static const Entry* find(const std::string& name);
    static const std::vector<Entry>& all();

    // The interface to use for `user-interface` = `requested`: that name when given, else a
    // graphical one when a display is available and it can start, else "cmdline". Null when
    // none fits.
    static const Entry* choose(const std::string& requested, bool displayAvailable);

  private:
    static std::vector<Entry>& entries();
};

#define KV_UI_CONCAT_(a, b) a##b
#define KV_UI_CONCAT(a, b) KV_UI_CONCAT_(a, b)

// Registers CLASS (derived from EnvirBase, default-constructible) under NAME at start-up;
// CLASS::canStart() (EnvirBase's answers true) tells whether the default may pick it.
#define REGISTER_USER_INTERFACE(CLASS, NAME, GRAPHICAL)                                   \
    namespace {                                                                           \
    std::unique_ptr<EnvirBase> KV_UI_CONCAT(createUi_, CLASS)() {                         \
        return std::make_unique<CLASS>();                                                 \
    }                                                                                     \
    void KV_UI_CONCAT(registerUi_, CLASS)() {                                             \
        UserInterfaceRegistry::add(NAME, GRAPHICAL, KV_UI_CONCAT(createUi_, CLASS),       \
                                   &CLASS::canStart);                                     \
    }                                                                                     \
    ExecuteOnStartup KV_UI_CONCAT(onStartupUi_, CLASS)(KV_UI_CONCAT(registerUi_, CLASS)); \
    }
