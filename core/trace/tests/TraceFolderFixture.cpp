/*
 * Gives each trace test a fresh temporary folder as TOVRIK_CONFIG_DIR, and puts the environment
 * back and deletes the folder afterwards.
 */
#include "TraceFolderFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : name(name)
{
    // Copied before the change below, which may invalidate the pointer; an unset variable stays
    // distinct from an empty one.
    if (const char* old = std::getenv(name))
        previous = old;
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (previous)
        setenv(name.c_str(), previous->c_str(), 1);
    else
        unsetenv(name.c_str());
}

void TraceFolder::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrik-trace-XXXXXX").string();
    std::vector<char> writable(pattern.begin(), pattern.end());
    // mkdtemp needs a terminated, writable array because it replaces the X's in place.
    writable.push_back('\0');
    ASSERT_NE(mkdtemp(writable.data()), nullptr);
    folder = writable.data();  // mkdtemp creates it 0700
    configDir.emplace("TOVRIK_CONFIG_DIR", folder);
}

void TraceFolder::TearDown()
{
    configDir.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

bool TraceFolder::LogExists() const
{
    std::error_code ignored;
    // Does not follow links, so even a dangling symlink under the log's name counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(LogPath(), ignored));
}

std::string TraceFolder::ReadLog() const
{
    std::ifstream in(LogPath(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
