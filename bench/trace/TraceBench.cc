// Trace parsing speed: a few hundred vehicles over an hour written as SUMO FCD (with every
// attribute SUMO writes), as ns-2 mobility and as a run database; each read by our reader, by
// the summarising pass and by the replay stream, beside a bare read of the same file (libxml2's
// reader alone, lines alone, the SQL query alone). Also the peak memory of the replay.
#include <libxml/xmlreader.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "results/RunDatabase.h"
#include "trace/TraceReader.h"
#include "trace/TraceStream.h"
#include "trace/TraceSummary.h"

namespace {

constexpr int DEFAULT_VEHICLES = 300;
constexpr int DEFAULT_SECONDS = 3600;
// Matches the one-second spacing of the samples written below, so a replay asks for vehicles times
// duration positions, the same number the rates are divided by.
constexpr double REPLAY_STEP = 1.0;
constexpr double SPEED = 13.9;  // m/s, 50 km/h
// Selects run 1, the single run that writeRunDb records. bareRows reads columns by their place in
// this list, so the order of the selected columns matters.
constexpr const char* RUN_SQL =
    "SELECT node.path, position.t, position.x, position.y, position.rowid FROM position "
    "JOIN node ON node.run = position.run AND node.id = position.node "
    "WHERE position.run = 1 ORDER BY position.t, position.node";

// Runs the work once, without repeats or averaging; the traces have to be long enough for a single
// pass to give a steady figure.
double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Vehicle v drives around a 1 km square at constant speed, starting a quarter apart.
void positionOf(int v, int t, double& x, double& y) {
    // The remainder keeps the distance within the 4000 m loop, so side stays in 0 to 3 and indexes
    // both tables. For v = 1 and t = 60 it is 250 + 834 = 1084, which gives side 1 and d = 84, the
    // point (1000, 84), and (1001, 85) after the offsets.
    double along = std::fmod(v * 250.0 + t * SPEED, 4000.0);
    int side = static_cast<int>(along / 1000.0);
    double d = along - side * 1000.0;
    const double xs[] = {d, 1000, 1000 - d, 0};
    const double ys[] = {0, d, 1000, 1000 - d};
    // Vehicles 16 numbers apart share a place on the loop, because 16 * 250 = 4000; these small
    // constant offsets keep them from lying exactly on top of each other.
    x = xs[side] + v % 7;
    y = ys[side] + v % 5;
}

void writeFcd(const std::string& path, int vehicles, int duration) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fcd-export>\n";
    char line[256];
    for (int t = 0; t < duration; ++t) {
        std::snprintf(line, sizeof line, "    <timestep time=\"%d.00\">\n", t);
        out << line;
        for (int v = 0; v < vehicles; ++v) {
            double x = 0;
            double y = 0;
            positionOf(v, t, x, y);
            // Position and lane only need plausible values: pos wraps every 200 m and v % 40
            // spreads the vehicles over 40 lane names, neither being tied to x and y.
            std::snprintf(line, sizeof line,
                          "        <vehicle id=\"veh%d\" x=\"%.2f\" y=\"%.2f\" angle=\"90.00\" "
                          "type=\"DEFAULT_VEHTYPE\" speed=\"13.90\" pos=\"%.2f\" lane=\"E%d_0\" "
                          "slope=\"0.00\"/>\n",
                          v, x, y, std::fmod(t * SPEED, 200.0), v % 40);
            out << line;
        }
        out << "    </timestep>\n";
    }
    out << "</fcd-export>\n";
}

// Start positions come first, then the movements in time order. The file has vehicles * (duration
// + 1) lines: two per vehicle for the start and one for each of the duration - 1 moves.
void writeNs2(const std::string& path, int vehicles, int duration) {
    std::ofstream out(path);
    char line[256];
    for (int v = 0; v < vehicles; ++v) {
        double x = 0;
        double y = 0;
        positionOf(v, 0, x, y);
        std::snprintf(line, sizeof line, "$node_(%d) set X_ %.2f\n$node_(%d) set Y_ %.2f\n", v, x,
                      v, y);
        out << line;
    }
    // A move issued at t aims at the position for t + 1, so the last one starts at duration - 2.
    // With a duration of 3, the moves at 0 and 1 lead to the positions at 1 and 2, the same last
    // instant as in the other two formats.
    for (int t = 0; t + 1 < duration; ++t)
        for (int v = 0; v < vehicles; ++v) {
            double x = 0;
            double y = 0;
            positionOf(v, t + 1, x, y);
            std::snprintf(line, sizeof line, "$ns_ at %d.0 \"$node_(%d) setdest %.2f %.2f %.2f\"\n",
                          t, v, x, y, SPEED);
            out << line;
        }
}

void writeRunDb(const std::string& path, int vehicles, int duration) {
    RunDatabase db(path);
    RunDatabase::RunInfo info;
    info.network = "bench";
    info.config = "";
    info.startedAt = "2026-01-01T00:00:00.000Z";
    info.recordInterval = 1;
    info.scheduler = "cFastScheduler";
    db.startRun(info);
    // Node ids start at 1, and the positions below must use the same v + 1, since RUN_SQL joins
    // the two tables on the id.
    for (int v = 0; v < vehicles; ++v)
        db.addNode({v + 1, "Bench.node[" + std::to_string(v) + "]", "", "mobile", "ffffff"});
    for (int t = 0; t < duration; ++t) {
        for (int v = 0; v < vehicles; ++v) {
            double x = 0;
            double y = 0;
            positionOf(v, t, x, y);
            db.addPosition(v + 1, t, x, y, std::nullopt, std::nullopt);
        }
        // One commit per simulated second, after the positions of all vehicles for that second.
        db.commit({static_cast<double>(t), 0, 0});
    }
    db.finishRun({static_cast<double>(duration), 0, 0}, "2026-01-01T01:00:00.000Z", "limit");
}

// Provisional records are read but left out of the count, and the reader's rate is computed from
// this count instead of the nominal number of samples.
long readerRecords(const std::string& path) {
    std::unique_ptr<TraceReader> reader = TraceReader::open(path);
    TraceRecord record;
    long records = 0;
    while (reader->next(record)) records += record.provisional ? 0 : 1;
    return records;
}

long bareXmlElements(const std::string& path) {
    xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET);
    long elements = 0;
    // The read returns 1 while there are nodes; the end of the document and a parse error both
    // give another value and end the loop. End tags and text are passed over without being
    // counted.
    while (xmlTextReaderRead(reader) == 1)
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT) ++elements;
    xmlFreeTextReader(reader);
    return elements;
}

long bareLines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    long lines = 0;
    while (std::getline(in, line)) ++lines;
    return lines;
}

long bareRows(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, RUN_SQL, -1, &statement, nullptr);
    long rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // The path and x are fetched and dropped, so that the time includes getting values out of
        // SQLite and not just stepping through rows.
        sqlite3_column_text(statement, 0);
        sqlite3_column_double(statement, 2);
        ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Peak resident memory in kB since the last reset.
long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    // Takes the first word of each line as the key and skips the rest of that line. If the entry
    // is not there, as on a system without /proc, the result is 0.
    while (status >> key) {
        if (key == "VmHWM:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void resetPeak() {
    // On Linux, writing 5 here sets the peak back to the current resident size. The temporary
    // stream is flushed and closed at the end of the statement, so the reset has been requested
    // before the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void replay(const std::string& path, int duration) {
    // Construction happens inside the timed call, so whatever the stream does to open the file
    // counts towards the replay rate and its peak memory.
    TraceStream stream(path);
    size_t nodes = stream.getSummary().getNodes().size();
    TraceTrack::Position position;
    for (double t = 0; t < duration; t += REPLAY_STEP) {
        // The order within a step matters: advance the stream to t, ask each track for its
        // position at t, and only then drop what lies before t. Time only moves forward, so no
        // later step asks for the dropped part.
        stream.advanceTo(t);
        for (size_t i = 0; i < nodes; ++i) {
            TraceTrack& track = stream.getTrack(static_cast<int>(i));
            track.positionAt(t, position);
            track.dropBefore(t);
        }
    }
}

void measure(const char* format, const std::string& path, long samples, const char* bareName,
             const std::function<long()>& bare, int duration) {
    long records = 0;
    double read = seconds([&] { records = readerRecords(path); });
    double bareTime = seconds([&] { bare(); });
    double scan = seconds([&] { TraceSummary::scan(path); });
    // The earlier passes may have pushed the peak up, so it is reset just before the replay. The
    // first reading is then the memory already resident, and the printed difference is what the
    // replay added on top.
    resetPeak();
    long before = peakKilobytes();
    double played = seconds([&] { replay(path, duration); });
    long peak = peakKilobytes();
    double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    // Apart from the reader, each rate divides the nominal samples by the time, even where the
    // bare pass counts lines or elements, so the figures share one unit: 1,080,000 samples in 0.5
    // s print as 2,160,000 samples/s.
    std::printf(
        "%s (%.1f MB, %ld samples): reader %.0f samples/s, bare %s %.0f samples/s, "
        "summary %.0f samples/s, replay %.0f samples/s, replay peak %ld kB over %ld kB\n",
        format, megabytes, samples, static_cast<double>(records) / read, bareName,
        static_cast<double>(samples) / bareTime, static_cast<double>(samples) / scan,
        static_cast<double>(samples) / played, peak - before, before);
}

}  // namespace

int main(int argc, char** argv) {
    int vehicles = argc > 1 ? std::atoi(argv[1]) : DEFAULT_VEHICLES;
    int duration = argc > 2 ? std::atoi(argv[2]) : DEFAULT_SECONDS;
    // A writable array, because mkdtemp replaces the six X characters in place with the unique
    // part of the name.
    char folderTemplate[] = "/tmp/kv-bench-trace-XXXXXX";
    std::string folder = mkdtemp(folderTemplate);
    std::string fcd = folder + "/trace.fcd.xml";
    std::string ns2 = folder + "/trace.ns2";
    std::string runDb = folder + "/trace.db";
    writeFcd(fcd, vehicles, duration);
    writeNs2(ns2, vehicles, duration);
    writeRunDb(runDb, vehicles, duration);
    // The cast comes before the multiplication, so the product is computed as long and not as int.
    long samples = static_cast<long>(vehicles) * duration;
    std::printf("trace of %d vehicles over %d s, one sample per second\n", vehicles, duration);
    measure(
        "fcd", fcd, samples, "libxml2 reader", [&] { return bareXmlElements(fcd); }, duration);
    measure(
        "ns2", ns2, samples, "line read", [&] { return bareLines(ns2); }, duration);
    measure(
        "rundb", runDb, samples, "SQL query", [&] { return bareRows(runDb); }, duration);
    std::filesystem::remove_all(folder);
    return 0;
}
