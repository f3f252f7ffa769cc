#include "decode/frame_memory.h"

#include <malloc.h>

namespace subtext::batch {

void reuse_freed_frame_memory() {
  // Blocks under 32 MiB (a whole 4K frame in BGR is 24 MiB) come from the heap and are reused;
  // the heap is given back to the system only when 256 MiB lie free at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Two heaps at most, not one per thread: the decoding threads, the read-ahead and the band
  // search's decode-ahead each kept freed frames in a heap of their own, which no other thread
  // reused (40 MiB more resident memory on a 1080p film, bench/film.sh).
  mallopt(M_ARENA_MAX, 2);
}

void give_back_freed_memory() { malloc_trim(0); }

}  // namespace subtext::batch
