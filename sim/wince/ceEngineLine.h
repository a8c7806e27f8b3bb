// The engine serial line: frames found in a byte stream, and the line's two ends. Internal.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ceEngineFrames.h"
#include "windows.h"

namespace engine {
class EngineModel;
}

namespace cesim {

enum : uint8_t { kLineCommand = 0x00, kLinePush = 0x01, kLineReply = 0x02, kLineKindMask = 0x03, kLineSequence = 0x80 };

// Collects bytes into frames: a frame starts at 0x89 and ends at the first 0x8A after which it
// decodes (0x8A may stand inside a frame unescaped); bytes that make no frame within the
// bound of a frame are dropped.
class FrameFinder {
public:
    // True when the byte completed a frame, then in *flag and *data.
    bool feed(uint8_t byte, uint8_t *flag, std::vector<uint8_t> *data);
    unsigned dropped() const { return m_dropped; }

private:
    std::vector<uint8_t> m_buffer;
    unsigned m_dropped = 0;
};

// Writes one frame of flag and data to fd (whole, retried on interruption).
bool writeFrame(int fd, uint8_t flag, const uint8_t *data, size_t n);

// The engine's end of a pty pair: the model answers each command packet and sends its pushes.
class EngineFarEnd {
public:
    EngineFarEnd(int masterFd, std::shared_ptr<engine::EngineModel> model);
    ~EngineFarEnd();
    EngineFarEnd(const EngineFarEnd &) = delete;
    EngineFarEnd &operator=(const EngineFarEnd &) = delete;
    // Another engine from the next packet on.
    void setModel(std::shared_ptr<engine::EngineModel> model);

private:
    std::shared_ptr<engine::EngineModel> model();
    void run();
    int m_fd;
    std::mutex m_modelLock;
    std::shared_ptr<engine::EngineModel> m_model;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The engine CeSimSetEngine last gave this process (null: none given yet).
std::shared_ptr<engine::EngineModel> givenEngine();
// A model on the platform clock, set up by DIR/wince/engine.script when present.
std::shared_ptr<engine::EngineModel> scriptedEngine();

// The driver's end of the line for its key: the tty the key's "Line" names, or a new pty whose
// far end *farEnd serves. -1 with the last error set on failure.
int openEngineLine(HKEY key, std::unique_ptr<EngineFarEnd> *farEnd, std::string *name);

} // namespace cesim
