/*
 * Passes blocks round a ring from the filling thread to a worker that writes and then hashes them.
 * The mutex guards the counters and the failure; a block's bytes are touched without it, since a
 * block belongs to one thread at a time. After a failed write the worker skips the later blocks
 * but still counts them off, so finish comes to an end.
 */
#include "engine/download_spool.h"

#include "engine/download.h"
#include "engine/part_file.h"

namespace quelvorant::engine {

DownloadSpool::DownloadSpool(Sha256& hash, PartFile* part, std::size_t block_size, std::size_t blocks)
    : hash_(hash), part_(part), blocks_(blocks, std::vector<char>(block_size)), counts_(blocks) {
    worker_ = std::thread([this] { run(); });
}

DownloadSpool::~DownloadSpool() { (void)finish(); }

std::expected<std::span<char>, std::error_code> DownloadSpool::room() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < blocks_.size() || failure_; });
    if (failure_) return std::unexpected(failure_);
    return std::span<char>(blocks_[filling_]).subspan(filled_);
}

void DownloadSpool::commit(std::size_t count) {
    filled_ += count;
    if (filled_ == blocks_[filling_].size()) hand_over();
}

void DownloadSpool::hand_over() {
    {
        std::lock_guard lock(mutex_);
        counts_[filling_] = filled_;
        filling_ = (filling_ + 1) % blocks_.size();
        filled_ = 0;
        ++queued_;
    }
    changed_.notify_all();
}

std::expected<void, std::error_code> DownloadSpool::finish() {
    if (filled_ > 0) hand_over();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A second call, such as the destructor's, finds the thread already joined.
    if (worker_.joinable()) worker_.join();
    if (failure_) return std::unexpected(failure_);
    return {};
}

void DownloadSpool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) return;
        // The oldest queued block: with 4 blocks, `filling_` 1 and `queued_` 2 it is (1 + 4 - 2) %
        // 4 = 3. Adding the size first keeps the unsigned value from wrapping.
        const std::size_t at = (filling_ + blocks_.size() - queued_) % blocks_.size();
        const std::span<const char> bytes(blocks_[at].data(), counts_[at]);
        const bool failed = static_cast<bool>(failure_);
        lock.unlock();
        std::error_code error;
        if (!failed) {
            if (part_ != nullptr) {
                if (auto wrote = part_->write(bytes); !wrote) error = wrote.error();
            }
            if (!error) hash_.update(bytes);
        }
        lock.lock();
        if (error) failure_ = error;
        --queued_;
        changed_.notify_all();
    }
}

}  // namespace quelvorant::engine
