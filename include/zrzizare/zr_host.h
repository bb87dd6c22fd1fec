/* SPDX-License-Identifier: BSD-2-Clause */
/* libzrzizare-host: frame N of an MPEG-1 / MPEG-2 video file (an elementary
 * stream, or the video of a program stream, transport stream, Matroska or
 * MXF file), exactly as a whole sequential decode writes it, by decoding
 * only from the picture that frame needs. A frame index (.zri, see
 * doc/index-format.md) made by one pass over the file, or loaded when it
 * matches the file, says which picture that is. The library loads the
 * decoder module at run time, as zrdec does.
 *
 * Every call on one handle may come from any thread; the handle serialises
 * them. Functions return ZR_HOST_OK (0) or an error code;
 * zr_host_error_message says what went wrong last. */
#ifndef ZRZIZARE_ZR_HOST_H
#define ZRZIZARE_ZR_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_HOST_API_VERSION 2

#if defined(__GNUC__)
#define ZR_HOST_EXPORT __attribute__((visibility("default")))
#else
#define ZR_HOST_EXPORT
#endif

typedef struct zr_host zr_host;

enum zr_host_status {
    ZR_HOST_OK = 0,
    ZR_HOST_ERROR_ARGUMENT = 1, /* a null pointer, an unknown mode, a frame past the last */
    ZR_HOST_ERROR_INPUT = 2,    /* the file cannot be opened or holds no MPEG video */
    ZR_HOST_ERROR_MODULE = 3,   /* the decoder module cannot be loaded */
    ZR_HOST_ERROR_INDEX = 4,    /* the index cannot be written */
    ZR_HOST_ERROR_DECODE = 5,   /* the decode does not give the frame */
    ZR_HOST_ERROR_STOPPED = 6,  /* the progress callback stopped the index pass */
    ZR_HOST_ERROR_MEMORY = 7
};

enum zr_host_pulldown {
    ZR_HOST_PULLDOWN_DISPLAY = 0, /* fields repeated and woven as the flags say */
    ZR_HOST_PULLDOWN_FILM = 1,    /* the coded frames at the film rate (soft-telecined streams) */
    ZR_HOST_PULLDOWN_NONE = 2     /* the coded frames, once each */
};

/* Called now and then while the index is made: bytes read and the file's
 * size. Return 0 to stop (zr_host_open then fails with ZR_HOST_ERROR_STOPPED). */
typedef int (*zr_host_progress)(void* opaque, uint64_t done, uint64_t total);

typedef struct zr_host_options {
    uint32_t size;        /* sizeof(zr_host_options) */
    int pulldown;         /* enum zr_host_pulldown */
    const char* index;    /* .zri file: used when it matches the input, else made and
                             written there; NULL: made in memory only */
    const char* module;   /* the decoder module; NULL: the one beside this library */
    int stream;           /* the container's stream index; -1 the first MPEG video */
    uint64_t cache_bytes; /* decoded frames kept; 0: 256 MiB */
    zr_host_progress progress;
    void* progress_opaque;
    /* Since version 2 (a smaller `size` reads as 0): 1 keeps the B pictures
     * that lack their forward reference (the leading B pictures of an open
     * group at the start, those after a broken link), as zrdec's
     * --keep-broken-b does; 0 leaves them out, as zrdec does by default.
     * The frames, and so their numbers, differ; an index file made with the
     * other choice is made again. */
    int keep_broken_b;
} zr_host_options;

/* The size of the options of version 1, which `size` may still give. */
#define ZR_HOST_OPTIONS_V1_SIZE offsetof(zr_host_options, keep_broken_b)

/* Fills `options` with the defaults. */
ZR_HOST_EXPORT void zr_host_default_options(zr_host_options* options);

/* Opens `path`. `*host` is set whenever memory allows, also on failure (the
 * message is then in it); close it in either case. */
ZR_HOST_EXPORT int zr_host_open(const char* path, const zr_host_options* options, zr_host** host);
ZR_HOST_EXPORT void zr_host_close(zr_host* host);

/* What went wrong last, or why a stale or damaged index was made afresh
 * ("" when nothing did). Valid until the next call on the handle. */
ZR_HOST_EXPORT const char* zr_host_error_message(const zr_host* host);

typedef struct zr_host_stream_info {
    uint64_t frames;             /* frames of the chosen pulldown mode */
    uint64_t pictures;           /* coded pictures */
    uint32_t sequences;          /* sequence headers */
    int width, height;           /* visible size of the first sequence */
    int chroma_format;           /* 420, 422 or 444 */
    uint32_t rate_num, rate_den; /* frames a second of the mode */
    int index_loaded;            /* 1: the index came from its file */
} zr_host_stream_info;
ZR_HOST_EXPORT int zr_host_stream(zr_host* host, zr_host_stream_info* info);

typedef struct zr_host_frame_info {
    uint64_t picture;        /* the coded picture (first field) it shows first, in decoding order */
    uint64_t second_picture; /* the coded frame its second field comes from (woven), else picture */
    uint64_t needs_from;     /* the first picture its decode needs */
    uint64_t offset;         /* byte of the picture start code in the elementary stream */
    char pict_type;          /* 'I', 'P', 'B', 'D' */
    int picture_structure;   /* 1 top field, 2 bottom field, 3 frame */
    int top_field_first;     /* frame pictures: the flag; field pairs: the first is the top */
    int repeat_first_field, progressive_frame;
    int first_field; /* 1 top, 2 bottom shown first; 0 progressive */
    int damaged;     /* its slices miss rows or have impossible headers */
    int has_time;
    double seconds;     /* container presentation time, with has_time */
    int has_time_code;  /* it is the first shown of a group of pictures, whose time code */
    char time_code[16]; /* "HH:MM:SS:FF" (";" before FF when drop-frame) */
    uint32_t sequence;  /* which sequence header it is under (sizes may change) */
    int width, height;  /* visible luma size */
    int chroma_width, chroma_height;
} zr_host_frame_info;
ZR_HOST_EXPORT int zr_host_frame_info_get(zr_host* host, uint64_t frame, zr_host_frame_info* info);

typedef struct zr_host_frame {
    const uint8_t* plane[3]; /* Y, Cb, Cr; rows `stride` bytes apart */
    size_t stride[3];
    int width[3], height[3];
} zr_host_frame;

/* Frame `frame` in planes the library owns, valid until the next call on
 * the handle. */
ZR_HOST_EXPORT int zr_host_get_frame(zr_host* host, uint64_t frame, zr_host_frame* out);
/* Frame `frame` copied into the caller's planes: per plane the rows of the
 * sizes zr_host_frame_info_get gives, `stride[p]` bytes apart. */
ZR_HOST_EXPORT int zr_host_copy_frame(zr_host* host, uint64_t frame, uint8_t* const plane[3],
                                      const size_t stride[3]);

/* Since version 2: what the handle's decodes have done since it was opened,
 * to see what an access pattern costs. `size` is set by the caller to
 * sizeof(zr_host_counts). */
typedef struct zr_host_counts {
    uint32_t size;
    uint64_t decodes; /* decodes started (a frame not kept and not ahead of one running) */
    uint64_t decodes_from_start;  /* of them, read from the file's start (pictures before parsed) */
    uint64_t decodes_by_time;     /* of them, a container moved to a restart point's time */
    uint64_t decodes_by_position; /* of them, a container without times moved to the
                                     position of a restart point's packet */
    uint64_t restarts_refused;    /* restart points whose frames did not match the index */
    uint64_t pictures_decoded;    /* pictures handed to the decoder */
    uint64_t pictures_parsed;     /* pictures read past, their headers only parsed */
    uint64_t frames_kept;         /* frames answered from the decoded frames kept */
} zr_host_counts;
ZR_HOST_EXPORT int zr_host_counts_get(zr_host* host, zr_host_counts* counts);

#ifdef __cplusplus
}
#endif

#endif /* ZRZIZARE_ZR_HOST_H */
