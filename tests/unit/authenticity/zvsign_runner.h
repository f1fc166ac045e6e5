// Runs zvsign as a release engineer would, with its arguments as given (no shell), and reads
// back what it printed and how it ended.
#pragma once

#include "tests/unit/support/pe_image_builder.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace zvsign_testing {

struct Outcome {
    int status = -1;  // the exit status, or -1 when it did not exit
    int signal = 0;   // the signal that ended it, or 0
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string program = ZVSIGN_PROGRAM;
    uid_t uid = 0;                  // other than 0: run as this user (and its group 65534)
    std::string outputFolder;       // where stdout.txt and stderr.txt go
};

// Starts zvsign with stdin from /dev/null and the three signals zvsign handles at their
// default action, whatever the test runner left them at.
pid_t StartZvsign(const std::vector<std::string>& arguments, const RunOptions& options);
Outcome FinishZvsign(pid_t child, const RunOptions& options);
Outcome RunZvsign(const std::vector<std::string>& arguments, const RunOptions& options);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The default test image without its trailing .reloc: what sign accepts, as the build links
// its modules. extraText bytes are added to .text for tests that need a large module.
testing_support::ImagePlan SignablePlan(uint32_t extraText = 0);

}  // namespace zvsign_testing
