// SPDX-License-Identifier: BSD-2-Clause
// The host behind the zrmpegdec element: loads the decoder module, installs
// each sequence and hands the pictures of each input buffer to zrdec's
// decoding loop (host/decode/decode_loop.h), which keeps the references and the
// field pairs and releases frames in display order. The loop's frame stores
// are, where the buffer pool allows it, the GstVideoCodecFrames' output
// buffers themselves.
#ifndef ZRGST_ELEMENT_HOST_H
#define ZRGST_ELEMENT_HOST_H

#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <memory>
#include <string>
#include <vector>

#include "host/decode/decode_loop.h"
#include "host/decode/module_loader.h"
#include "host/input/es_reader.h"
#include "zrzizare/kernel_codec.h"

namespace zrgst {

class ElementHost : private zrdec::FrameStoreHost {
public:
    explicit ElementHost(GstVideoDecoder* element);
    ~ElementHost() override;
    ElementHost(const ElementHost&) = delete;
    ElementHost& operator=(const ElementHost&) = delete;

    // Loads the module (NULL to READY); false with an element error.
    bool Open();
    // Unloads it (READY to NULL), after Stop.
    void Close();
    // Makes a decoder of the loaded module; false with an element error.
    bool Start();
    void Stop();

    // Caps from upstream: the codec data may hold the sequence header.
    bool SetFormat(GstVideoCodecState* state);
    // One input buffer (one picture, or a field pair, with the headers
    // before it); takes the frame's reference.
    GstFlowReturn HandleFrame(GstVideoCodecFrame* frame);
    // A seek or flush: every held frame is dropped unseen.
    void Flush();
    // End of stream or drain: the held frames leave in display order.
    GstFlowReturn Drain();
    // Configures the buffer pool so that its buffers have the module's
    // plane layout.
    bool DecideAllocation(GstQuery* query);

private:
    struct Store;

    GstFlowReturn ReadBuffer(const uint8_t* b, size_t n, GstVideoCodecFrame* frame,
                             bool* frame_taken);
    GstFlowReturn Sequence(const zrdec::SequenceHeader& sequence);
    GstFlowReturn Negotiate();
    void Picture(const zrdec::EsUnit& unit, GstVideoCodecFrame* frame, bool* frame_taken);
    // The loop's frame stores (zrdec::FrameStoreHost): each new frame's
    // store is the output buffer of the buffer's GstVideoCodecFrame.
    Answer Attach(const zrdec::PictureHeader& pic, void*& tag, FramePlanes& planes) override;
    void Detach(void* tag) override;
    void Forget(void* tag) override;
    bool MapOutput(Store* store, FramePlanes& planes);
    void Output(const zrdec::DisplayFrame& shown);
    bool CopyOut(const zrdec::DisplayFrame& shown, GstVideoCodecFrame* frame);
    void SetBufferFlags(GstBuffer* buffer, const zrdec::SequenceHeader& sequence,
                        const zrdec::PictureHeader& first) const;
    void Fail(const std::string& what);

    GstVideoDecoder* element_;
    std::unique_ptr<zrdec::ModuleLoader> loader_;  // between Open and Close
    IZrMpegKernelDecoder* decoder_ = nullptr;
    std::unique_ptr<zrdec::DecodeLoop> loop_;
    std::vector<std::unique_ptr<Store>> stores_;  // the tags of the loop's stores
    GstVideoCodecState* input_state_ = nullptr;
    zrdec::SequenceHeader sequence_;
    bool have_sequence_ = false;
    bool negotiated_ = false;
    // The buffer's frame while its pictures go to the loop, and whether a
    // store took it.
    GstVideoCodecFrame* frame_ = nullptr;
    bool* frame_taken_ = nullptr;
    bool have_group_ = false;
    zrdec::GroupHeader group_;
    GstFlowReturn flow_ = GST_FLOW_OK;  // of the last frame pushed
    uint64_t concealed_ = 0;            // damaged headers skipped
};

}  // namespace zrgst

#endif  // ZRGST_ELEMENT_HOST_H
