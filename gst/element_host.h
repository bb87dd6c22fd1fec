// The host behind the zrmpegdec element: loads the decoder module, installs
// each sequence, keeps the references as GstVideoCodecFrames and hands
// frames to GstVideoDecoder in display order. It follows the same rules as
// zrdec's decode loop (host/picture_rules.h) with frame stores that are,
// where the buffer pool allows it, the output buffers themselves.
#ifndef ZRGST_ELEMENT_HOST_H
#define ZRGST_ELEMENT_HOST_H

#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>

#include <memory>
#include <string>
#include <vector>

#include "host/decode_loop.h"
#include "host/es_reader.h"
#include "host/module_loader.h"
#include "zrzizare/kernel_codec.h"

namespace zrgst {

class ElementHost {
public:
    explicit ElementHost(GstVideoDecoder* element);
    ~ElementHost();
    ElementHost(const ElementHost&) = delete;
    ElementHost& operator=(const ElementHost&) = delete;

    // Loads the module and makes a decoder; false with an element error.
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
    bool SkipsPicture(const zrdec::PictureHeader& pic, bool second_field);
    Store* Acquire(GstVideoCodecFrame* frame);
    bool MapOutput(Store* store);
    bool OwnMemory(Store* store);
    void Conceal(Store* store, const Store* source);
    FramePlanes FieldPlanes(const Store* store, int picture_structure) const;
    void Output(Store* store);
    bool CopyOut(Store* store);
    void SetBufferFlags(GstBuffer* buffer, const zrdec::PictureHeader& first) const;
    void Recycle(Store* store);
    void ReleaseReference(Store* store);
    void CloseOpenField();
    void OutputAll();
    void DropAll();
    void Fail(const std::string& what);

    GstVideoDecoder* element_;
    zrdec::ModuleLoader loader_;
    IZrMpegKernelDecoder* decoder_ = nullptr;
    GstVideoCodecState* input_state_ = nullptr;
    zrdec::SequenceHeader sequence_;
    zrdec::PlaneGeometry geometry_;
    bool have_sequence_ = false;
    bool negotiated_ = false;
    std::vector<std::unique_ptr<Store>> stores_;
    Store* older_ = nullptr;
    Store* newer_ = nullptr;
    Store* open_field_ = nullptr;
    int open_structure_ = 0;
    bool open_is_b_ = false;
    bool b_references_ = false;
    int skipped_field_ = 0;
    // After a flush, P and B pictures wait for an I picture: what they
    // predict from is gone.
    bool need_intra_ = false;
    bool have_group_ = false;
    zrdec::GroupHeader group_;
    GstFlowReturn flow_ = GST_FLOW_OK;  // of the last frame pushed
    uint64_t concealed_ = 0;            // damaged headers skipped
};

}  // namespace zrgst

#endif  // ZRGST_ELEMENT_HOST_H
