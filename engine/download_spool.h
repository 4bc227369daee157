#pragma once
// Writes a download's bytes to the part file and feeds them to its SHA-256 on a
// thread of its own, so that both overlap receiving (or reading) what follows:
// done in line, hashing alone halved the download's speed.

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace quelvorant::engine {

class PartFile;
class Sha256;

// One filling thread puts bytes into `room` and says how many with `commit`;
// every full block is handed to the spool's thread, which writes it and then
// hashes it, in order. Few, large blocks: each hand-over costs a thread switch.
// The part file and the hash belong to the spool until `finish` returns (or the
// spool is destroyed).
class DownloadSpool {
public:
    // Without a part file the bytes are only hashed.
    DownloadSpool(Sha256& hash, PartFile* part, std::size_t block_size, std::size_t blocks);
    DownloadSpool(const DownloadSpool&) = delete;
    DownloadSpool& operator=(const DownloadSpool&) = delete;
    // Finishes, dropping a write error.
    ~DownloadSpool();

    // Where the next bytes go (never empty), waiting while every block is
    // queued; or the write error that stopped the spool (it then neither writes
    // nor hashes anything more).
    std::expected<std::span<char>, std::error_code> room();
    // `count` bytes were put at the start of `room()`.
    void commit(std::size_t count);
    // Hands over what is committed and waits until it is all written and hashed.
    std::expected<void, std::error_code> finish();

private:
    void hand_over();
    void run();

    Sha256& hash_;
    PartFile* part_;
    std::vector<std::vector<char>> blocks_;
    std::vector<std::size_t> counts_;
    std::size_t filling_ = 0;  // the block being filled, `filled_` bytes so far
    std::size_t filled_ = 0;
    std::size_t queued_ = 0;   // handed over and not yet done; they precede `filling_`
    bool stopping_ = false;
    std::error_code failure_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
};

}  // namespace quelvorant::engine
