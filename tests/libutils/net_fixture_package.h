// The net tests' fixture package (tests/net/velmo-net-fixture.spec: two
// programs and a desktop file naming an icon), built and installed into the
// test world's rpm database once. Needs GoogleTest.
#ifndef LIBUTILS_NET_FIXTURE_PACKAGE_H
#define LIBUTILS_NET_FIXTURE_PACKAGE_H

#include <gtest/gtest.h>

#include <string>

#include "WorldShell.h"

namespace net_fixture {

const char kPkg[] = "velmo-net-fixture";
const char kIcon[] = "velmo-net-icon";
const char kDesktop[] = "/usr/share/applications/velmo-net-fixture.desktop";

using velmo_test::run;

// Builds the package from `spec` under the scratch directory `top` and
// installs it, unless it is installed already.
inline void install(const std::string &spec, const std::string &top)
{
    if (run(std::string("rpm -q ") + kPkg + " >/dev/null 2>&1") == 0)
        return;
    ASSERT_EQ(run("rm -rf " + top + " && mkdir -p " + top), 0);
    ASSERT_EQ(run("rpmbuild -bb --nodeps --quiet --define '_topdir " + top + "' " + spec + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(run("rpm -i --nodeps " + top + "/RPMS/noarch/" + kPkg + "-1.0-1.noarch.rpm >/dev/null 2>&1"), 0);
}

} // namespace net_fixture

#endif
