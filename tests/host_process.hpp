#pragma once
// Runs the real tessal-host binary with pipes on its standard input, output
// and error, for tests that speak the protocol from outside.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tessal_test {

class HostProcess {
public:
    // `wrapper`, when given, is a program and its arguments that run the host
    // (such as strace with its options).
    explicit HostProcess(std::vector<std::string> args = {}, bool keep_stdout = true,
                         std::vector<std::string> wrapper = {}) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<std::string> all = wrapper;
        all.push_back(TESSAL_HOST_BINARY);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, all.front().c_str(), &fa, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        if (!keep_stdout) {
            ::close(out_);
            out_ = -1;
        }
        // Writing to a host that already exited must fail, not kill the test.
        signal(SIGPIPE, SIG_IGN);
    }
    ~HostProcess() {
        close_stdin();
        if (out_ >= 0) ::close(out_);
        if (err_ >= 0) ::close(err_);
        if (!waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Writes all bytes; false when the host no longer reads.
    bool send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::write(in_, bytes.data() + off, bytes.size() - off);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_stdin() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    // The next line of standard output without its newline; none at its end or after the timeout.
    std::optional<std::string> line(int timeout_ms = 20000) {
        for (;;) {
            auto nl = out_buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = out_buf_.substr(0, nl);
                out_buf_.erase(0, nl + 1);
                return l;
            }
            if (!fill(out_, out_buf_, timeout_ms)) return std::nullopt;
        }
    }

    struct Exit {
        int status;
        std::string rest_of_stdout;
        std::string stderr_text;
    };
    // Closes the input, reads both outputs to their end and waits for the exit status.
    Exit finish(int timeout_ms = 20000) {
        close_stdin();
        while (out_ >= 0 && fill(out_, out_buf_, timeout_ms)) {
        }
        while (fill(err_, err_buf_, timeout_ms)) {
        }
        int status = 0;
        // A host that does not end by itself is a failure of the test, not a hang.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                waited_ = true;
                return {-1, out_buf_, err_buf_};
            }
            usleep(1000);
        }
        waited_ = true;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out_buf_, err_buf_};
    }

private:
    static bool fill(int fd, std::string& buf, int timeout_ms) {
        if (fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool waited_ = false;
    std::string out_buf_, err_buf_;
};

inline const std::string hello = R"({"frame":"hello","protocol":1,"client":"tests"})" "\n";

inline std::string request(const std::string& id, const std::string& operation) {
    return R"({"frame":"request","id":")" + id + R"(","operation":)" + operation + "}\n";
}

}  // namespace tessal_test
