// Test helpers: a fresh private settings folder per test, and scoped
// environment variables.
#ifndef TOVRIK_TRACE_FOLDER_FIXTURE_H
#define TOVRIK_TRACE_FOLDER_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>

// Sets (or, with std::nullopt, removes) one environment variable and puts
// the old value back when it goes out of scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

// TOVRIK_CONFIG_DIR points at a new 0700 folder for the duration of a test.
class TraceFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string LogPath() const { return folder + "/tovriktestlog.txt"; }
    bool LogExists() const;
    std::string ReadLog() const;

    std::string folder;

private:
    std::optional<ScopedEnvironment> configDir;
};

#endif
