// Batches of work done by several threads and finished, in the order they
// were submitted, on the submitting thread: output comes out the same for
// any number of threads. At most `limit` batches are in flight; a Submit
// beyond that waits for the oldest, so memory does not grow with the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace attrctl {

template <class Batch>
class OrderedBatches {
public:
    // `work(worker, batch)` runs on one of the `workers` threads and must not
    // throw; `finish(batch)` runs in Submit and Drain.
    OrderedBatches(std::size_t workers, std::size_t limit, std::function<void(std::size_t, Batch&)> work,
                   std::function<void(Batch&)> finish)
        : work_(std::move(work)), finish_(std::move(finish)), slots_(limit) {
        threads_.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Serve(i); });
    }

    ~OrderedBatches() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        workReady_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    OrderedBatches(const OrderedBatches&) = delete;
    OrderedBatches& operator=(const OrderedBatches&) = delete;

    void Submit(Batch batch) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (submitted_ - finished_ >= slots_.size()) FinishOldest(lock);
        Slot& slot = slots_[submitted_ % slots_.size()];
        slot.batch = std::move(batch);
        slot.done = false;
        queue_.push_back(submitted_++);
        workReady_.notify_one();
        // Whatever is done already goes out now rather than at the next wait.
        while (finished_ < submitted_ && slots_[finished_ % slots_.size()].done) FinishOldest(lock);
    }

    // Finishes every batch submitted.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (finished_ < submitted_) FinishOldest(lock);
    }

private:
    struct Slot {
        Batch batch{};
        bool done = false;
    };

    // Waits for the oldest batch and finishes it without the lock.
    void FinishOldest(std::unique_lock<std::mutex>& lock) {
        Slot& slot = slots_[finished_ % slots_.size()];
        batchDone_.wait(lock, [&] { return slot.done; });
        Batch batch = std::move(slot.batch);
        ++finished_;
        lock.unlock();
        finish_(batch);
        lock.lock();
    }

    void Serve(std::size_t worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            workReady_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Slot& slot = slots_[queue_.front() % slots_.size()];
            queue_.pop_front();
            lock.unlock();
            work_(worker, slot.batch);
            lock.lock();
            slot.done = true;
            batchDone_.notify_all();
        }
    }

    std::function<void(std::size_t, Batch&)> work_;
    std::function<void(Batch&)> finish_;
    std::vector<Slot> slots_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    bool closing_ = false;
    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable batchDone_;
    std::vector<std::thread> threads_;
};

}  // namespace attrctl
