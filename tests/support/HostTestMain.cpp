// main of the host-level test programs that load the built bundles: the
// plug-in they load (its preset folder, the framework's settings) sees a
// temporary home, never the user's.
#include "TemporaryHome.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    const velmora::test::TemporaryHome home;
    if (! home.isValid())
        return 2;
    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
