// Fuzz target: the network description (TOML) and configuration (INI) loaders either load the
// text or raise an error that names the file and a line within it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "envir/ConfigFileError.h"
#include "envir/IniConfiguration.h"
#include "envir/NetworkDescription.h"
#include "sim/ExecuteOnStartup.h"

namespace {

constexpr const char* DESCRIPTION_FILE = "fuzz.toml";
constexpr const char* CONFIG_FILE = "fuzz.ini";
constexpr const char* CONFIG_NAME = "Calm";

// The first byte chooses the loader and, for the configuration, whether a [Config] is selected.
enum Mode : uint8_t { DESCRIPTION = 0, CONFIG_GENERAL = 1, CONFIG_NAMED = 2, NUM_MODES = 3 };

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view message) {
    std::fprintf(stderr, "invariant broken: %s\nmessage: %.*s\ninput:\n%.*s\n", what,
                 static_cast<int>(message.size()), message.data(), static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

// Lines a position can name: every line of the text, and the one after a final line end.
int lineCount(std::string_view text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Something the whole file lacks (the [network] table, a selected [Config NAME]) has no line.
bool isMissingPart(const ConfigFileError& error) {
    return error.getLine() == 0 && error.getText().starts_with("no ");
}

void checkError(const ConfigFileError& error, const std::string& file, std::string_view text) {
    std::string_view message = error.what();
    if (error.getFile() != file) fail("error names another file", text, message);
    if (isMissingPart(error)) return;
    if (error.getLine() < 1 || error.getLine() > lineCount(text))
        fail("error names no line of the text", text, message);
    std::string prefix = file + ":" + std::to_string(error.getLine()) + ": ";
    if (message.substr(0, prefix.size()) != prefix) fail("message lacks file:line", text, message);
    if (error.getText().empty()) fail("empty error text", text, message);
}

template <typename Load>
void loadOrExplain(const std::string& file, std::string_view text, Load load) {
    try {
        load();
    } catch (const ConfigFileError& error) {
        checkError(error, file, text);
    } catch (const std::exception& error) {
        fail("an error that is not a file error", text, error.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = (ExecuteOnStartup::executeAll(), true);
    (void)registered;
    if (size == 0) return 0;
    auto mode = static_cast<Mode>(data[0] % NUM_MODES);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode == DESCRIPTION) {
        loadOrExplain(DESCRIPTION_FILE, text,
                      [&] { NetworkDescription::fromText(text, DESCRIPTION_FILE); });
    } else {
        std::string configName = mode == CONFIG_NAMED ? CONFIG_NAME : "";
        loadOrExplain(CONFIG_FILE, text,
                      [&] { IniConfiguration::fromText(text, CONFIG_FILE, configName); });
    }
    return 0;
}
