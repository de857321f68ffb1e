#pragma once
// Source factories for tests of the reel domain's workers: every sample a
// function of its source frame and channel, reads counted, paths chosen (a
// path under /Volumes makes a source lie on a card), and reads that can be
// held at a gate until the test opens it.
#include "host/protocol/audition/stage.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessal_host::protocol::reel::testing {

using tessal_render::sources::SourceError;
using tessal_render::sources::SourceProvider;

// What every provider of one factory shares.
struct FakeReads {
    std::function<double(std::uint64_t frame, std::uint16_t channel)> sample = [](std::uint64_t, std::uint16_t) {
        return 0.0;
    };
    // Extra frames each read gives beyond what it was asked (a faulty provider).
    std::uint64_t surplus = 0;
    std::optional<SourceError> failure;
    std::atomic<int> reads{0};
    std::vector<std::uint64_t> asked;  // the counts asked for, in order

    // Reads wait here while the gate is closed.
    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = true;
    int waiting = 0;
    void close() {
        std::lock_guard lock(mutex);
        gate_open = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            gate_open = true;
        }
        changed.notify_all();
    }
    void wait_for_reader() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting > 0; });
    }
};

class FakeProvider final : public SourceProvider {
public:
    explicit FakeProvider(std::shared_ptr<FakeReads> reads) : reads_(std::move(reads)) {}
    std::expected<std::uint64_t, SourceError> read(const tessal_reel::SourceVersion& version, std::uint64_t start,
                                                   std::uint64_t count, std::vector<double>& out) override {
        {
            std::unique_lock lock(reads_->mutex);
            ++reads_->waiting;
            reads_->changed.notify_all();
            reads_->changed.wait(lock, [&] { return reads_->gate_open; });
            --reads_->waiting;
            reads_->asked.push_back(count);
        }
        ++reads_->reads;
        if (reads_->failure) return std::unexpected(*reads_->failure);
        const std::uint64_t left = start < version.frames ? version.frames - start : 0;
        const std::uint64_t n = std::min(count, left) + (left > 0 ? reads_->surplus : 0);
        for (std::uint64_t f = 0; f < n; ++f)
            for (std::uint16_t c = 0; c < version.channels; ++c) out.push_back(reads_->sample(start + f, c));
        return n;
    }

private:
    std::shared_ptr<FakeReads> reads_;
};

class FakeFactory final : public audition::stage::SourceFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeReads> reads, std::vector<std::string> paths = {"/nowhere/fake.wav"})
        : reads_(std::move(reads)), paths_(std::move(paths)) {}
    std::unique_ptr<SourceProvider> provider() const override { return std::make_unique<FakeProvider>(reads_); }
    std::vector<std::string> paths() const override { return paths_; }

private:
    std::shared_ptr<FakeReads> reads_;
    std::vector<std::string> paths_;
};

}  // namespace tessal_host::protocol::reel::testing
