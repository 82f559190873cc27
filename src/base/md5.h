// MD5 (RFC 1321), for the digest Photoshop keeps of a file's IPTC data.
#ifndef TARVO_MD5_H
#define TARVO_MD5_H

#include <cstddef>
#include <cstdint>

void Md5(const unsigned char *Data, size_t Size, unsigned char Digest[16]);

#endif
