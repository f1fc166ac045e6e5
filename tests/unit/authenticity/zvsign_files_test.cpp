// zvsign sign on files as they come: modes, owners, links, folders it cannot write in, full
// and read-only file systems, and a signal while it writes. Each row checks the content, the
// metadata and everything left in the folders. Rows that need root (other owners, another
// user) or mounts (a small or read-only tmpfs, in a mount namespace of this test's own) are
// skipped with the reason when they cannot be made.
#include "tests/unit/authenticity/zvsign_runner.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using zvsign_testing::Outcome;
using zvsign_testing::ReadBytes;

const uid_t kUser = 65534;   // runs zvsign unprivileged
const uid_t kOther = 1234;   // owns files that are not the caller's

enum class Content { Original, Signed };
enum class Inode { Same, New };

// What one name must be after the run.
struct Expect {
    std::string name;  // under the row's folder
    Content content;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    Inode inode;
};

struct Situation {
    const char* name;
    uid_t runAs;  // 0: the test's own user
    // Makes the files under the folder; returns what follows "sign --key KEY".
    std::function<std::vector<std::string>(const std::string& folder)> setUp;
    int status;
    const char* message;  // in the diagnostic when it fails
    std::vector<Expect> files;
    std::map<std::string, std::set<std::string>> listings;  // every folder, afterwards
    std::map<std::string, std::string> links;               // symbolic links and their targets
};

struct ModuleBytes {
    std::vector<uint8_t> original;
    std::vector<uint8_t> signedBytes;
};

class ZvsignFiles : public ::testing::Test {
protected:
    // The mounts go into a namespace of this process, gone when it ends whatever happens.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            mountsRefused_ = "not root";
        } else if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            mountsRefused_ = std::string("no mount namespace: ") + std::strerror(errno);
        }
    }

    void SetUp() override {
        char pattern[] = "/tmp/zvsign-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The unprivileged user must reach the program, the key and its folders.
        chmod(root_.c_str(), 0755);
        fs::create_directories(root_ + "/tool");
        fs::create_directories(root_ + "/output");
        options_.program = root_ + "/tool/zvsign";
        options_.outputFolder = root_ + "/output";
        fs::copy_file(ZVSIGN_PROGRAM, options_.program);
        key_ = root_ + "/tool/signing.pem";
        fs::copy_file(ZVSIGN_SIGNING_KEY, key_);
        chmod(key_.c_str(), 0400);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(key_.c_str(), kUser, kUser), 0);
        }
    }

    void TearDown() override {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        fs::remove_all(root_);
    }

    // The module every row signs, large enough to overfill the small tmpfs, and what zvsign
    // makes of it.
    const ModuleBytes& Module() {
        static ModuleBytes bytes;
        if (bytes.original.empty()) {
            bytes.original = testing_support::BuildImage(zvsign_testing::SignablePlan(160 * 1024)).bytes;
            const std::string in = root_ + "/reference.dll";
            const std::string out = root_ + "/reference-signed.dll";
            zvsign_testing::WriteBytes(in, bytes.original);
            EXPECT_EQ(zvsign_testing::RunZvsign({"sign", "--key", key_, "-o", out, in}, options_).status, 0);
            bytes.signedBytes = ReadBytes(out);
            fs::remove(in);
            fs::remove(out);
        }
        return bytes;
    }

    void Mount(const std::string& folder, const std::string& data) {
        fs::create_directories(folder);
        ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, data.c_str()), 0) << folder << ": " << std::strerror(errno);
        mounted_.push_back(folder);
    }

    void RunRows(const std::vector<Situation>& rows);

    static std::string mountsRefused_;
    std::string root_;
    std::string key_;
    zvsign_testing::RunOptions options_;
    std::vector<std::string> mounted_;
};

std::string ZvsignFiles::mountsRefused_;

// A module file with that mode and owner.
void PutModule(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, uid_t uid = geteuid(),
               gid_t gid = getegid()) {
    fs::create_directories(fs::path(path).parent_path());
    zvsign_testing::WriteBytes(path, bytes);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeFolder(const std::string& path, mode_t mode, uid_t uid = geteuid()) {
    fs::create_directories(path);
    ASSERT_EQ(chown(path.c_str(), uid, uid == geteuid() ? getegid() : uid), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::set<std::string> Listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

void ZvsignFiles::RunRows(const std::vector<Situation>& rows) {
    const ModuleBytes& module = Module();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Situation& row = rows[i];
        const std::string folder = root_ + "/row" + std::to_string(i);
        MakeFolder(folder, 0755);
        std::vector<std::string> arguments = {"sign", "--key", key_};
        const std::vector<std::string> files = row.setUp(folder);
        arguments.insert(arguments.end(), files.begin(), files.end());
        std::map<std::string, ino_t> inodes;
        for (const Expect& expect : row.files) {
            struct stat status = {};
            inodes[expect.name] = stat((folder + "/" + expect.name).c_str(), &status) == 0 ? status.st_ino : 0;
        }
        zvsign_testing::RunOptions options = options_;
        options.uid = row.runAs;
        const Outcome run = zvsign_testing::RunZvsign(arguments, options);

        EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.err;
        if (row.status == 0) {
            EXPECT_EQ(run.err, "") << row.name;
        } else {
            EXPECT_EQ(run.err.rfind("zvsign: " + files.back() + ": ", 0), 0u) << row.name << "\n" << run.err;
            EXPECT_NE(run.err.find(row.message), std::string::npos) << row.name << "\n" << run.err;
        }
        for (const Expect& expect : row.files) {
            const std::string path = folder + "/" + expect.name;
            const std::string what = std::string(row.name) + ": " + expect.name;
            struct stat status = {};
            ASSERT_EQ(lstat(path.c_str(), &status), 0) << what;
            EXPECT_TRUE(S_ISREG(status.st_mode)) << what;
            EXPECT_EQ(ReadBytes(path) == module.signedBytes, expect.content == Content::Signed) << what << ": signed";
            if (expect.content == Content::Original) {
                EXPECT_EQ(ReadBytes(path), module.original) << what << ": unchanged";
            }
            EXPECT_EQ(status.st_mode & 07777, expect.mode) << what << ": mode " << std::oct << (status.st_mode & 07777);
            EXPECT_EQ(status.st_uid, expect.uid) << what;
            EXPECT_EQ(status.st_gid, expect.gid) << what;
            EXPECT_EQ(status.st_ino == inodes[expect.name], expect.inode == Inode::Same) << what << ": the same file";
        }
        for (const auto& link : row.links) {
            const std::string path = folder + "/" + link.first;
            EXPECT_TRUE(fs::is_symlink(path)) << row.name << ": " << link.first << " is still a link";
            EXPECT_EQ(fs::read_symlink(path).string(), link.second) << row.name;
        }
        for (const auto& listing : row.listings) {
            EXPECT_EQ(Listing(folder + "/" + listing.first), listing.second)
                << row.name << ": what is left in " << listing.first;
        }
    }
}

std::function<std::vector<std::string>(const std::string&)> OneModule(const std::vector<uint8_t>& bytes, mode_t mode,
                                                                     uid_t uid = geteuid(), gid_t gid = getegid()) {
    return [=](const std::string& folder) {
        PutModule(folder + "/module.dll", bytes, mode, uid, gid);
        return std::vector<std::string>{folder + "/module.dll"};
    };
}

// module.dll with a second name, other.dll.
std::function<std::vector<std::string>(const std::string&)> TwoNames(const std::vector<uint8_t>& bytes, mode_t mode,
                                                                    uid_t uid = geteuid(), gid_t gid = getegid()) {
    return [=](const std::string& folder) {
        PutModule(folder + "/module.dll", bytes, mode, uid, gid);
        fs::create_hard_link(folder + "/module.dll", folder + "/other.dll");
        return std::vector<std::string>{folder + "/module.dll"};
    };
}

TEST_F(ZvsignFiles, AnyUserSigns) {
    const std::vector<uint8_t>& bytes = Module().original;
    const uid_t me = geteuid();
    const gid_t group = getegid();
    const std::set<std::string> justTheModule = {"module.dll"};
    RunRows({
        {"a read-only file, 0444", 0, OneModule(bytes, 0444), 0, nullptr,
         {{"module.dll", Content::Signed, 0444, me, group, Inode::New}}, {{".", justTheModule}}, {}},
        {"set-user-ID and an odd mode, 04751", 0, OneModule(bytes, 04751), 0, nullptr,
         {{"module.dll", Content::Signed, 04751, me, group, Inode::New}}, {{".", justTheModule}}, {}},
        {"a symbolic link to a file in another folder", 0,
         [&](const std::string& folder) {
             PutModule(folder + "/b/module.dll", bytes, 0640);
             fs::create_directories(folder + "/a");
             fs::create_symlink("../b/module.dll", folder + "/a/link.dll");
             return std::vector<std::string>{folder + "/a/link.dll"};
         },
         0, nullptr, {{"b/module.dll", Content::Signed, 0640, me, group, Inode::New}},
         {{"a", {"link.dll"}}, {"b", {"module.dll"}}}, {{"a/link.dll", "../b/module.dll"}}},
        {"two hard links", 0, TwoNames(bytes, 0644), 0, nullptr,
         {{"module.dll", Content::Signed, 0644, me, group, Inode::Same},
          {"other.dll", Content::Signed, 0644, me, group, Inode::Same}},
         {{".", {"module.dll", "other.dll"}}}, {}},
        {"--out into another folder", 0,
         [&](const std::string& folder) {
             PutModule(folder + "/in/module.dll", bytes, 0750);
             fs::create_directories(folder + "/out");
             return std::vector<std::string>{"--out", folder + "/out/signed.dll", folder + "/in/module.dll"};
         },
         0, nullptr,
         {{"in/module.dll", Content::Original, 0750, me, group, Inode::Same},
          {"out/signed.dll", Content::Signed, 0750, me, group, Inode::New}},
         {{"in", justTheModule}, {"out", {"signed.dll"}}}, {}},
        {"--out over a symbolic link: the link is replaced, not written through", 0,
         [&](const std::string& folder) {
             PutModule(folder + "/in/module.dll", bytes, 0644);
             PutModule(folder + "/in/bystander.dll", bytes, 0644);
             fs::create_directories(folder + "/out");
             fs::create_symlink("../in/bystander.dll", folder + "/out/signed.dll");
             return std::vector<std::string>{"--out", folder + "/out/signed.dll", folder + "/in/module.dll"};
         },
         0, nullptr,
         {{"in/module.dll", Content::Original, 0644, me, group, Inode::Same},
          {"in/bystander.dll", Content::Original, 0644, me, group, Inode::Same},
          {"out/signed.dll", Content::Signed, 0644, me, group, Inode::New}},
         {{"in", {"bystander.dll", "module.dll"}}, {"out", {"signed.dll"}}}, {}},
    });
}

// mine/module.dll, in a folder that belongs to the unprivileged user.
std::function<std::vector<std::string>(const std::string&)> InTheUsersFolder(const std::vector<uint8_t>& bytes,
                                                                            mode_t mode, uid_t owner) {
    return [=](const std::string& folder) {
        MakeFolder(folder + "/mine", 0755, kUser);
        PutModule(folder + "/mine/module.dll", bytes, mode, owner, owner);
        return std::vector<std::string>{folder + "/mine/module.dll"};
    };
}

TEST_F(ZvsignFiles, OwnersAreKeptAndAnotherUsersLimitsHold) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: files of other owners, and zvsign run as uid " << kUser;
    const std::vector<uint8_t>& bytes = Module().original;
    const std::set<std::string> justTheModule = {"module.dll"};
    RunRows({
        {"a 0640 file of another user, signed by root", 0, OneModule(bytes, 0640, kOther, kOther + 1), 0, nullptr,
         {{"module.dll", Content::Signed, 0640, kOther, kOther + 1, Inode::New}}, {{".", justTheModule}}, {}},
        {"a folder the user cannot write in", kUser,
         [&](const std::string& folder) {
             PutModule(folder + "/locked/module.dll", bytes, 0666);
             MakeFolder(folder + "/locked", 0555);
             return std::vector<std::string>{folder + "/locked/module.dll"};
         },
         1, "cannot create a file in", {{"locked/module.dll", Content::Original, 0666, 0, 0, Inode::Same}},
         {{"locked", justTheModule}}, {}},
        {"another user's writable file in the user's own folder: written into, owner kept", kUser,
         InTheUsersFolder(bytes, 0666, kOther),
         0, nullptr, {{"mine/module.dll", Content::Signed, 0666, kOther, kOther, Inode::Same}},
         {{"mine", justTheModule}}, {}},
        {"another user's read-only file in the user's own folder", kUser,
         InTheUsersFolder(bytes, 0644, kOther),
         1, "could not keep its owner (uid 1234, gid 1234), so it is written into, and cannot be: Permission denied",
         {{"mine/module.dll", Content::Original, 0644, kOther, kOther, Inode::Same}}, {{"mine", justTheModule}}, {}},
        {"a read-only file with two hard links, the user's own", kUser,
         [&](const std::string& folder) {
             MakeFolder(folder + "/mine", 0755, kUser);
             PutModule(folder + "/mine/module.dll", bytes, 0444, kUser, kUser);
             fs::create_hard_link(folder + "/mine/module.dll", folder + "/mine/other.dll");
             return std::vector<std::string>{folder + "/mine/module.dll"};
         },
         1, "it has 2 hard links, so it is written into, and cannot be: Permission denied",
         {{"mine/module.dll", Content::Original, 0444, kUser, kUser, Inode::Same}},
         {{"mine", {"module.dll", "other.dll"}}}, {}},
        {"a read-only file with two hard links, signed by root", 0, TwoNames(bytes, 0444, kOther, kOther), 0,
         nullptr,
         {{"module.dll", Content::Signed, 0444, kOther, kOther, Inode::Same},
          {"other.dll", Content::Signed, 0444, kOther, kOther, Inode::Same}},
         {{".", {"module.dll", "other.dll"}}}, {}},
    });
}

TEST_F(ZvsignFiles, FullAndReadOnlyFileSystemsLeaveTheFileAsItWas) {
    if (!mountsRefused_.empty()) GTEST_SKIP() << "cannot mount a tmpfs here (" << mountsRefused_ << ")";
    const std::vector<uint8_t>& bytes = Module().original;
    const uid_t me = geteuid();
    const gid_t group = getegid();
    const std::set<std::string> justTheModule = {"module.dll"};
    RunRows({
        {"a full disk: no room for the copy", 0,
         [&](const std::string& folder) {
             // The module takes more than half of it, so its copy cannot fit.
             Mount(folder + "/small", "size=" + std::to_string(bytes.size() * 3 / 2) + ",mode=0755");
             PutModule(folder + "/small/module.dll", bytes, 0644);
             return std::vector<std::string>{folder + "/small/module.dll"};
         },
         1, "cannot write the copy: No space left on device",
         {{"small/module.dll", Content::Original, 0644, me, group, Inode::Same}}, {{"small", justTheModule}}, {}},
        {"a full disk with two hard links", 0,
         [&](const std::string& folder) {
             Mount(folder + "/small", "size=" + std::to_string(bytes.size() * 3 / 2) + ",mode=0755");
             PutModule(folder + "/small/module.dll", bytes, 0644);
             fs::create_hard_link(folder + "/small/module.dll", folder + "/small/other.dll");
             return std::vector<std::string>{folder + "/small/module.dll"};
         },
         1, "No space left on device", {{"small/module.dll", Content::Original, 0644, me, group, Inode::Same}},
         {{"small", {"module.dll", "other.dll"}}}, {}},
        {"a read-only file system", 0,
         [&](const std::string& folder) {
             Mount(folder + "/ro", "mode=0755");
             PutModule(folder + "/ro/module.dll", bytes, 0644);
             EXPECT_EQ(mount("tmpfs", (folder + "/ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "mode=0755"), 0)
                 << std::strerror(errno);
             return std::vector<std::string>{folder + "/ro/module.dll"};
         },
         1, "cannot create a file in", {{"ro/module.dll", Content::Original, 0644, me, group, Inode::Same}},
         {{"ro", justTheModule}}, {}},
    });
}

// Waits for zvsign to create its copy in folder; the copy's name, or empty after the timeout.
std::string WaitForTheCopy(int watch, const std::string& prefix) {
    alignas(inotify_event) char buffer[4096];
    pollfd ready = {watch, POLLIN, 0};
    while (poll(&ready, 1, 120000) == 1) {
        const ssize_t length = read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < length;) {
            const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len != 0 ? event->name : "";
            if (name.rfind(prefix, 0) == 0) return name;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return "";
}

// zvsign is stopped as soon as its copy appears, so the signal lands while it writes; a module
// large enough to be caught is found by doubling.
TEST_F(ZvsignFiles, ASignalWhileTheCopyIsWrittenRemovesItAndEndsZvsignByThatSignal) {
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        bool caught = false;
        for (uint32_t mebibytes = 8; mebibytes <= 256 && !caught; mebibytes *= 2) {
            const std::string folder = root_ + "/signal" + std::to_string(number) + "-" + std::to_string(mebibytes);
            const std::vector<uint8_t> bytes =
                testing_support::BuildImage(zvsign_testing::SignablePlan(mebibytes << 20)).bytes;
            PutModule(folder + "/module.dll", bytes, 0644);
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);

            const pid_t child = zvsign_testing::StartZvsign({"sign", "--key", key_, folder + "/module.dll"}, options_);
            const std::string copy = WaitForTheCopy(watch, ".module.dll.zvsign-");
            close(watch);
            ASSERT_FALSE(copy.empty()) << "zvsign made no copy";
            kill(child, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
            if (WIFSTOPPED(status)) {
                struct stat written = {};
                caught = stat((folder + "/" + copy).c_str(), &written) == 0;
                if (caught) {
                    std::printf("signal %d: stopped with %lld of %zu bytes of the copy written\n", number,
                                static_cast<long long>(written.st_size), bytes.size());
                    kill(child, number);
                }
                kill(child, SIGCONT);
            }
            const Outcome run = zvsign_testing::FinishZvsign(child, options_);
            if (!caught) {
                // Finished before it could be stopped: its result must still be whole.
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(Listing(folder), std::set<std::string>({"module.dll"}));
                continue;
            }
            EXPECT_EQ(run.signal, number) << "ended by the signal itself\n" << run.err;
            EXPECT_EQ(Listing(folder), std::set<std::string>({"module.dll"})) << "signal " << number;
            EXPECT_EQ(ReadBytes(folder + "/module.dll"), bytes) << "signal " << number;
            EXPECT_EQ(fs::status(folder + "/module.dll").permissions(), fs::perms(0644));
        }
        EXPECT_TRUE(caught) << "signal " << number << ": zvsign was never caught while it wrote";
    }
}

}  // namespace
