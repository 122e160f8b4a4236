// The window's Tcl code, compiled into the library from kernel/gui/tcl at build time.
#pragma once

#include <span>
#include <string_view>

class EmbeddedTcl {
  public:
    struct File {
        const char* name;
        std::string_view text;
    };
    // In the order they must be evaluated.
    static std::span<const File> files();
};
