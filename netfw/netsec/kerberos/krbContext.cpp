// The library's context on a profile of the agent's own relations and the card's clock.
#include <errno.h>
#include <profile.h>
#include <stdlib.h>
#include <string.h>

#include "krbContext.h"
#include "vslClock.h"

namespace {

long getValues(void *cbdata, const char *const *names, char ***out)
{
    const KrbRelations *r = static_cast<const KrbRelations *>(cbdata);
    std::string path;
    for (const char *const *n = names; *n != nullptr; n++)
        path += (path.empty() ? "" : "/") + std::string(*n);
    std::vector<const std::string *> found;
    for (const auto &v : r->values)
        if (v.first == path)
            found.push_back(&v.second);
    if (found.empty())
        return PROF_NO_RELATION;
    char **list = (char **)calloc(found.size() + 1, sizeof *list);
    if (list == nullptr)
        return ENOMEM;
    for (size_t i = 0; i < found.size(); i++)
        list[i] = strdup(found[i]->c_str());
    *out = list;
    return 0;
}

void freeValues(void *, char **values)
{
    for (char **v = values; v != nullptr && *v != nullptr; v++)
        free(*v);
    free(values);
}

} // namespace

bool KrbLibrary::open()
{
    static profile_vtable vt = {1,       getValues, freeValues, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr,   nullptr,    nullptr, nullptr, nullptr, nullptr};
    profile_t profile = nullptr;
    if (profile_init_vtable(&vt, &relations, &profile) != 0)
        return false;
    krb5_error_code e = krb5_init_context_profile(profile, 0, &context);
    profile_release(profile);
    if (e != 0) {
        context = nullptr;
        return false;
    }
    struct timespec now;
    vslClockGetTime(&now);
    krb5_set_real_time(context, (krb5_timestamp)now.tv_sec, (krb5_int32)(now.tv_nsec / 1000));
    return true;
}

KrbLibrary::~KrbLibrary()
{
    if (context != nullptr)
        krb5_free_context(context);
}
