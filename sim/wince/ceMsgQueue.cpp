// Point-to-point message queues (msgqueue.h): handles waitable while a message is queued.
#include "ceMsgQueue.h"

#include <string.h>

#include <chrono>

#include "ceInternal.h"
#include "msgqueue.h"

namespace cesim {

namespace {

// Passes messages between threads through a MsgQueue that handles refer to by shared pointer.
// WriteMsgQueue and ReadMsgQueue find the queue with ofHandle and call post and take, which both
// wait on m_changed under m_lock. MsgQueueObj makes the handle waitable: post also calls
// wakeWaiters, and the waiters then learn from poll whether a message is there.
struct MsgQueueObj : Object {
    explicit MsgQueueObj(std::shared_ptr<MsgQueue> q) : Object(kMsgQueue), queue(std::move(q)) {}
    bool waitable() const override { return true; }
    // The take request is ignored: a wait removes no message, so the handle stays signalled until
    // take() empties the queue.
    int poll(bool) override { return queue->ready() ? 1 : 0; }
    std::shared_ptr<MsgQueue> queue;
};

// Waits on cv until done() or the platform's ms have passed; true when done.
template <class F> bool waitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &l, DWORD ms, F done)
{
    // INFINITE needs its own branch, as UINT64_MAX would turn negative in the signed nanosecond
    // count. For other values, done() decides at the time-out, so 0 ms is a plain test.
    if (ms == INFINITE) {
        cv.wait(l, done);
        return true;
    }
    return cv.wait_for(l, std::chrono::nanoseconds(hostNsFor(ms)), done);
}

} // namespace

bool MsgQueue::post(const void *bytes, DWORD size, DWORD ms)
{
    std::unique_lock<std::mutex> l(m_lock);
    if (size > m_maxMessage) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // A limit of 0 means no limit. With a limit of 4 and 4 messages queued, the writer waits until
    // take() removes one.
    if (!waitFor(m_changed, l, ms, [&] { return m_maxMessages == 0 || m_messages.size() < m_maxMessages; })) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    m_messages.emplace_back(p, p + size);
    // Readers and writers share this condition, so waking just one thread could pick one that
    // still cannot go on.
    m_changed.notify_all();
    // Unlocked before the wake because woken waiters call poll, which takes m_lock through
    // ready().
    l.unlock();
    wakeWaiters();
    return true;
}

bool MsgQueue::take(void *buffer, DWORD size, DWORD *read, DWORD ms)
{
    std::unique_lock<std::mutex> l(m_lock);
    if (!waitFor(m_changed, l, ms, [&] { return !m_messages.empty(); })) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    std::vector<uint8_t> &m = m_messages.front();
    // On this failure the message stays at the front, so the caller can try again with a larger
    // buffer. A null buffer is accepted for an empty message.
    if (m.size() > size || (!buffer && !m.empty())) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (!m.empty())
        memcpy(buffer, m.data(), m.size());
    if (read)
        *read = DWORD(m.size());
    // m refers to this front element, so its bytes and size must be read before the pop.
    m_messages.pop_front();
    m_changed.notify_all();
    return true;
}

bool MsgQueue::ready()
{
    std::lock_guard<std::mutex> l(m_lock);
    return !m_messages.empty();
}

HANDLE MsgQueue::handleOf(const std::shared_ptr<MsgQueue> &queue)
{
    return addHandle(std::make_shared<MsgQueueObj>(queue));
}

std::shared_ptr<MsgQueue> MsgQueue::ofHandle(HANDLE h)
{
    auto o = findHandleOf<MsgQueueObj>(h, kMsgQueue);
    // The shared pointer keeps the queue alive for a blocked read or write even if the handle is
    // closed meanwhile.
    return o ? o->queue : nullptr;
}

} // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateMsgQueue(LPCWSTR, LPMSGQUEUEOPTIONS options)
{
    if (!options || options->dwSize != sizeof(MSGQUEUEOPTIONS) || options->cbMaxMessage == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return MsgQueue::handleOf(std::make_shared<MsgQueue>(options->dwMaxMessages, options->cbMaxMessage));
}

BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, LPDWORD read, DWORD timeout, DWORD *flags)
{
    auto q = MsgQueue::ofHandle(queue);
    if (!q) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Cleared before the wait, so it reads 0 after a time-out too.
    if (flags)
        *flags = 0;
    return q->take(buffer, size, read, timeout) ? TRUE : FALSE;
}

BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout, DWORD)
{
    auto q = MsgQueue::ofHandle(queue);
    if (!q) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return q->post(buffer, size, timeout) ? TRUE : FALSE;
}

BOOL CloseMsgQueue(HANDLE queue)
{
    if (!MsgQueue::ofHandle(queue)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(queue);
}

} // extern "C"
