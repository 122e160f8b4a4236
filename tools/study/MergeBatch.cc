// Reading the runner's lines: each an object with "run", "record", "log" and optionally
// "params" (pairs of name and value), "exit_code", "final", and "record_run" or
// "started_after" (which of the record's runs is the run's attempt).
#include "tools/study/MergeBatch.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "results/ResultsError.h"

namespace {

// An absent field gives nullopt, but a null or another non-number makes get throw, which parse()
// reports as a bad line.
std::optional<long> recordRunField(const nlohmann::json& line, const char* name) {
    if (!line.contains(name)) return std::nullopt;
    long id = line.at(name).get<long>();
    if (id < 0) throw std::invalid_argument(std::string("\"") + name + "\" is negative");
    return id;
}

StudyDatabase::RunReport reportOf(const nlohmann::json& line) {
    StudyDatabase::RunReport report;
    report.number = line.at("run").get<long>();
    if (report.number < 0) throw std::invalid_argument("\"run\" is negative");
    report.recordFile = line.at("record").get<std::string>();
    report.logFile = line.at("log").get<std::string>();
    // Without "params" the loop runs over an empty array. Both halves of a pair must be JSON
    // strings: ["speed", "10"] is accepted, ["speed", 10] throws.
    for (const auto& param : line.value("params", nlohmann::json::array()))
        report.params.emplace_back(param.at(0).get<std::string>(), param.at(1).get<std::string>());
    // Left unset when absent, which differs from 0: unless "final" is true, StudyDatabase::judge()
    // then answers NOT_FINISHED, not FAILED, for a record without an end reason.
    if (line.contains("exit_code")) report.exitCode = line.at("exit_code").get<int>();
    report.final = line.value("final", false);
    // Both fields may be given: attemptOf() looks up record_run and still rejects an id not above
    // started_after, so 4 with 4 finds no attempt.
    report.recordRun = recordRunField(line, "record_run");
    report.startedAfter = recordRunField(line, "started_after");
    return report;
}

}  // namespace

// One bad line throws away the runs already parsed, so the caller gets the whole batch or none of
// it.
std::vector<StudyDatabase::RunReport> MergeBatch::read(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw ResultsError(fileName + ": cannot be read");
    std::vector<StudyDatabase::RunReport> reports;
    std::string text;
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber)
        if (!text.empty())
            reports.push_back(parse(text, fileName + ":" + std::to_string(lineNumber)));
    return reports;
}

StudyDatabase::RunReport MergeBatch::parse(const std::string& line, const std::string& where) {
    // Syntax errors, missing keys, wrong types and negative numbers all arrive here as
    // std::exception and leave as one ResultsError.
    try {
        return reportOf(nlohmann::json::parse(line));
    } catch (const std::exception& error) {
        throw ResultsError(where + ": not a run: " + error.what());
    }
}
