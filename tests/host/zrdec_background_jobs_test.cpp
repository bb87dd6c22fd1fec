// SPDX-License-Identifier: BSD-2-Clause
// zrdec's background jobs (PNG files written beside decoding): every job
// runs once, the failure told is the earliest job's whichever thread meets
// a later one first, and the memory the queue holds stays within its bound.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/decode/background_jobs.h"

namespace {

struct Record {
    std::vector<std::atomic<int>> runs;
    std::atomic<size_t> alive_bytes{0};
    std::atomic<size_t> most_alive{0};
    explicit Record(size_t jobs) : runs(jobs) {}
};

class CountingJob : public zrdec::BackgroundJobs::Job {
public:
    CountingJob(Record& record, size_t number, size_t bytes, bool fails)
        : record_(record), number_(number), bytes_(bytes), fails_(fails) {
        size_t now = record_.alive_bytes += bytes_;
        size_t most = record_.most_alive.load();
        while (now > most && !record_.most_alive.compare_exchange_weak(most, now)) {
        }
    }
    ~CountingJob() override { record_.alive_bytes -= bytes_; }
    zrdec::Status Run() override {
        ++record_.runs[number_];
        if (fails_) return zrdec::Status::Error("job " + std::to_string(number_));
        return {};
    }

private:
    Record& record_;
    size_t number_, bytes_;
    bool fails_;
};

TEST(ZrdecBackgroundJobs, EarliestFailureIsTold) {
    const struct {
        std::set<size_t> failing;
        const char* told;  // empty: all succeed
    } kCases[] = {
        {{}, ""},
        {{0}, "job 0"},
        {{37, 38, 120}, "job 37"},
        {{199}, "job 199"},
    };
    constexpr size_t kJobs = 200;
    for (const auto& c : kCases) {
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::string(c.told) + ", " + std::to_string(threads) + " threads");
            Record record(kJobs);
            zrdec::BackgroundJobs jobs(threads, 1 << 20);
            bool ok = true;
            for (size_t n = 0; n < kJobs && ok; ++n)
                ok = jobs.Add(std::make_unique<CountingJob>(record, n, 100, c.failing.count(n)),
                              100);
            ok = jobs.Finish() && ok;
            EXPECT_EQ(ok, c.failing.empty());
            EXPECT_EQ(jobs.error().ok() ? "" : jobs.error().Message(), c.told);
            const size_t first = c.failing.empty() ? kJobs : *c.failing.begin();
            for (size_t n = 0; n < kJobs; ++n) {
                if (n <= first)
                    ASSERT_EQ(record.runs[n].load(), 1) << "job " << n;
                else
                    ASSERT_LE(record.runs[n].load(), 1) << "job " << n;
            }
        }
    }
}

TEST(ZrdecBackgroundJobs, HeldBytesStayWithinTheBound) {
    constexpr size_t kBound = 1000;
    const struct {
        size_t bytes;  // of each job
        size_t jobs;
    } kCases[] = {
        // clang-format off
        {10, 500},
        {300, 100},
        {5000, 10},  // each larger than the bound: one at a time
        // clang-format on
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.bytes);
        Record record(c.jobs);
        {
            zrdec::BackgroundJobs jobs(4, kBound);
            for (size_t n = 0; n < c.jobs; ++n)
                ASSERT_TRUE(
                    jobs.Add(std::make_unique<CountingJob>(record, n, c.bytes, false), c.bytes));
            ASSERT_TRUE(jobs.Finish());
        }
        // The queue's jobs, and the one being made before it is queued.
        EXPECT_LE(record.most_alive.load(), std::max(kBound, c.bytes) + c.bytes);
        EXPECT_EQ(record.alive_bytes.load(), 0u);
        for (size_t n = 0; n < c.jobs; ++n) ASSERT_EQ(record.runs[n].load(), 1);
    }
}

}  // namespace
