// kelvane-study-merge: merges one run's record into a study database, or records that the run
// failed. kelvane-study calls it for every finished run; it owns the study database's schema.
#include <CLI/CLI.hpp>
#include <iostream>

#include "results/ResultsError.h"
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
    app.add_option("--run", report.number, "The run's number in the study")
        ->required()
        ->check(CLI::NonNegativeNumber);
    app.add_option("--record", report.recordFile, "The run's record (run database)")->required();
    app.add_option("--log", report.logFile, "The run's log file")->required();
    app.add_option("--param", params, "A variable's value of the run, NAME=VALUE");
    CLI::Option* exitFlag = app.add_option("--exit-code", exitCode, "The run's exit code");
    app.add_flag("--final", report.final, "Every run has ended");
    try {
        app.parse(argc, argv);
        for (const std::string& param : params) report.params.push_back(splitParam(param));
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    if (exitFlag->count() > 0) report.exitCode = exitCode;
    try {
        StudyDatabase db(dbFile, study);
        switch (db.merge(report)) {
            case StudyDatabase::Outcome::MERGED:
                return EXIT_MERGED;
            case StudyDatabase::Outcome::FAILED:
                return EXIT_FAILED;
            case StudyDatabase::Outcome::NOT_FINISHED:
                return EXIT_NOT_FINISHED;
        }
    } catch (const ResultsError& error) {
        std::cerr << "Error: " << error.what() << std::endl;
    }
    return EXIT_BAD_INPUT;
}
