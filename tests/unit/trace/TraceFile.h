// A trace file of the test's own text in a temporary folder, removed with the object.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

class TraceFile {
  public:
    TraceFile(const std::string& text, const char* suffix) {
        char folder[] = "/tmp/kvtrace-XXXXXX";
        folder_ = mkdtemp(folder) ? folder : "/tmp";
        path_ = folder_ + "/trace" + suffix;
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TraceFile() {
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};
