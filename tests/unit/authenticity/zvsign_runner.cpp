#include "tests/unit/authenticity/zvsign_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zvsign_testing {
namespace {

const gid_t kUnprivilegedGroup = 65534;

void RedirectOrDie(const std::string& path, int descriptor, int flags) {
    const int file = open(path.c_str(), flags, 0644);
    if (file < 0 || dup2(file, descriptor) < 0) _exit(126);
    close(file);
}

}  // namespace

pid_t StartZvsign(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> words = {options.program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string out = options.outputFolder + "/stdout.txt";
    const std::string err = options.outputFolder + "/stderr.txt";
    const pid_t child = fork();
    if (child != 0) return child;
    RedirectOrDie("/dev/null", STDIN_FILENO, O_RDONLY);
    RedirectOrDie(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    RedirectOrDie(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.uid != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGroup) != 0 || setuid(options.uid) != 0)) {
        _exit(125);
    }
    execv(argv[0], argv.data());
    _exit(127);
}

Outcome FinishZvsign(pid_t child, const RunOptions& options) {
    Outcome run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return run;
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    const std::vector<uint8_t> out = ReadBytes(options.outputFolder + "/stdout.txt");
    const std::vector<uint8_t> err = ReadBytes(options.outputFolder + "/stderr.txt");
    run.out.assign(out.begin(), out.end());
    run.err.assign(err.begin(), err.end());
    return run;
}

Outcome RunZvsign(const std::vector<std::string>& arguments, const RunOptions& options) {
    return FinishZvsign(StartZvsign(arguments, options), options);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

testing_support::ImagePlan SignablePlan(uint32_t extraText) {
    testing_support::ImagePlan plan = testing_support::DefaultImagePlan();
    plan.sections.pop_back();
    if (extraText != 0) {
        const std::vector<uint8_t> more = testing_support::Pattern(extraText, 0x77);
        plan.sections.at(0).contents.insert(plan.sections.at(0).contents.end(), more.begin(), more.end());
    }
    return plan;
}

}  // namespace zvsign_testing
