#include "backup/signature.h"
#include "backup_fixture.h"

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace vesmiro::testing {
namespace {

namespace fs = std::filesystem;

// A save that dies after writing its temporary files and before putting them in place: the
// process is killed there, as a power cut or a crash would stop it.
TEST_F(BackupStoreTest, SaveKilledBeforeItsRenamesLosesNothing) {
  now = localMoment("2026-06-10", 8);
  const auto daily = saved({{"storage", {{"n", 1}}}});
  const auto earlierBytes = fileText(root() / daily);
  now = localMoment("2026-06-10", 9);

  for (const char* kind : {"tag", "vorher"}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      store->setBeforePlacingForTesting([] { ::raise(SIGKILL); });
      (void)store->save(envelopeText({{"art", kind}, {"storage", {{"n", 2}}}}), now, std::nullopt);
      ::_exit(0);  // not reached when the seam works; the parent then sees a normal exit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kind;

    EXPECT_EQ(listedNames(), std::vector<std::string>{daily}) << kind;
    EXPECT_EQ(fileText(root() / daily), earlierBytes) << kind;
    auto names = namesIn(root());
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.ends_with(".teil"); }),
              2)
        << kind;
    store->pruneAll(now);
    EXPECT_EQ(namesIn(root()), (std::vector<std::string>{daily, daily + ".sig"})) << kind;
  }
}

}  // namespace
}  // namespace vesmiro::testing
