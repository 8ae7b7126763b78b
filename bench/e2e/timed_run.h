// One timed run of a program as a web server runs a CGI program: started with posix_spawn
// in a given environment, its standard output read to the end through a pipe, then reaped.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct TimedRun {
    bool ok = false;    // started, ended with status 0 within the bound
    std::string output; // the whole standard output
    std::chrono::nanoseconds wall{};
    std::string error; // why the run is not ok
};

// `env` is the child's whole environment ("NAME=value"). A run still going after `bound` is
// killed and reported as failed.
TimedRun RunTimed(const std::string& program, const std::vector<std::string>& env,
                  std::chrono::milliseconds bound);
// The same with arguments: argv[0] is the program.
TimedRun RunTimed(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::milliseconds bound);
