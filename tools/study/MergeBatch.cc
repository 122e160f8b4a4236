// Reading the runner's lines: each an object with "run", "record", "log" and optionally
// "params" (pairs of name and value), "exit_code", "final" and "started_after".
#include "tools/study/MergeBatch.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "results/ResultsError.h"

namespace {

StudyDatabase::RunReport reportOf(const nlohmann::json& line) {
    StudyDatabase::RunReport report;
    report.number = line.at("run").get<long>();
    if (report.number < 0) throw std::invalid_argument("\"run\" is negative");
    report.recordFile = line.at("record").get<std::string>();
    report.logFile = line.at("log").get<std::string>();
    for (const auto& param : line.value("params", nlohmann::json::array()))
        report.params.emplace_back(param.at(0).get<std::string>(), param.at(1).get<std::string>());
    if (line.contains("exit_code")) report.exitCode = line.at("exit_code").get<int>();
    report.final = line.value("final", false);
    return report;
}

}  // namespace

std::vector<StudyDatabase::RunReport> MergeBatch::read(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw ResultsError(fileName + ": cannot be read");
    std::vector<StudyDatabase::RunReport> reports;
    std::string text;
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber)
        if (!text.empty())
            reports.push_back(parse(text, fileName + ":" + std::to_string(lineNumber)).report);
    return reports;
}

MergeBatch::Notice MergeBatch::parse(const std::string& line, const std::string& where) {
    try {
        nlohmann::json json = nlohmann::json::parse(line);
        Notice notice{reportOf(json), std::nullopt};
        if (json.contains("started_after")) {
            notice.startedAfter = json.at("started_after").get<long>();
            if (*notice.startedAfter < 0)
                throw std::invalid_argument("\"started_after\" is negative");
        }
        return notice;
    } catch (const std::exception& error) {
        throw ResultsError(where + ": not a run: " + error.what());
    }
}
