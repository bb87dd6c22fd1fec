// SPDX-License-Identifier: BSD-2-Clause
// zrdec ended from outside. SIGINT and SIGTERM stop it between pictures:
// its outputs end at a whole frame (y4m frames complete, the MD5 of exactly
// the frames written), the summary is printed and the exit status is 130.
// An input file that another program truncates during the decode ends the
// stream as a cut file does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/zrdec_cli.h"

extern char** environ;

namespace {

using zrdec_test::ReadFileBytes;
using zrdec_test::TempPath;

constexpr size_t kSampleFrame = 352 * 288 * 3 / 2;

// The sample again and again: long enough that a run is still going when
// the signal comes.
std::string LongStream(int copies) {
    const std::string sample = ReadFileBytes(zrdec_test::SamplePath());
    const std::string path = TempPath("long.m2v");
    std::string bytes;
    bytes.reserve(sample.size() * static_cast<size_t>(copies));
    for (int i = 0; i < copies; ++i) bytes += sample;
    zrdec_test::WriteFileBytes(path, bytes);
    return path;
}

// Starts zrdec with standard error into `err` (and standard input and
// output from descriptors of the caller's when given); its process id, or -1.
pid_t Start(const std::vector<std::string>& args, const std::string& err, int in = -1,
            int out = -1) {
    std::vector<std::string> all = {ZRDEC_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZRDEC_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The process's end within `limit` (a guard against a hang, killed then):
// its exit status, or 1000 + the signal that ended it, or -3 when it hung.
int EndWithin(pid_t pid, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        if (r < 0) return -2;
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits until the process catches every one of `signals` (its SigCgt mask
// in /proc); false when it never does within a minute.
bool WaitUntilCaught(pid_t pid, std::initializer_list<int> signals) {
    unsigned long long wanted = 0;
    for (int signal_number : signals) wanted |= 1ull << (signal_number - 1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("SigCgt:");
        if (at != std::string::npos &&
            (strtoull(status.c_str() + at + 7, nullptr, 16) & wanted) == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor time the process has used, in clock ticks (all its threads).
long CpuTicks(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    // Fields after the command: state, then 10 more before utime and stime.
    long utime = 0, stime = 0;
    if (sscanf(stat.c_str() + paren + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
               &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

size_t FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// "zrdec: 123 frames written of ..." in the summary: 123, or -1.
long FramesWritten(const std::string& err) {
    const size_t at = err.find(" frames written of ");
    if (at == std::string::npos) return -1;
    const size_t start = err.rfind("zrdec: ", at);
    return start == std::string::npos ? -1 : atol(err.c_str() + start + 7);
}

TEST(ZrdecInterrupt, SigintEndsTheY4mAtAWholeFrame) {
    const std::string input = LongStream(100);  // 5000 frames
    const std::string out = TempPath("interrupted.y4m");
    const std::string err = TempPath("interrupted_err.txt");
    const pid_t pid = Start({"-o", out, input}, err);
    ASSERT_GT(pid, 0);
    // Once a few frames are out, while many more are to come.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileSize(out) < 8 * kSampleFrame && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    EXPECT_EQ(ExitStatus(pid), 130);
    const std::string text = ReadFileBytes(err);
    EXPECT_NE(text.find(": interrupted (SIGINT) after "), std::string::npos) << text;

    const std::string y4m = ReadFileBytes(out);
    const size_t header = y4m.find('\n') + 1;
    ASSERT_GT(header, 1u);
    ASSERT_GT(y4m.size(), header);
    EXPECT_EQ((y4m.size() - header) % (6 + kSampleFrame), 0u) << y4m.size();
    const long frames = static_cast<long>((y4m.size() - header) / (6 + kSampleFrame));
    EXPECT_LT(frames, 5000);
    EXPECT_EQ(FramesWritten(text), frames) << text;
    for (long i = 0; i < frames; ++i)
        ASSERT_EQ(y4m.compare(header + static_cast<size_t>(i) * (6 + kSampleFrame), 6, "FRAME\n"),
                  0)
            << i;
    remove(out.c_str());
    remove(err.c_str());
    remove(input.c_str());
}

TEST(ZrdecInterrupt, SigtermWritesTheMd5OfTheFramesWritten) {
    const std::string input = LongStream(200);  // 10000 frames
    const std::string out = TempPath("interrupted.md5");
    const std::string err = TempPath("interrupted_md5_err.txt");
    const pid_t pid = Start({"-o", out, input}, err);
    ASSERT_GT(pid, 0);
    // A fifth of a second of decoding: frames are done, most are not.
    const long ticks = sysconf(_SC_CLK_TCK) / 5;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CpuTicks(pid) >= 0 && CpuTicks(pid) < ticks &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGTERM);
    const int status = ExitStatus(pid);
    const std::string text = ReadFileBytes(err);
    if (text.find("without MD5 support") != std::string::npos)
        GTEST_SKIP() << "zrdec built without the md5 writer";
    ASSERT_EQ(status, 130) << text;
    EXPECT_NE(text.find(": interrupted (SIGTERM) after "), std::string::npos) << text;
    const long frames = FramesWritten(text);
    ASSERT_GT(frames, 0) << text;
    EXPECT_LT(frames, 10000);
    zrdec_test::CliResult first =
        zrdec_test::RunZrdec({"-q", "--muxer", "md5", "--frames", std::to_string(frames), input});
    EXPECT_EQ(first.out.size(), 36u);
    EXPECT_EQ(ReadFileBytes(out), first.out);
    remove(out.c_str());
    remove(err.c_str());
    remove(input.c_str());
}

// Wherever zrdec waits, a stop request is heard: in a long scan for a start
// code (/dev/zero), and while a pipe has no data yet. And a second signal of
// either kind ends it at once, even where the first cannot be acted on (a
// write into a pipe nobody reads).
TEST(ZrdecInterrupt, HeardInScansAndPipeWaitsAndASecondOfEitherKindEnds) {
    const std::string sample = zrdec_test::SamplePath();
    const std::string err = TempPath("heard_err.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool silent_pipe_in;  // standard input: a pipe that stays empty
        bool full_pipe_out;   // standard output: a pipe that is never read
        int first, second;    // the signals sent (0: none)
        int status;           // exit status, or 1000 + the signal that ends it
        const char* message;
    };
    const Case cases[] = {
        {"a scan of /dev/zero",
         {"--muxer", "null", "/dev/zero"},
         false,
         false,
         SIGINT,
         0,
         130,
         ": interrupted (SIGINT)"},
        {"an empty pipe",
         {"--muxer", "null", "-"},
         true,
         false,
         SIGTERM,
         0,
         130,
         "standard input: interrupted (SIGTERM) before the first frame"},
        {"SIGINT, then SIGTERM",
         {"-o", "-", sample},
         false,
         true,
         SIGINT,
         SIGTERM,
         1000 + SIGTERM,
         nullptr},
        {"SIGTERM, then SIGINT",
         {"-o", "-", sample},
         false,
         true,
         SIGTERM,
         SIGINT,
         1000 + SIGINT,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        ASSERT_TRUE(!c.silent_pipe_in || pipe(in) == 0);
        ASSERT_TRUE(!c.full_pipe_out || pipe(out) == 0);
        const pid_t pid = Start(c.args, err, in[0], out[1]);
        ASSERT_GT(pid, 0);
        // Once the handlers are in place (a signal before would end zrdec
        // by its default action), and time to reach the wait: the scan, the
        // pipe, or the full output pipe.
        ASSERT_TRUE(WaitUntilCaught(pid, {SIGINT, SIGTERM}));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, c.first);
        if (c.second) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, c.second);
        }
        EXPECT_EQ(EndWithin(pid, std::chrono::seconds(20)), c.status);
        if (c.message) {
            const std::string text = ReadFileBytes(err);
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0) close(fd);
    }
    remove(err.c_str());
}

// The input is mapped: once another program truncates it, every read of a
// page past its new end faults. The decode ends as on a cut file: a
// warning, whole frames, the summary, status 0.
TEST(ZrdecInterrupt, AnInputTruncatedDuringTheDecodeEndsLikeACutFile) {
    const std::string input = LongStream(300);  // 15000 frames, 37 MB
    const std::string out = TempPath("shrunk.y4m");
    const std::string err = TempPath("shrunk_err.txt");
    const pid_t pid = Start({"-o", out, input}, err);
    ASSERT_GT(pid, 0);
    // Once a few frames are out, all but the first tenth of the file goes:
    // far ahead of the reader (and the output stays near 200 MB).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (FileSize(out) < 20 * kSampleFrame && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(truncate(input.c_str(), static_cast<off_t>(FileSize(input) / 10)), 0);
    EXPECT_EQ(EndWithin(pid, std::chrono::seconds(120)), 0);
    const std::string text = ReadFileBytes(err);
    EXPECT_NE(text.find("the file shrank while it was read"), std::string::npos) << text;
    // Sizes from the file's length and its header line, not its bytes.
    std::string first_line(256, '\0');
    FILE* y4m = fopen(out.c_str(), "rb");
    ASSERT_NE(y4m, nullptr);
    ASSERT_NE(fgets(&first_line[0], static_cast<int>(first_line.size()), y4m), nullptr);
    fclose(y4m);
    const size_t header = strlen(first_line.c_str());
    const size_t size = FileSize(out);
    ASSERT_GT(size, header);
    EXPECT_EQ((size - header) % (6 + kSampleFrame), 0u) << size;
    const long frames = static_cast<long>((size - header) / (6 + kSampleFrame));
    EXPECT_GT(frames, 20);
    EXPECT_LT(frames, 15000);
    EXPECT_EQ(FramesWritten(text), frames) << text;
    remove(out.c_str());
    remove(err.c_str());
    remove(input.c_str());
}

}  // namespace
