// Reading a configuration or network file whole: only a regular file, and only up to a limit,
// so that a device, a pipe or a huge file is refused with its name instead of filling memory.
#pragma once

#include <cstddef>
#include <string>

class InputFile {
  public:
    // Far above any real configuration or network description.
    static constexpr size_t MAX_BYTES = 16u << 20;
    static constexpr const char* MAX_BYTES_TEXT = "16 MiB";

    // The file's bytes. Raises ConfigFileError naming the file, starting with `failure`
    // ("cannot read the configuration file"), for a file that is missing, not a regular file,
    // larger than MAX_BYTES or unreadable.
    static std::string read(const std::string& fileName, const std::string& failure);
};
