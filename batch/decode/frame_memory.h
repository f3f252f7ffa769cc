#pragma once

namespace subtext::batch {

// Makes the C library keep freed blocks of frame size for the next ones instead of returning
// them to the system. Every decoded frame's band is a new picture of a few hundred kilobytes,
// which the C library would otherwise map and unmap each time: the page faults of mapping it
// afresh cost a sixth of the run's CPU time (bench/batch.sh). Memory stays bounded by what is
// in use at once, as the read-ahead queue and the engine bound it; the threads share two heaps,
// so that one thread's freed frames serve the others. Call once at the start of a program that
// reads videos, before its threads start.
void reuse_freed_frame_memory();

// Gives the system back the memory freed since: call after a phase whose pictures are all freed
// (the band search decodes whole frames, which the pass that follows never holds), so that they
// do not stay in the process for the rest of a long run.
void give_back_freed_memory();

}  // namespace subtext::batch
