// SPDX-License-Identifier: BSD-2-Clause
// Running the built zrdec from tests: its exit status, standard output and
// standard error, and a few file helpers.
#ifndef ZR_TESTS_HOST_ZRDEC_CLI_H
#define ZR_TESTS_HOST_ZRDEC_CLI_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zrdec_test {

struct CliResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string TempPath(const std::string& name) {
    return testing::TempDir() + "zrdec_" + std::to_string(getpid()) + "_" + name;
}

// Runs a command line through the shell; standard error goes to a file.
inline CliResult RunShell(const std::string& command) {
    CliResult r;
    std::string err_path = TempPath("stderr.txt");
    FILE* pipe = popen((command + " 2>" + Quote(err_path)).c_str(), "r");
    if (!pipe) return r;
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFileBytes(err_path);
    remove(err_path.c_str());
    return r;
}

inline CliResult RunZrdec(const std::vector<std::string>& args) {
    std::string command = Quote(ZRDEC_PATH);
    for (const std::string& a : args) {
        command += ' ';
        command += Quote(a);
    }
    return RunShell(command);
}

// "key: value" lines of --info.
inline std::map<std::string, std::string> InfoFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

// Folder of the reference streams, or empty when it is absent.
inline std::string StreamsDir() {
    const char* dir = getenv("ZR_STREAMS_DIR");
    if (!dir || !*dir || access(dir, R_OK) != 0) return "";
    return std::string(dir) + "/";
}

inline std::string SamplePath() { return std::string(ZR_SOURCE_DIR) + "/samples/sample.m2v"; }

}  // namespace zrdec_test

#endif  // ZR_TESTS_HOST_ZRDEC_CLI_H
