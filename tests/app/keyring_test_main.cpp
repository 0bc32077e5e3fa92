// The main of the keyring tests: a session bus of the process's own (and,
// when LUMAFINCH_TEST_WITH_KEYRING is 1, an unlocked keyring on it) before
// the application object and anything else could open a session bus.

#include "KeyringTestUtil.h"
#include "framework/RqEngine.h"

#include <QApplication>

#include <cstdio>
#include <gtest/gtest.h>

namespace keyringtest {
TPrivateKeyring &ProcessKeyring() {
    static TPrivateKeyring keyring;
    return keyring;
}
} // namespace keyringtest

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no keyring.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    keyringtest::TPrivateKeyring &keyring = keyringtest::ProcessKeyring();
    if (!listing && !keyring.Start(LUMAFINCH_TEST_WITH_KEYRING)) {
        std::fprintf(stderr, "No private session bus or keyring: %s\n",
                     qPrintable(keyring.Error()));
        return 1;
    }
    RqRegisterUrlSchemes();
    QApplication app(argc, argv);
    if (!listing && !keyring.WaitReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(keyring.Error()));
        return 1;
    }
    return RUN_ALL_TESTS();
}
