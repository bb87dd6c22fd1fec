// SPDX-License-Identifier: BSD-2-Clause
// Frame N of a stream, as a whole sequential decode writes it, by decoding
// only from the picture that frame needs. The frame index says which that
// is and where decoding may start afresh: an elementary stream is read from
// the sequence header of the restart point before it; a container that
// can seek is entered at the restart point's presentation time, or at the
// file position of the packet its sequence header begins in when it has no
// time, and the picture found there told by its time or packet; else it is
// read from its start with the pictures before only parsed (as zrdec
// --start does).
// Frames decoded on the way are kept (up to a budget of bytes), and a decode
// that is still running goes on when a later frame is asked for, so that
// stepping forward, stepping back and scrubbing near one place decode each
// group of pictures about once.
#ifndef ZRDEC_FRAME_SERVER_H
#define ZRDEC_FRAME_SERVER_H

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/decode/module_loader.h"
#include "host/decode/pulldown.h"
#include "host/index/frame_index.h"
#include "host/input/input.h"
#include "host/status.h"

namespace zrdec {

// A frame's visible planes, packed: rows of `width[p]` bytes.
struct ServedFrame {
    uint64_t number = 0;
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    int chroma_format = 3;  // the decoder's code (see PlaneGeometry)
    std::vector<uint8_t> bytes;
    const uint8_t* plane(int p) const {
        size_t at = 0;
        for (int q = 0; q < p; ++q)
            at += static_cast<size_t>(width[q]) * static_cast<size_t>(height[q]);
        return bytes.data() + at;
    }
};

struct ServerCounts {
    uint64_t sessions = 0;  // decodes started
    uint64_t sessions_from_start = 0;
    uint64_t restart_refused = 0;   // restart points whose frames did not match the index
    uint64_t sessions_by_time = 0;  // decodes of a container entered at a restart point's time
    // Decodes of a container entered at the file position of a restart
    // point's packet (one without presentation times).
    uint64_t sessions_by_position = 0;
    uint64_t pictures_decoded = 0;
    uint64_t pictures_parsed = 0;
    uint64_t cache_hits = 0;
};

class FrameServer {
public:
    // `path` is opened as zrdec opens it, `choice` picks the container's
    // stream; `index` must be this input's (see index_file.h). `loader` has
    // the module loaded and outlives the server.
    FrameServer(ModuleLoader& loader, FrameIndex index, Pulldown mode);
    ~FrameServer();
    FrameServer(const FrameServer&) = delete;
    FrameServer& operator=(const FrameServer&) = delete;

    Status Open(const std::string& path, const StreamChoice& choice);

    const FrameIndex& index() const { return index_; }
    const std::vector<IndexFrame>& frames() const { return index_.Frames(mode_); }
    // The frame, decoded or kept; valid until the next call.
    Status Frame(uint64_t number, const ServedFrame*& frame);
    // Bytes of decoded frames kept (at least a few frames are, whatever it says).
    void set_cache_bytes(uint64_t bytes) { cache_bytes_ = bytes; }
    const ServerCounts& counts() const { return counts_; }

private:
    struct Session;
    // The latest restart point at or before picture `needs` that this input
    // can start at and that was not refused; false when none.
    bool RestartFor(uint32_t needs, uint32_t& picture) const;
    Status StartSession(uint64_t number, bool from_start = false);
    // A decode entered by time or position: the first picture's time or
    // packet names it.
    bool Identify(const EsUnit& unit);
    // Where the headers before `unit` begin in the session's stream.
    uint64_t UnitBegin(const EsUnit& unit) const;
    Status RunUntil(uint64_t number);
    void Keep(uint64_t number, const DisplayFrame& shown);
    const ServedFrame* Kept(uint64_t number);

    ModuleLoader& loader_;
    FrameIndex index_;
    Pulldown mode_;
    std::string path_;
    std::string name_;
    StreamChoice choice_;
    bool elementary_ = false;  // the input is an elementary stream (restart points are usable)
    bool timed_ = false;       // a container entered by time or position at restart points
    // Restart points a decode entered by time can start at (those right
    // after their sequence header), by presentation time.
    std::map<double, uint32_t> restart_at_time_;
    // The first display frame of each coded frame, by picture number, and
    // the first picture that decoding the coded frame needs.
    std::vector<uint64_t> first_frame_;
    std::vector<uint32_t> coded_needs_;
    std::unique_ptr<Session> session_;
    std::set<uint32_t> refused_restarts_;
    // Decoded frames, most recently used first.
    std::list<ServedFrame> kept_;
    std::unordered_map<uint64_t, std::list<ServedFrame>::iterator> kept_at_;
    uint64_t kept_bytes_ = 0;
    uint64_t cache_bytes_ = uint64_t{256} << 20;
    ServerCounts counts_;
};

}  // namespace zrdec

#endif  // ZRDEC_FRAME_SERVER_H
