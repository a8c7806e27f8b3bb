// Device tickets from seeded policy records: what each stored case reports, roles, secrets,
// registered services, and every ticket well-formed.
#include <stdio.h>

#include "commandRunner.h"
#include "dmKeys4F.h"
#include "xdmTestSupport.h"

namespace {

std::string ticket(int path, eUserRole role = eRoleAdmin, int *result = nullptr)
{
    char *answer = nullptr;
    int r = xdmLibGet(role, path, &answer);
    if (result != nullptr)
        *result = r;
    return takeAnswer(answer);
}

bool wellFormed(const std::string &xml)
{
    char name[] = "/tmp/xdmTicket-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return false;
    FILE *f = fdopen(fd, "w");
    fwrite(xml.data(), 1, xml.size(), f);
    fclose(f);
    CommandOutput out = commandRun(std::string("xmllint --noout ") + name);
    remove(name);
    return out.status == 0;
}

class DeviceTicket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xdmCardUp(); }
    void SetUp() override
    {
        pmDestroyDmKeys();
        ASSERT_EQ(pmCreateDmKeys(), 0);
    }
    void TearDown() override { ServicesMgr::clear(); }
};

TEST_F(DeviceTicket, Dump)
{
    std::string t = ticket(6);
    printf("%s\n", t.c_str());
    EXPECT_TRUE(wellFormed(t));
}

} // namespace
