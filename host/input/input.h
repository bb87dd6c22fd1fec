// SPDX-License-Identifier: BSD-2-Clause
// zrdec's input: the video elementary stream of a file or pipe, either the
// input itself or the MPEG-1/2 video stream that libavformat demultiplexes
// out of a program stream, transport stream or other container.
#ifndef ZRDEC_INPUT_H
#define ZRDEC_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "host/input/stream_window.h"
#include "host/status.h"

namespace zrdec {

// A stream of a container, as libavformat lists it.
struct ContainerStream {
    int index = 0;
    int id = 0;                 // the PID in a transport stream, the stream id in a
                                // program stream; 0 when the container has none
    std::string codec_name;     // "mpeg2video", "mp2", "ac3" ...
    std::string codec_type;     // "video", "audio", "subtitle", "data"
    std::vector<int> programs;  // program numbers it belongs to
};

struct ElementaryInput;

// Lists a container's streams as far as it has been read (a program stream
// announces its streams as their packets come).
class StreamLister {
public:
    virtual void ListStreams(ElementaryInput& input) const = 0;

protected:
    ~StreamLister() = default;
};

struct ElementaryInput {
    StreamWindow bytes;                    // the video elementary stream
    std::string name;                      // the input in messages ("standard input" for "-")
    std::string container;                 // empty for an elementary stream, else its kind
    std::string format_name;               // libavformat's short name of the container
    std::vector<ContainerStream> streams;  // the container's streams
    int stream_index = -1;                 // the container's stream that is read
    uint64_t file_size = 0;                // 0 on a pipe
    // The demultiplexer, while `bytes` (or the reader they went to) lives.
    const StreamLister* lister = nullptr;
};

// Which stream of a container to read: by index, by transport stream PID,
// or (both -1) the first MPEG-1/2 video stream in the container's order.
struct StreamChoice {
    int stream = -1;
    int pid = -1;
};

// True when this build demultiplexes containers.
bool HaveContainerSupport();

// Opens `path` ("-" for standard input): a file, a pipe or a device, read
// as the decoding goes. An elementary stream file is mapped; containers are
// demultiplexed packet by packet; a pipe's kind is told by its first bytes.
// `two_passes`: the input will be rewound once (a pipe is then copied to a
// temporary file first). A failure's message takes `input.name` as the
// file.
Status OpenInput(const std::string& path, const StreamChoice& choice, bool two_passes,
                 ElementaryInput& input);

// The input as messages name it: "standard input" for "-", else its path.
std::string InputName(const std::string& path);

// What the first bytes of a file look like, for messages: "a PNG image",
// "text", "a Matroska or WebM file", "bytes 12 34 56 78".
std::string DescribeBytes(const uint8_t* p, size_t n);

// The kind of container the bytes open with, or empty: program streams,
// transport streams (188- and 192-byte packets).
std::string SniffContainer(const uint8_t* p, size_t n);

}  // namespace zrdec

#endif  // ZRDEC_INPUT_H
