// One `key = value` line of a configuration file, with the place it came from.
#pragma once

#include <string>

// A file's entry (or one `--name=value` of the command line: file "").
struct ConfigEntry {
    std::string key;
    std::string value;
    std::string file;
    int line = 0;
};
