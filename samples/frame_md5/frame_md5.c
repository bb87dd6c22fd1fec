// SPDX-License-Identifier: BSD-2-Clause
// Prints the MD5 of frame N (default 1000) of a video file, as zrdec
// --start N --frames 1 --muxer md5 does: Y, Cb, Cr rows of the visible size.
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <zrzizare/zr_host.h>

int main(int argc, char** argv) {
    if (argc < 2) return fprintf(stderr, "usage: frame_md5 FILE [N]\n"), 2;
    zr_host* host = NULL;
    zr_host_frame frame;
    unsigned char md5[16];
    int status = zr_host_open(argv[1], NULL, &host);
    if (status == ZR_HOST_OK)
        status = zr_host_get_frame(host, argc > 2 ? strtoull(argv[2], NULL, 10) : 1000, &frame);
    if (status != ZR_HOST_OK) {
        fprintf(stderr, "frame_md5: %s\n", zr_host_error_message(host));
        zr_host_close(host);
        return 1;
    }
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    EVP_DigestInit_ex(digest, EVP_md5(), NULL);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < frame.height[p]; ++y)
            EVP_DigestUpdate(digest, frame.plane[p] + y * frame.stride[p], (size_t)frame.width[p]);
    EVP_DigestFinal_ex(digest, md5, NULL);
    EVP_MD_CTX_free(digest);
    for (int i = 0; i < 16; ++i) printf("%02x", md5[i]);
    printf("\n");
    zr_host_close(host);
    return 0;
}
