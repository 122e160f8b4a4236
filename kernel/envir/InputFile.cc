// Reading a configuration or network file whole, checked to be a regular file within the limit.
#include "envir/InputFile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "envir/ConfigFileError.h"

namespace {

constexpr size_t READ_CHUNK_BYTES = 1u << 16;

ConfigFileError tooLarge(const std::string& fileName, const std::string& failure) {
    return ConfigFileError(fileName, 0,
                           failure + ": larger than the limit of " + InputFile::MAX_BYTES_TEXT);
}

}  // namespace

std::string InputFile::read(const std::string& fileName, const std::string& failure) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(fileName, error);
    if (error || !std::filesystem::exists(status)) throw ConfigFileError(fileName, 0, failure);
    if (!std::filesystem::is_regular_file(status))
        throw ConfigFileError(fileName, 0, failure + ": not a regular file");
    std::uintmax_t size = std::filesystem::file_size(fileName, error);
    if (!error && size > MAX_BYTES) throw tooLarge(fileName, failure);
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw ConfigFileError(fileName, 0, failure);
    // Read in pieces and counted, since the file may grow after it was looked at.
    std::string text;
    char chunk[READ_CHUNK_BYTES];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(in.gcount()));
        if (text.size() > MAX_BYTES) throw tooLarge(fileName, failure);
    }
    if (in.bad()) throw ConfigFileError(fileName, 0, failure);
    return text;
}
