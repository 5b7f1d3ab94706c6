// A fresh registry store in a temporary folder for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovrik-reg-XXXXXX").string();
        // mkdtemp rewrites the six X characters inside pattern, so the string must be writable and
        // is read only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Only the parent folder exists at this point; a test can still observe that nothing has
        // created the store.
        root_ = folder_ / "store";
        ::setenv("TOVRIK_REGISTRY_DIR", root_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TOVRIK_REGISTRY_DIR");
        // The error_code overload keeps a failed clean-up from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;
    std::filesystem::path root_;
};
