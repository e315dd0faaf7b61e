/*
 * Included by the Windows build's copy of libpcap's capture file readers
 * (sf-pcap.c, sf-pcapng.c), after their own includes.
 *
 * Each fread of the Microsoft C runtime takes the stream's lock, a critical
 * section: libpcap reads a record with two of them, 430,000 calls for an
 * hour at 60 packets a second. A reader's stream is used by one thread at a
 * time, so a read that the stream's buffer holds whole is copied from it
 * here, without the lock, as the runtime's own unlocked getc reads its
 * buffer (_ptr: the next byte, _cnt: the bytes left in it, which ftell and
 * the next fread go by). Anything else (a refill, the end of the file, an
 * error) is the runtime's fread. The universal C runtime's FILE is opaque:
 * there every read is its fread.
 */
#ifndef KV_BUFFERED_READ_H
#define KV_BUFFERED_READ_H

#include <stdio.h>
#include <string.h>

#if defined(_WIN32) && !defined(_UCRT)
static __inline size_t kv_buffered_fread(void *buffer, size_t size, size_t count, FILE *stream)
{
	/* Only a stream that reads: while it writes, _cnt counts free room. */
	if ((stream->_flag & (_IOREAD | _IOWRT)) == _IOREAD && size != 0 && stream->_cnt > 0 &&
	    count <= (size_t)stream->_cnt / size) {
		const size_t bytes = size * count;
		memcpy(buffer, stream->_ptr, bytes);
		stream->_ptr += bytes;
		stream->_cnt -= (int)bytes;
		return count;
	}
	return fread(buffer, size, count, stream);
}
#define fread kv_buffered_fread
#endif

#endif
