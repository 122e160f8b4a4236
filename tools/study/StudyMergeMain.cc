// kelvane-study-merge: merges one run's record into a study database, or records that the run
// failed; with --batch, every run of a batch file in one process. kelvane-study calls it for
// the finished runs; it owns the study database's schema.
#include <CLI/CLI.hpp>
#include <iostream>

#include "results/ResultsError.h"
#include "tools/study/MergeBatch.h"
#include "tools/study/StudyDatabase.h"

namespace {

// Exit codes, read by kelvane-study.
constexpr int EXIT_MERGED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_NOT_FINISHED = 3;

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

// One line per run of a batch, "RUN EXIT-CODE" with the exit code a merge of that run alone
// gives, printed as soon as the run's merge is committed.
void mergeBatch(StudyDatabase& db, const std::string& batchFile) {
    std::vector<StudyDatabase::RunReport> reports = MergeBatch::read(batchFile);
    db.deferCheckpoints();
    for (const StudyDatabase::RunReport& report : reports)
        std::cout << report.number << ' ' << exitCodeOf(db.merge(report)) << std::endl;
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
    app.add_option("--study", study, "The study's name")->required();
    std::string batchFile;
    CLI::Option* batch =
        app.add_option("--batch", batchFile, "Merges every run of this file of JSON lines");
    std::vector<CLI::Option*> single = {
        app.add_option("--run", report.number, "The run's number in the study")
            ->check(CLI::NonNegativeNumber),
        app.add_option("--record", report.recordFile, "The run's record (run database)"),
        app.add_option("--log", report.logFile, "The run's log file")};
    for (CLI::Option* option : single) option->excludes(batch);
    app.add_option("--param", params, "A variable's value of the run, NAME=VALUE");
    CLI::Option* exitFlag = app.add_option("--exit-code", exitCode, "The run's exit code");
    app.add_flag("--final", report.final, "Every run has ended");
    try {
        app.parse(argc, argv);
        for (const std::string& param : params) report.params.push_back(splitParam(param));
        for (CLI::Option* option : single)
            if (batch->count() == 0 && option->count() == 0)
                throw CLI::RequiredError(option->get_name() + " (or --batch)");
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    if (exitFlag->count() > 0) report.exitCode = exitCode;
    try {
        StudyDatabase db(dbFile, study);
        if (batch->count() == 0) return exitCodeOf(db.merge(report));
        mergeBatch(db, batchFile);
        return EXIT_MERGED;
    } catch (const ResultsError& error) {
        std::cerr << "Error: " << error.what() << std::endl;
    }
    return EXIT_BAD_INPUT;
}
