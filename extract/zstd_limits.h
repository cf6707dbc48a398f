// What the launcher accepts of a Zstandard (ZIP method 93) entry's frames,
// shared with the generator, which writes no frame the launcher refuses.
#pragma once

// The largest window a frame may ask for, as a power of two: 2 MiB. A
// streamed entry's decoder holds its window, and up to four workers stream
// at once beside the pieces' buffers, all under 32 MiB; 2 MiB also covers
// every whole entry (below two pieces) and every piece, whose window
// never needs to exceed their own size. A frame that asks for more fails
// its entry, on every route.
constexpr int kZstdWindowLogMax = 21;
