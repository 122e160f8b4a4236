// kelvane-study-merge: merges one run's record into a study database, or records that the run
// failed; with --batch, every run of a batch file in one process; with --follow, each run the
// runner reports ended on standard input, while the others run. kelvane-study calls it; it
// owns the study database's schema.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>

#include "results/ResultsError.h"
#include "tools/study/Checkpointer.h"
#include "tools/study/LiveMerge.h"
#include "tools/study/MergeBatch.h"
#include "tools/study/StudyDatabase.h"

namespace {

// Exit codes, read by kelvane-study.
constexpr int EXIT_MERGED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_NOT_FINISHED = 3;
// This program, started again as the checkpoint process.
const char* const SELF = "/proc/self/exe";

std::pair<std::string, std::string> splitParam(const std::string& text) {
    size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw CLI::ValidationError("--param", "expected NAME=VALUE, not \"" + text + "\"");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

int exitCodeOf(StudyDatabase::Outcome outcome) {
    switch (outcome) {
        case StudyDatabase::Outcome::MERGED:
            return EXIT_MERGED;
        case StudyDatabase::Outcome::FAILED:
            return EXIT_FAILED;
        case StudyDatabase::Outcome::NOT_FINISHED:
            break;
    }
    return EXIT_NOT_FINISHED;
}

// One line per run of a batch or of the runner's lines, "RUN EXIT-CODE" with the exit code a
// merge of that run alone gives, printed as soon as the run's merge is committed.
void printOutcome(long run, StudyDatabase::Outcome outcome) {
    std::cout << run << ' ' << exitCodeOf(outcome) << std::endl;
}

void mergeBatch(StudyDatabase& db, const std::string& batchFile) {
    std::vector<StudyDatabase::RunReport> reports = MergeBatch::read(batchFile);
    db.deferCheckpoints();
    for (const StudyDatabase::RunReport& report : reports)
        printOutcome(report.number, db.merge(report));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Merges one run of a study into the study database.", "kelvane-study-merge");
    std::string dbFile;
    std::string study;
    StudyDatabase::RunReport report;
    std::vector<std::string> params;
    int exitCode = 0;
    app.add_option("--db", dbFile, "The study database")->required();
    CLI::Option* studyOption = app.add_option("--study", study, "The study's name");
    bool checkpointLoop = false;
    app.add_flag("--checkpoint-loop", checkpointLoop,
                 "Folds the database's log of changes into it until standard input ends (the "
                 "checkpoint process of --follow)")
        ->group("");
    std::string batchFile;
    CLI::Option* batch =
        app.add_option("--batch", batchFile, "Merges every run of this file of JSON lines");
    bool following = false;
    CLI::Option* follow =
        app.add_flag("--follow", following,
                     "Merges each run as a line of standard input reports its end")
            ->excludes(batch);
    std::vector<CLI::Option*> single = {
        app.add_option("--run", report.number, "The run's number in the study")
            ->check(CLI::NonNegativeNumber),
        app.add_option("--record", report.recordFile, "The run's record (run database)"),
        app.add_option("--log", report.logFile, "The run's log file")};
    for (CLI::Option* option : single) option->excludes(batch)->excludes(follow);
    app.add_option("--param", params, "A variable's value of the run, NAME=VALUE");
    CLI::Option* exitFlag = app.add_option("--exit-code", exitCode, "The run's exit code");
    app.add_flag("--final", report.final, "Every run has ended");
    try {
        app.parse(argc, argv);
        if (!checkpointLoop && studyOption->count() == 0) throw CLI::RequiredError("--study");
        for (const std::string& param : params) report.params.push_back(splitParam(param));
        for (CLI::Option* option : single)
            if (batch->count() == 0 && !following && !checkpointLoop && option->count() == 0)
                throw CLI::RequiredError(option->get_name() + " (or --batch or --follow)");
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    if (exitFlag->count() > 0) report.exitCode = exitCode;
    try {
        if (checkpointLoop) return Checkpointer::loop(dbFile);
        StudyDatabase db(dbFile, study);
        if (following) {
            // The writer never waits for the disk; the checkpoint process does.
            db.deferCheckpoints();
            {
                Checkpointer checkpointer(SELF, dbFile);
                LiveMerge(db, STDIN_FILENO, printOutcome).run();
            }
            return EXIT_MERGED;
        }
        if (batch->count() == 0) return exitCodeOf(db.merge(report));
        mergeBatch(db, batchFile);
        return EXIT_MERGED;
    } catch (const ResultsError& error) {
        std::cerr << "Error: " << error.what() << std::endl;
    }
    return EXIT_BAD_INPUT;
}
