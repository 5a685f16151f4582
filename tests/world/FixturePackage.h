// Fixture packages of the world tests: an rpm built from a spec file of the
// tests and installed into the test world's rpm database (the world's root
// vanishes with it), once per world.
//
//   ASSERT_EQ(installFixturePackage("velmo-file-fixture", FILE_FIXTURE_SPEC, "/tmp/velmo-file-rpm"), "");
//
// Header-only, plain C++; runs inside the test world (root).
#ifndef VELMO_TESTS_FIXTUREPACKAGE_H
#define VELMO_TESTS_FIXTUREPACKAGE_H

#include <string>

#include "WorldShell.h"

namespace velmo_test {

// Builds the package `name` from `spec` with rpmbuild's top directory `top`
// (`defines`: more rpmbuild options, e.g. "--define 'fixture_src /x'") and
// installs it, unless a package of that name is installed already. Empty
// when it is installed; else what failed, with the tools' output.
inline std::string installFixturePackage(const std::string &name, const std::string &spec, const std::string &top,
                                         const std::string &defines = {})
{
    if (run("rpm -q " + quote(name) + " >/dev/null 2>&1") == 0)
        return {};
    const ShellResult built = sh("mkdir -p " + quote(top) + " && rpmbuild -bb --nodeps --quiet --define " +
                                 quote("_topdir " + top) + " " + defines + " " + quote(spec));
    if (built.status != 0)
        return "rpmbuild " + spec + ": " + built.out;
    const ShellResult installed = sh("rpm -i --nodeps " + quote(top) + "/RPMS/*/" + quote(name) + "-*.rpm");
    if (run("rpm -q " + quote(name) + " >/dev/null 2>&1") != 0)
        return "rpm -i " + name + ": " + installed.out;
    return {};
}

} // namespace velmo_test

#endif
