// zrdec's input: the video elementary stream of a file, either the file
// itself or the MPEG-1/2 video stream that libavformat demultiplexes out of a
// program stream, transport stream or other container.
#ifndef ZRDEC_INPUT_H
#define ZRDEC_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/es_reader.h"

namespace zrdec {

// A stream of a container, as libavformat lists it.
struct ContainerStream {
    int index = 0;
    int id = 0;               // the PID in a transport stream, the stream id in a
                              // program stream; 0 when the container has none
    std::string codec_name;   // "mpeg2video", "mp2", "ac3" ...
    std::string codec_type;   // "video", "audio", "subtitle", "data"
    std::vector<int> programs;  // program numbers it belongs to
};

struct ElementaryInput {
    StreamBytes bytes;           // the video elementary stream
    std::string container;       // empty for an elementary stream, else its kind
    std::string format_name;     // libavformat's short name of the container
    std::vector<ContainerStream> streams;  // the container's streams
    int stream_index = -1;       // the container's stream that was read
    uint64_t file_size = 0;
    std::string warning;         // the container ended early or had a read error
};

// True when this build demultiplexes containers.
bool HaveContainerSupport();

// Reads `path`. `stream` picks a container stream by its index, -1 the first
// MPEG-1/2 video stream. False with a one-line message naming the file.
bool ReadElementaryInput(const std::string& path, int stream, ElementaryInput& input,
                         std::string& error);

// What the first bytes of a file look like, for messages: "a PNG image",
// "text", "a Matroska or WebM file", "bytes 12 34 56 78".
std::string DescribeBytes(const uint8_t* p, size_t n);

// The kind of container the bytes open with, or empty: program streams,
// transport streams (188- and 192-byte packets).
std::string SniffContainer(const uint8_t* p, size_t n);

}  // namespace zrdec

#endif  // ZRDEC_INPUT_H
