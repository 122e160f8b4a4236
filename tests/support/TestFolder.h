// A folder of its own for the running test: made empty when the fixture is built, removed with
// it. Named after a prefix, the process and the test, so tests running at once never share one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

class TestFolder {
  public:
    explicit TestFolder(const std::string& prefix)
        : folder(std::filesystem::temp_directory_path() / name(prefix)) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return folder; }
    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (folder / name).string(); }

  private:
    // A parameterised test's names hold slashes: they become dashes, one folder level only.
    static std::string name(const std::string& prefix) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string text = prefix + "-" + std::to_string(::getpid()) + "-" +
                           test->test_suite_name() + "-" + test->name();
        std::replace(text.begin(), text.end(), '/', '-');
        return text;
    }

    std::filesystem::path folder;
};
