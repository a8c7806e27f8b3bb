// Stand-in for the channel device until it is built: keeps the channels the backplane
// registers and counts the Irps handed back. No descriptor reaches a channel yet.
#include <errno.h>
#include <string.h>

#include "vude.h"
#include "iosLib.h"

Vude *vude = nullptr;

extern "C" int vudeInit(void)
{
    if (vude == nullptr)
        vude = new Vude;
    return vude != nullptr ? 0 : -1;
}

void Backplane::handleResponse(Irp *irp)
{
    if (device != nullptr)
        device->handleResponse(irp);
}

int Vude::registerHandler(const char *name, uint32_t handlerId, Backplane *backplane, uint32_t maxWrite,
                          bool activateNext)
{
    if (name == nullptr) {
        errnoSet(0x031F000F);
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock);
    list.push_back({name, handlerId, backplane, maxWrite == 0 ? 0xFFFFFFFFu : maxWrite, activateNext});
    return 0;
}

int Vude::unregisterHandler(const char *name, uint32_t handlerId)
{
    if (name == nullptr) {
        errnoSet(0x031F000F);
        return -1;
    }
    std::lock_guard<std::mutex> hold(lock);
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].name == name && list[i].handlerId == handlerId) {
            list.erase(list.begin() + (long)i);
            return 0;
        }
    errnoSet(0x031F000F);
    return -1;
}

void Vude::handleResponse(Irp *)
{
    std::lock_guard<std::mutex> hold(lock);
    answered++;
}

std::vector<Vude::Registration> Vude::registrations()
{
    std::lock_guard<std::mutex> hold(lock);
    return list;
}

bool Vude::isRegistered(const char *name)
{
    std::lock_guard<std::mutex> hold(lock);
    for (const Registration &r : list)
        if (r.name == name)
            return true;
    return false;
}
