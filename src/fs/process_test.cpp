// What the process is readied with before the first file is opened.
#include "fs/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace mm {
namespace {

#ifndef _WIN32
// Runs `check` in a child, so the process's limits and descriptors stay as
// they are; gives the child's exit status (0: every check held).
template <class Check>
int inChild(Check check) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(check());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(PrepareProcess, RaisesTheSoftDescriptorLimitToTheHardOne) {
    EXPECT_EQ(inChild([] {
                  rlimit limit{};
                  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 128) return 2;
                  limit.rlim_cur = 64;
                  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
                  prepareProcess();
                  rlimit after{};
                  ::getrlimit(RLIMIT_NOFILE, &after);
                  return after.rlim_cur == limit.rlim_max ? 0 : 1;
              }),
              0);
}

TEST(PrepareProcess, OpensClosedStandardDescriptorsAndIgnoresBrokenPipes) {
    EXPECT_EQ(inChild([] {
                  ::close(0);
                  ::close(2);
                  prepareProcess();
                  if (::fcntl(0, F_GETFD) == -1 || ::fcntl(2, F_GETFD) == -1) return 1;
                  struct sigaction action {};
                  ::sigaction(SIGPIPE, nullptr, &action);
                  return action.sa_handler == SIG_IGN ? 0 : 2;
              }),
              0);
}
#endif
}  // namespace
}  // namespace mm
