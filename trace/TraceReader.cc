// The readers' common part: the format told by the file's first bytes.
#include "trace/TraceReader.h"

#include <cctype>
#include <cstring>
#include <fstream>

#include "trace/FcdTraceReader.h"
#include "trace/Ns2TraceReader.h"
#include "trace/RunDbTraceReader.h"
#include "trace/TraceError.h"

namespace {

// Tells a trace's format from its first bytes and creates the matching reader. Only the content
// decides, so a file's name or extension plays no part.
constexpr char SQLITE_MAGIC[] = "SQLite format 3";
// Enough bytes to see past a byte-order mark and leading white space.
constexpr size_t PROBE_SIZE = 256;
constexpr unsigned char UTF8_BOM[] = {0xEF, 0xBB, 0xBF};

}  // namespace

TraceReader::~TraceReader() = default;

TraceReader::Format TraceReader::detectFormat(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw TraceError(fileName, 0, "", std::string("cannot open: ") + std::strerror(errno));
    std::string probe(PROBE_SIZE, '\0');
    // A file shorter than the probe makes this read fail, yet gcount still tells how many bytes
    // arrived; cutting the probe to that length keeps the zero padding out of the comparisons.
    in.read(probe.data(), static_cast<std::streamsize>(probe.size()));
    probe.resize(static_cast<size_t>(in.gcount()));
    // sizeof counts the terminating zero, which is also the sixteenth byte of an SQLite header, so
    // a text file that merely begins with these words doesn't match.
    if (probe.compare(0, sizeof SQLITE_MAGIC, SQLITE_MAGIC, sizeof SQLITE_MAGIC) == 0)
        return Format::RUN_DB;
    size_t at = 0;
    if (probe.compare(0, sizeof UTF8_BOM, reinterpret_cast<const char*>(UTF8_BOM),
                      sizeof UTF8_BOM) == 0)
        at = sizeof UTF8_BOM;
    while (at < probe.size() && std::isspace(static_cast<unsigned char>(probe[at]))) ++at;
    if (at < probe.size() && probe[at] == '<') return Format::FCD;
    // ns-2 files have no signature, so whatever is left lands here, even an empty file.
    return Format::NS2;
}

const char* TraceReader::formatName(Format format) {
    switch (format) {
        case Format::FCD:
            return "SUMO FCD";
        case Format::NS2:
            return "ns-2 mobility";
        case Format::RUN_DB:
            return "run database";
    }
    // Reached only by a value outside the enumeration, since each format returns above.
    return "";
}

std::unique_ptr<TraceReader> TraceReader::open(const std::string& fileName) {
    switch (detectFormat(fileName)) {
        case Format::FCD:
            return std::make_unique<FcdTraceReader>(fileName);
        case Format::NS2:
            return std::make_unique<Ns2TraceReader>(fileName);
        case Format::RUN_DB:
            return std::make_unique<RunDbTraceReader>(fileName);
    }
    return nullptr;
}
