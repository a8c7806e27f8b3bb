// The engine serial line: frame finding, the pty pair and the engine model at its far end.
#include "ceEngineLine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "ceEngineSim.h"
#include "ceInternal.h"
#include "ceSim.h"
#include "devload.h"
#include "engineModel.h"

namespace cesim {

namespace {

std::mutex g_engineLock;
std::shared_ptr<engine::EngineModel> g_nextEngine;
std::shared_ptr<engine::EngineModel> g_givenEngine; // the last one given, for the bus side
std::string g_lineName;
EngineFarEnd *g_farEnd = nullptr; // the live far end, under g_engineLock

bool rawLine(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

std::shared_ptr<engine::EngineModel> givenEngine()
{
    std::lock_guard<std::mutex> guard(g_engineLock);
    return g_givenEngine;
}

std::shared_ptr<engine::EngineModel> scriptedEngine()
{
    auto model = std::make_shared<engine::EngineModel>([] { return uint32_t(tickCount()); });
    std::ifstream in(CeSimStateFolder() + "/engine.script");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!model->load(text.str(), &error))
            fprintf(stderr, "wince: %s\n", error.c_str());
    }
    return model;
}

bool FrameFinder::feed(uint8_t byte, uint8_t *flag, std::vector<uint8_t> *data)
{
    if (m_buffer.empty() && byte != ceengine::kFrameStart) {
        ++m_dropped;
        return false;
    }
    m_buffer.push_back(byte);
    if (byte == ceengine::kFrameEnd && m_buffer.size() >= 2) {
        uint8_t out[ceengine::kMaxPacketData];
        size_t len = 0;
        if (ceengine::decodeFrame(m_buffer.data(), m_buffer.size(), flag, out, &len) == ceengine::FrameResult::Ok) {
            data->assign(out, out + len);
            m_buffer.clear();
            return true;
        }
    }
    while (m_buffer.size() >= ceengine::kMaxFrame) {
        // No frame: start again at the next start byte.
        size_t next = 1;
        while (next < m_buffer.size() && m_buffer[next] != ceengine::kFrameStart)
            ++next;
        m_dropped += unsigned(next);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(next));
    }
    return false;
}

bool writeFrame(int fd, uint8_t flag, const uint8_t *data, size_t n)
{
    uint8_t frame[ceengine::kMaxFrame];
    size_t len = 0;
    if (!ceengine::encodeFrame(flag, data, n, frame, &len))
        return false;
    for (size_t at = 0; at < len;) {
        ssize_t w = write(fd, frame + at, len - at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        at += size_t(w);
    }
    return true;
}

EngineFarEnd::EngineFarEnd(int masterFd, std::shared_ptr<engine::EngineModel> model)
    : m_fd(masterFd), m_model(std::move(model)), m_thread([this] { run(); })
{
    std::lock_guard<std::mutex> guard(g_engineLock);
    g_farEnd = this;
}

EngineFarEnd::~EngineFarEnd()
{
    {
        std::lock_guard<std::mutex> guard(g_engineLock);
        if (g_farEnd == this)
            g_farEnd = nullptr;
    }
    m_stop = true;
    m_thread.join();
    close(m_fd);
}

void EngineFarEnd::setModel(std::shared_ptr<engine::EngineModel> model)
{
    std::lock_guard<std::mutex> guard(m_modelLock);
    m_model = std::move(model);
}

std::shared_ptr<engine::EngineModel> EngineFarEnd::model()
{
    std::lock_guard<std::mutex> guard(m_modelLock);
    return m_model;
}

void EngineFarEnd::run()
{
    FrameFinder finder;
    while (!m_stop) {
        for (const std::vector<uint8_t> &p : model()->duePushes())
            writeFrame(m_fd, kLinePush, p.data(), p.size());
        struct pollfd pfd = {m_fd, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN))
            continue;
        uint8_t bytes[256];
        ssize_t n = read(m_fd, bytes, sizeof bytes);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            uint8_t flag = 0;
            std::vector<uint8_t> data, reply;
            if (!finder.feed(bytes[i], &flag, &data) || (flag & kLineKindMask) != kLineCommand)
                continue;
            if (model()->answer(data.data(), data.size(), &reply))
                writeFrame(m_fd, uint8_t(kLineReply | (flag & kLineSequence)), reply.data(), reply.size());
        }
    }
}

int openEngineLine(HKEY key, std::unique_ptr<EngineFarEnd> *farEnd, std::string *name)
{
    char16_t value[256] = {};
    DWORD type = 0, size = sizeof value - 2;
    if (RegQueryValueExW(key, u"Line", nullptr, &type, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        name->clear();
        for (const char16_t *p = value; *p; ++p)
            *name += char(*p < 0x80 ? *p : '?');
        int fd = open(name->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || !rawLine(fd)) {
            if (fd >= 0)
                close(fd);
            SetLastError(ERROR_DEV_NOT_EXIST);
            return -1;
        }
        std::lock_guard<std::mutex> guard(g_engineLock);
        g_lineName = *name;
        return fd;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        SetLastError(ERROR_GEN_FAILURE);
        return -1;
    }
    char pts[128];
    int fd = ptsname_r(master, pts, sizeof pts) == 0 ? open(pts, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0 || !rawLine(fd)) {
        if (fd >= 0)
            close(fd);
        close(master);
        SetLastError(ERROR_GEN_FAILURE);
        return -1;
    }
    *name = pts;
    std::shared_ptr<engine::EngineModel> model;
    {
        std::lock_guard<std::mutex> guard(g_engineLock);
        model = std::move(g_nextEngine);
        g_lineName = pts;
    }
    farEnd->reset(new EngineFarEnd(master, model ? model : scriptedEngine()));
    return fd;
}

} // namespace cesim

void CeSimSetEngine(std::shared_ptr<engine::EngineModel> model)
{
    std::lock_guard<std::mutex> guard(cesim::g_engineLock);
    cesim::g_givenEngine = model;
    if (cesim::g_farEnd && model)
        cesim::g_farEnd->setModel(std::move(model));
    else
        cesim::g_nextEngine = std::move(model);
}

std::string CeSimEngineLineName()
{
    std::lock_guard<std::mutex> guard(cesim::g_engineLock);
    return cesim::g_lineName;
}
