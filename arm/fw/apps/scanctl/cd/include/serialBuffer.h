// The serial buffer: consecutive equal chunks of one memory area that belongs to the caller.
#pragma once

#include <cstdint>

struct SerialBuffer;
using SerialSetup = uint32_t (*)(SerialBuffer* b, uint32_t chunk);
using SerialCommit = uint8_t* (*)(SerialBuffer* b, uint32_t mask);
using SerialCurrent = uint8_t* (*)(SerialBuffer* b);
using SerialDestroy = void (*)(SerialBuffer* b);

struct SerialBuffer {
  SerialSetup setup;    // starts at the base; returns the chunk size
  SerialCommit commit;  // finishes the current chunk (next offset AND mask); returns it
  SerialCurrent current;
  SerialDestroy destroy;  // the object, not the area
  uint8_t* base;
  uint32_t size;
  uint32_t chunk;
  uint32_t offset;  // of the next chunk
  uint8_t* currentChunk;
};

// A null base stops with die; null when the pool has no room.
SerialBuffer* newSerialBuffer(uint8_t* base, uint32_t size);
