// Running the built gaugehost from a test as a program, as a user would, and
// reading back what it wrote. Every test that judges the command line goes
// through here, so that each run is bounded alike and no two test runs on
// one machine share a temporary file.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/portable.h"

namespace gh::test {

// The bytes of a file; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a run of the program gave: its exit code (128 + the signal when a
// signal ended it, 124 when the time ran out) and what it wrote.
struct ProgramRun {
    int         exit_code = -1;
    std::string out, err;
};

// How a run is bounded and where it runs. The 2 GiB of address space make a
// run that blows up fail fast; the timeout makes one that hangs (say, on a
// FIFO) fail with 124.
struct ProgramLimits {
    int         timeout_seconds = 60;
    bool        bounded_memory  = true;
    std::string cwd;  // the folder it runs in; empty for the test's own
};

// gaugehost ARGS, with ARGS as a shell would read them.
inline ProgramRun run_gaugehost(const std::string& args, const ProgramLimits& limits = {}) {
    static std::atomic<unsigned> runs{0};
    const std::string base = testing::TempDir() + "gaugehost_run_" + std::to_string(process_id()) + "_" +
                             std::to_string(runs++);
    const std::string out = base + ".out", err = base + ".err";
    std::string command;
    if (!limits.cwd.empty()) command += "cd '" + limits.cwd + "' && ";
    if (limits.bounded_memory) command += "ulimit -v 2097152; ";
    command += "timeout " + std::to_string(limits.timeout_seconds) + " '" + GAUGEHOST + "' " + args + " >'" + out +
               "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ProgramRun r;
#ifdef _WIN32
    r.exit_code = status;
#else
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

}  // namespace gh::test
