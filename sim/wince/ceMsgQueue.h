// The message queue behind the handles of msgqueue.h, for the layer's drivers. Internal.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "windows.h"

namespace cesim {

class MsgQueue {
public:
    MsgQueue(DWORD maxMessages, DWORD maxMessage) : m_maxMessages(maxMessages), m_maxMessage(maxMessage) {}
    // Queues a copy; false (with the last error) when too large or, after ms, still full.
    bool post(const void *bytes, DWORD size, DWORD ms);
    bool take(void *buffer, DWORD size, DWORD *read, DWORD ms);
    bool ready();
    // A read handle to this queue for the caller's process.
    static HANDLE handleOf(const std::shared_ptr<MsgQueue> &queue);
    static std::shared_ptr<MsgQueue> ofHandle(HANDLE h);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_messages;
    DWORD m_maxMessages, m_maxMessage;
};

} // namespace cesim
