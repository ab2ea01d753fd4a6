#pragma once
// An environment variable set (or removed) for a scope and put back as it was at
// its end, so that a test leaves the process's environment to the later tests of
// the same run as it found it.
#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnvironment {
public:
    // `value` null: the variable is removed for the scope.
    ScopedEnvironment(std::string name, const char* value) : m_name(std::move(name)) {
        if (const char* before = std::getenv(m_name.c_str()))
            m_before = before;
        Put(value);
    }
    ~ScopedEnvironment() { Put(m_before ? m_before->c_str() : nullptr); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Another value (or none) within the same scope.
    void Put(const char* value) const {
        if (value)
            setenv(m_name.c_str(), value, 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_before;
};

} // namespace test_support
