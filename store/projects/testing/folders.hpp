/*
 * Gives the project folder tests a scratch folder that is removed with everything in it. It also
 * provides a Transitions observer that records stages and can interrupt them, shell helpers,
 * sorted listings, and a child process driven through pipes. TempFolder and Child clean up in
 * their destructors, Child killing and reaping its process, so a failed assertion leaves neither
 * behind.
 */
#pragma once
// Folders, observers and child processes for the project folder tests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/projects/observer.hpp"
#include "store/projects/testing/projects.hpp"

extern char** environ;

namespace tessal_store::projects::testing {

namespace fs = std::filesystem;

// A fresh folder on the data volume, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X's in place, so the string ends up holding the new folder's
        // name.
        std::string pattern = (fs::temp_directory_path() / "tessal-folders-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        // canonical resolves links in the temporary path, so paths built from it compare equal to
        // ones the code under test derives, as in the parent_path checks.
        path_ = fs::canonical(pattern);
    }
    ~TempFolder() {
        std::error_code error;
        // Folders a test made unreadable must be opened again to be removed.
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error)) ::chmod(it->path().c_str(), 0755);
        ::chmod(path_.c_str(), 0755);
        // The error_code overloads keep the destructor from throwing; on failure the folder is
        // simply left.
        fs::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(std::string_view name) const { return path_ / name; }

private:
    fs::path path_;
};

// Records every transition with its path; can stop at one stage (its n-th
// time) and run an action when a stage is reached.
class Recorder final : public Transitions {
public:
    std::vector<std::pair<Transition, fs::path>> seen;
    std::optional<Stage> stop_at;
    int stop_on_time = 1;
    std::function<void(const Transition&, const fs::path&)> action;

    // The action runs before the stop check, so it sees the stage even on the call that
    // interrupts.
    Reached reached(const Transition& transition, const fs::path& path) override {
        seen.emplace_back(transition, path);
        if (action) action(transition, path);
        // The count drops only on the stop stage. With stop_on_time 2, the first match leaves 1
        // and the second returns Interrupted; later matches go below zero and pass through.
        if (stop_at && transition.stage == *stop_at && --stop_on_time == 0)
            return std::unexpected(tessal_platform::IoKind::Interrupted);
        return {};
    }
    std::vector<Stage> stages() const {
        std::vector<Stage> out;
        for (const auto& [t, p] : seen) out.push_back(t.stage);
        return out;
    }
};

inline int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    // Returns -1 when the shell did not exit normally, such as when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorted, so tests can compare against a fixed list whatever order the listing gives.
    std::sort(names.begin(), names.end());
    return names;
}

// A child process with its standard input and output on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // O_CLOEXEC keeps the parent's ends out of the child. The dup2 copies onto 0 and 1 are
        // made without that flag, so the child keeps them.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // args[0] is used as a path, since posix_spawn does not search PATH.
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed above, so a read sees end of file once the child exits.
        to_ = in[1];
        from_ = out[0];
        if (pid_ < 0) throw std::runtime_error("spawn " + argv[0]);
    }
    ~Child() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        // Kills and reaps a child that is still running, so none outlives the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // One line without its line feed; nothing at the end of the output.
    std::optional<std::string> line() {
        std::string text;
        char c;
        for (;;) {
            // Reads one byte at a time, so nothing past the line feed is taken from the pipe.
            const ssize_t got = ::read(from_, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            // A last line without a line feed is still returned.
            if (got <= 0) return text.empty() ? std::nullopt : std::optional(text);
            if (c == '\n') return text;
            text.push_back(c);
        }
    }
    void send(std::string_view text) { (void)!::write(to_, text.data(), text.size()); }
    void close_input() {
        ::close(to_);
        to_ = -1;
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        // wait sets pid_ to -1, so the destructor will not signal the process again.
        wait();
    }
    // The exit status, or -1 when killed.
    int wait() {
        int status = 0;
        // When the child was already reaped, status stays 0 and this returns 0.
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};

// The helper program's path comes from the TESSAL_PROJECT_HELPER macro.
inline std::string helper_path() { return TESSAL_PROJECT_HELPER; }

}  // namespace tessal_store::projects::testing
