// The claim that keeps two updates (two copies of the program, two users) off one device.

#include "DeviceClaim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    /** A file that stands for a device node. */
    class NodeFile
    {
    public:
        NodeFile()
        {
            // mkstemp replaces the six X characters in place, so the name must be a writable
            // array, and the path is copied only after the call.
            char name[] = "/tmp/device-claim-XXXXXX";
            const auto fd = ::mkstemp (name);
            EXPECT_GE (fd, 0) << "cannot make a temporary file: " << std::strerror (errno);
            ::close (fd);
            path = name;
        }

        ~NodeFile()   { ::unlink (path.c_str()); }

        std::string path;
    };

    std::unique_ptr<DeviceClaim> claim (const std::string& path, DeviceOpenFailure& failure)
    {
        return DeviceClaim::acquire (path, failure);
    }
}

TEST (DeviceClaim, OneHolderAtATimeWithinAProcess)
{
    // Declared before the claims, so it is destroyed after them and the file outlives each claim
    // on it.
    NodeFile node;
    DeviceOpenFailure failure;

    auto first = claim (node.path, failure);
    ASSERT_NE (first, nullptr) << "reason " << (int) failure.reason << ", errno " << failure.errorNumber;

    // The first claim is still in scope here, so the refusal comes from this same process.
    auto second = claim (node.path, failure);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (failure.reason, DeviceOpenFailure::Reason::claimed);

    first.reset();
    auto third = claim (node.path, failure);
    EXPECT_NE (third, nullptr) << "the released claim is still held";
}

// Another process holds the claim until it ends, and its end (however it ends) releases it.
TEST (DeviceClaim, AnotherProcessHoldsItUntilItEnds)
{
    NodeFile node;
    // One pipe per direction: the child reports y or n once it has tried to claim, then waits for
    // the parent's byte before it ends.
    int toParent[2] {};
    int toChild[2] {};
    ASSERT_EQ (::pipe (toParent), 0);
    ASSERT_EQ (::pipe (toChild), 0);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    // The child leaves through _exit, which runs no destructors: the claim is not released by its
    // own code, and the child's copy of node does not delete the file the parent still needs.
    if (child == 0)
    {
        DeviceOpenFailure failure;
        auto held = DeviceClaim::acquire (node.path, failure);
        const char answer = held != nullptr ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write (toParent[1], &answer, 1);
        char go = 0;
        [[maybe_unused]] const auto read = ::read (toChild[0], &go, 1);
        ::_exit (0);   // without releasing: the process's end must do it
    }

    char answer = 0;
    // Blocks until the child has answered, so the parent's attempt below cannot come before the
    // child's claim.
    ASSERT_EQ (::read (toParent[0], &answer, 1), 1);
    ASSERT_EQ (answer, 'y') << "the other process could not claim the device";

    DeviceOpenFailure failure;
    EXPECT_EQ (claim (node.path, failure), nullptr) << "claimed while another process holds it";
    EXPECT_EQ (failure.reason, DeviceOpenFailure::Reason::claimed);

    const char go = 'g';
    ASSERT_EQ (::write (toChild[1], &go, 1), 1);
    int status = 0;
    // Wait for the child's actual end: after the byte is sent it may still be running and holding
    // the claim.
    ASSERT_EQ (::waitpid (child, &status, 0), child);

    EXPECT_NE (claim (node.path, failure), nullptr) << "still claimed after the other process ended";

    for (auto fd : { toParent[0], toParent[1], toChild[0], toChild[1] })
        ::close (fd);
}

TEST (DeviceClaim, ANodeThatIsGoneIsNotFound)
{
    DeviceOpenFailure failure;
    // No NodeFile here, as the path must not exist.
    EXPECT_EQ (claim ("/tmp/device-claim-that-does-not-exist", failure), nullptr);
    EXPECT_EQ (failure.reason, DeviceOpenFailure::Reason::notFound);
    EXPECT_EQ (failure.errorNumber, ENOENT);
}
