#pragma once

// Running the built program (or any command) as a child with a time limit.

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace zevadev::app::test {

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs `command` through the shell; every command given here carries its own `timeout`.
inline CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace zevadev::app::test
