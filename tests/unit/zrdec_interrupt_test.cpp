// SIGINT and SIGTERM stop zrdec between pictures: its outputs end at a
// whole frame (y4m frames complete, the MD5 of exactly the frames written),
// the summary is printed and the exit status is 130.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zrdec_cli.h"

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

// Starts zrdec with standard error into `err`; its process id, or -1.
pid_t Start(const std::vector<std::string>& args, const std::string& err) {
    std::vector<std::string> all = {ZRDEC_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZRDEC_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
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

}  // namespace
