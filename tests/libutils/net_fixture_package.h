// The net tests' fixture package (tests/net/velmo-net-fixture.spec: two
// programs and a desktop file naming an icon), built and installed into the
// test world's rpm database once. Needs GoogleTest.
#ifndef LIBUTILS_NET_FIXTURE_PACKAGE_H
#define LIBUTILS_NET_FIXTURE_PACKAGE_H

#include <gtest/gtest.h>

#include <string>

#include "FixturePackage.h"

namespace net_fixture {

const char kPkg[] = "velmo-net-fixture";
const char kIcon[] = "velmo-net-icon";
const char kDesktop[] = "/usr/share/applications/velmo-net-fixture.desktop";

// Builds the package from `spec` under the scratch directory `top` and
// installs it, unless it is installed already.
inline void install(const std::string &spec, const std::string &top)
{
    ASSERT_EQ(velmo_test::installFixturePackage(kPkg, spec, top), "");
}

} // namespace net_fixture

#endif
