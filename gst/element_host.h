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

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/decode/damage.h"
#include "host/decode/decode_loop.h"
#include "host/decode/module_loader.h"
#include "host/input/es_reader.h"
#include "host/output/captions.h"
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
    // Drain: the held frames leave in display order.
    GstFlowReturn Drain();
    // End of stream: Drain, and the damage seen is told (ReportDamage).
    GstFlowReturn Finish();

    // The element's properties, read at each buffer (any thread may set
    // them). conceal and keep-broken-b are DecodeLoop's settings of those
    // names; key-frames-only decodes the I (and D) pictures alone, each
    // leaving before the next P picture, and drops the other frames
    // undecoded.
    void set_conceal(bool on) { conceal_ = on; }
    bool conceal() const { return conceal_; }
    void set_keep_broken_b(bool on) { keep_broken_b_ = on; }
    bool keep_broken_b() const { return keep_broken_b_; }
    void set_key_frames_only(bool on) { key_frames_only_ = on; }
    bool key_frames_only() const { return key_frames_only_; }
    // Configures the buffer pool so that its buffers have the module's
    // plane layout.
    bool DecideAllocation(GstQuery* query);

private:
    struct Store;

    GstFlowReturn ReadBuffer(const uint8_t* b, size_t n, GstVideoCodecFrame* frame,
                             bool* frame_taken);
    bool KeyFramePass(const zrdec::PictureHeader& pic);
    void PassOver(const zrdec::PictureHeader& pic);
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
    void AddTimeCode(GstBuffer* buffer, const zrdec::DisplayFrame& shown,
                     const zrdec::GroupHeader& group);
    void AddCaptions(GstVideoCodecFrame* frame, const zrdec::DisplayFrame& shown);
    void Fail(const std::string& what);
    // Whether a frame leaving shows damage: a picture of its own was found
    // damaged, or a reference picture that it is predicted from (directly
    // or through others) was.
    bool Corrupted(const zrdec::DisplayFrame& shown) const;
    // One warning on the bus for the damage seen since the last one: what
    // was damaged, how often, and the first damage.
    void ReportDamage();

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
    bool have_group_ = false;  // a group header came since the last picture
    zrdec::GroupHeader group_;
    zrdec::DvdCaptionSpread dvd_spread_;     // of the frames leaving
    zrdec::GroupPeriods time_code_periods_;  // of the frames leaving
    GstFlowReturn flow_ = GST_FLOW_OK;       // of the last frame pushed
    std::atomic<bool> conceal_{true};
    std::atomic<bool> keep_broken_b_{false};
    std::atomic<bool> key_frames_only_{false};
    bool pass_second_field_ = false;  // key-frames-only: after an I first field
    bool passed_over_ = false;        // key-frames-only left out the buffer's picture
    // Damage found before decoding (damaged pictures, skipped headers) since
    // the last warning, the first of it, and the frames marked corrupted.
    zrdec::DamageReport damage_;
    std::string first_damage_;
    uint64_t corrupted_frames_ = 0;
    // The pictures found damaged, by number in decoding order (the loop's
    // DisplayFrame::picture), and whether each is a reference picture; the
    // most recent kDamagedKept.
    struct DamagedPicture {
        uint32_t number;
        bool reference;
    };
    static constexpr size_t kDamagedKept = 256;
    std::deque<DamagedPicture> damaged_;
};

}  // namespace zrgst

#endif  // ZRGST_ELEMENT_HOST_H
