// Checking the record file and adding the recorder module beside the network.
#include "envir/RunRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "sim/SimTime.h"
#include "sim/cModule.h"
#include "sim/cObjectFactory.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

namespace {

// Every SQLite database file starts with these 16 bytes.
constexpr std::string_view SQLITE_HEADER{"SQLite format 3\0", 16};
// The process umask still removes bits from this, so 022 gives 0644.
constexpr mode_t NEW_FILE_MODE = 0666;

std::string quoted(const std::string& file) {
    return "'" + file + "'";
}

// Returns an empty string on success. A bare file name has no parent folder, so there is nothing
// to create.
std::string createFolderOf(const std::string& file) {
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    if (folder.empty()) return "";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Tests the error code, not the return value, because create_directories also returns false
    // when the folder already exists.
    if (error)
        return "cannot create the folder " + quoted(folder.string()) + ": " + error.message();
    return "";
}

}  // namespace

std::string RunRecording::checkFile(const std::string& file) {
    std::string folderError = createFolderOf(file);
    if (!folderError.empty()) return folderError;
    // Read and write access is needed to prove the file writable and to read its header. Without
    // O_TRUNC earlier recordings survive; a missing file is created and stays behind empty.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0) return "cannot write " + quoted(file) + ": " + std::strerror(errno);
    std::array<char, SQLITE_HEADER.size()> head{};
    ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got < 0) return "cannot read " + quoted(file) + ": " + std::strerror(errno);
    // An empty file passes. One shorter than 16 bytes gives a shorter view, which cannot equal the
    // header.
    if (got > 0 && std::string_view(head.data(), static_cast<size_t>(got)) != SQLITE_HEADER)
        return quoted(file) + " is not an SQLite database";
    return "";
}

std::string RunRecording::checkInterval(double interval) {
    // Written as a negation so that NaN is refused too. The second test refuses a positive
    // interval that becomes zero when converted to SimTime.
    if (!(interval > 0) || SimTime(interval).isZero())
        return "must be a positive time of at least one unit of simulation time";
    return "";
}

cModule* RunRecording::addRecorder(cSimulation& simulation, const Settings& settings) {
    // The pointer owns the object until the cast has succeeded, so the throw below frees an object
    // that is not a module.
    std::unique_ptr<cObject> object(cObjectFactory::createOne(RECORDER_TYPE));
    auto* module = dynamic_cast<cModule*>(object.get());
    if (!module) throw cRuntimeError("'%s' does not create a module", RECORDER_TYPE);
    object.release();
    module->setNameAndIndex(RECORDER_NAME, 0, -1);
    simulation.registerModule(module);
    module->addPar("file").setStringValue(settings.file.c_str());
    module->addPar("interval").setDoubleValue(settings.interval);
    module->addPar("network").setStringValue(settings.network.c_str());
    module->addPar("config").setStringValue(settings.config.c_str());
    module->addPar("seed").setLongValue(settings.seed);
    return module;
}
